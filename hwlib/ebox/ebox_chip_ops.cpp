// Which operations a chip handle gets: by chip family, by the chip's place in
// its chain (the head, EMID "0", or a chained unit) and by model. A chained
// unit of a model that has no chained operations gets none at all.
#include "ebox_internal.h"

namespace corv::ebox {
namespace {

// These eight ops are shared by both families. Wait and Signal are the 3xxx semaphore ops, so
// HostLock uses them on 9705 handles as well.
void FillCommon(EBOX_OPS *ops)
{
    ops->VendorIdGet = CORVEBoxVendorIdGet;
    ops->DeviceIdGet = CORVEBoxDeviceIdGet;
    ops->DiskPathGet = CORVEBoxDiskPathGet;
    ops->ErrorProcessGet = CORVEBoxHostInfoErrorProcessGet;
    ops->HasDeviceList = CORVEBoxHasDeviceList;
    ops->MaxDiskGet = CORVEBoxMaxDiskGet;
    ops->Wait = CORVEBox3xxxWait;
    ops->Signal = CORVEBox3xxxSignal;
}

// Register, power and identity ops go on every 3xxx unit. Fan, power-control and RAID ops go on
// the chain head only, and chained units keep whatever those slots held.
void Fill3xxx(EBOX_OPS *ops, bool head, const Model *model)
{
    ops->RegAddrGet = CORVEBox3xxxRegAddrGet;
    ops->ReadGpio = CORVEBox3xxxReadGpio;
    ops->WriteGpio = CORVEBox3xxxWriteGpio;
    ops->IsPowerOn = CORVEBox3xxxIsPowerOn;
    ops->UniqueGet = CORVEBox3xxxUniqueGet;
    ops->LedDiskStatusControl = CORVEBox3xxxLedDiskStatusControl;
    ops->LedDiskStatusAllControl = CORVEBox3xxxLedDiskStatusAllControl;
    if (!head) {
        return;
    }
    const bool sampledFans = model != nullptr && model->sampledFans;
    // Models flagged sampledFans get the three-sample per-fan mask; others get the single fault
    // flag.
    ops->WhichFanErr = sampledFans ? CORVEBox3xxxWhichFanErr : CORVEBox3xxxSingleFanErr;
    ops->FanSpeedGet = CORVEBox3xxxFanSpeedGet;
    ops->PowerControl = CORVEBox3xxxPowerControl;
    ops->LedRaidReadyControl = CORVEBox3xxxLedRaidReadyControl;
    ops->FanControl = CORVEBox3xxxFanControl;
    ops->FanNumGet = CORVEBoxFanNumGet;
    // An unknown model (null) gets neither the redundant-power ops nor the 3826 button ops.
    if (model != nullptr && model->redundantPower) {
        ops->RedundantPowerStatGet = CORVEBox3xxxRedundantPowerStatGet;
        ops->PsuBuzzerMute = CORVEBox3xxxPsuBuzzerMute;
    }
    if (model != nullptr && model->button3826) {
        ops->PowerBtnDisableSet = CORVEBox3826PowerBtnDisableSet;
        ops->IsPowerBtnDisabled = CORVEBox3826IsPowerBtnDisabled;
        ops->SwitchModeGet = CORVEBox3826SwitchModeGet;
    }
}

void Fill9705(EBOX_OPS *ops, bool head, const Model *model)
{
    ops->RegAddrGet = CORVEBox9705RegAddrGet;
    ops->ReadGpio = CORVEBox9705ReadGpio;
    ops->WriteGpio = CORVEBox9705WriteGpio;
    ops->IsPowerOn = CORVEBox9705IsPowerOn;
    ops->UniqueGet = CORVEBox9705UniqueGet;
    ops->LedDiskStatusControl = CORVEBox9705LedDiskStatusControl;
    ops->LedDiskStatusAllControl = CORVEBox9705LedDiskStatusAllControl;
    ops->LedDiskLight = CORVEBox9705LedDiskLight;
    if (!head) {
        return;
    }
    // Unlike the 3xxx, every 9705 head gets the button, switch-mode and deep-sleep ops whatever
    // its model.
    ops->WhichFanErr = CORVEBox9705WhichFanErr;
    ops->FanSpeedGet = CORVEBox9705FanSpeedGet;
    ops->PowerControl = CORVEBox9705PowerControl;
    ops->LedRaidReadyControl = CORVEBox9705LedRaidReadyControl;
    ops->FanControl = CORVEBox9705FanControl;
    ops->FanNumGet = CORVEBoxFanNumGet;
    ops->PowerBtnDisableSet = CORVEBox9705PowerBtnDisableSet;
    ops->IsPowerBtnDisabled = CORVEBox9705IsPowerBtnDisabled;
    ops->SwitchModeGet = CORVEBox9705SwitchModeGet;
    ops->DeepSleepLedCtl = CORVEBox9705DeepSleepLedCtl;
    if (model != nullptr && model->redundantPower) {
        ops->RedundantPowerStatGet = CORVEBox9705RedundantPowerStatGet;
        ops->PsuBuzzerMute = CORVEBox9705PsuBuzzerMute;
    }
}

} // namespace

void FillChipOps(EBOX_OPS *ops, Family family, bool head, const char *szUnique)
{
    // Model tests compare the "Unique" key exactly.
    const Model *model = ModelByKey(family, szUnique);
    // A chained unit is filled only when its model is known and flagged chainedOps; otherwise ops
    // stay untouched. A head is always filled, even when its model is unknown.
    if (!head && (model == nullptr || !model->chainedOps)) {
        return;
    }
    FillCommon(ops);
    // A family other than these two gets the common ops only.
    if (family == Family::Chip3xxx) {
        Fill3xxx(ops, head, model);
    } else if (family == Family::Chip9705) {
        Fill9705(ops, head, model);
    }
}

} // namespace corv::ebox
