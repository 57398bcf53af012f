// The unit handle's operations: most go to the first chip of the chain (the
// head's own), a few walk every chip. A chip without the operation, or a
// unit without chips, gives the operation's "missing" value.
#include "ebox_internal.h"

namespace corv::ebox {
namespace {

// The unit handle heads a chain linked through Next, so its first chip is the one after it; a null
// unit has no chip.
EBOX_HANDLE *FirstChip(EBOX_HANDLE *pHandle)
{
    return pHandle != nullptr ? pHandle->Next : nullptr;
}

// Calls the member-pointer Slot of the first chip's Ops, with that chip first and then args. If
// there is no chip or the slot is null, it returns missing without calling anything. The slot's
// return value is converted to Result.
template <auto Slot, typename Result, typename... Args>
Result Forward(EBOX_HANDLE *pHandle, Result missing, Args... args)
{
    EBOX_HANDLE *chip = FirstChip(pHandle);
    if (chip == nullptr || chip->Ops.*Slot == nullptr) {
        return missing;
    }
    return (chip->Ops.*Slot)(chip, args...);
}

// A null unit sets ERR_INVALID_ARGUMENT and gives true. Callers then return their own missing
// value without walking the chain.
bool NullUnit(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return true;
    }
    return false;
}

unsigned RegAddrGet(EBOX_HANDLE *pHandle, int reg)
{
    // With no chip, the register number itself comes back as the address; for example, reg 5 gives
    // 5.
    return Forward<&EBOX_OPS::RegAddrGet>(pHandle, static_cast<unsigned>(reg), reg);
}

int ReadGpio(EBOX_HANDLE *pHandle, int reg, unsigned *pValue)
{
    return Forward<&EBOX_OPS::ReadGpio>(pHandle, 0, reg, pValue);
}

int WriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    return Forward<&EBOX_OPS::WriteGpio>(pHandle, 0, value);
}

int IsPowerOn(EBOX_HANDLE *pHandle, const unsigned *pRegValue)
{
    return Forward<&EBOX_OPS::IsPowerOn>(pHandle, -1, pRegValue);
}

int WhichFanErr(EBOX_HANDLE *pHandle, const unsigned *pRegValue)
{
    return Forward<&EBOX_OPS::WhichFanErr>(pHandle, -1, pRegValue);
}

int FanSpeedGet(EBOX_HANDLE *pHandle)
{
    // A unit without a chip, or a chip without the op, reports EBOX_FAN_SPEED_FULL.
    return Forward<&EBOX_OPS::FanSpeedGet>(pHandle, static_cast<int>(EBOX_FAN_SPEED_FULL));
}

const char *UniqueGet(EBOX_HANDLE *pHandle)
{
    return Forward<&EBOX_OPS::UniqueGet>(pHandle, kUnknownModel);
}

int PowerControl(EBOX_HANDLE *pHandle, int on)
{
    return Forward<&EBOX_OPS::PowerControl>(pHandle, 0, on);
}

int LedRaidReadyControl(EBOX_HANDLE *pHandle, int state)
{
    return Forward<&EBOX_OPS::LedRaidReadyControl>(pHandle, 0, state);
}

// The disk index runs over the whole chain: each chip takes its own count of
// disks in turn.
int LedDiskStatusControl(EBOX_HANDLE *pHandle, int state, unsigned disk)
{
    // Example with chips of 4 and 8 disks and disk 6. The first chip is passed since 6 is not
    // below 4, and the index becomes 2. The second chip then drives its own disk 2.
    for (EBOX_HANDLE *chip = FirstChip(pHandle); chip != nullptr; chip = chip->Next) {
        const int disks = CORVEBoxMaxDiskGet(chip);
        // Past a chip of unknown size no index can be placed.
        if (disks < 0) {
            return 0;
        }
        if (disk < static_cast<unsigned>(disks)) {
            // A chip that holds the index but lacks the op gives 0, and the walk stops there.
            return chip->Ops.LedDiskStatusControl != nullptr ? chip->Ops.LedDiskStatusControl(chip, state, disk) : 0;
        }
        // Moves the index into the next chip's range.
        disk -= static_cast<unsigned>(disks);
    }
    // An index beyond the last chip's disks, or an empty chain, gives 0.
    return 0;
}

int LedDiskStatusAllControl(EBOX_HANDLE *pHandle, int state)
{
    int result = 0;
    // Every chip that has the op is called. The result is the last such chip's return, so earlier
    // chips' results are overwritten; it is 0 when no chip has the op.
    for (EBOX_HANDLE *chip = FirstChip(pHandle); chip != nullptr; chip = chip->Next) {
        if (chip->Ops.LedDiskStatusAllControl != nullptr) {
            result = chip->Ops.LedDiskStatusAllControl(chip, state);
        }
    }
    return result;
}

int FanControl(EBOX_HANDLE *pHandle, int speed)
{
    return Forward<&EBOX_OPS::FanControl>(pHandle, 0, speed);
}

int RedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pHandle == nullptr || pBits == nullptr) {
        CORV_LOG("Wrong parameter");
        return -1;
    }
    // An empty chain gives -1 here rather than Forward's 0. So -1 covers both bad arguments and a
    // unit without chips, and only the bad-argument case logs.
    if (FirstChip(pHandle) == nullptr) {
        return -1;
    }
    return Forward<&EBOX_OPS::RedundantPowerStatGet>(pHandle, 0, pBits);
}

int ErrorProcessGet(EBOX_HANDLE *pHandle, int *pFlag)
{
    if (pHandle == nullptr || pFlag == nullptr) {
        return 0;
    }
    // Chips without the op are skipped. A chip whose call returns 0 ends the walk with 0 and
    // leaves *pFlag unwritten. The first chip reporting flag 1 sets *pFlag and succeeds.
    for (EBOX_HANDLE *chip = FirstChip(pHandle); chip != nullptr; chip = chip->Next) {
        if (chip->Ops.ErrorProcessGet == nullptr) {
            continue;
        }
        int flag = 0;
        if (!chip->Ops.ErrorProcessGet(chip, &flag)) {
            return 0;
        }
        if (flag == 1) {
            *pFlag = 1;
            return 1;
        }
    }
    *pFlag = 0;
    // No chip flagged, including a unit without chips, gives flag 0 and success.
    return 1;
}

int FanNumGet(EBOX_HANDLE *pHandle)
{
    return Forward<&EBOX_OPS::FanNumGet>(pHandle, -1);
}

// The unit handle holds no chip of its own to lock; its chips lock
// themselves.
int Wait(EBOX_HANDLE * /*pHandle*/)
{
    CORV_LOG("This function should not be called!!!");
    // Returns 1 whatever the handle, and takes no lock.
    return 1;
}

int Signal(EBOX_HANDLE * /*pHandle*/)
{
    CORV_LOG("This function should not be called!!!.");
    return 1;
}

int PsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        CORV_LOG("Wrong parameter");
        return -1;
    }
    // A null unit is refused here with a log rather than through NullUnit, so no error code is
    // set.
    return Forward<&EBOX_OPS::PsuBuzzerMute>(pHandle, -1);
}

int PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    return NullUnit(pHandle) ? 0 : Forward<&EBOX_OPS::PowerBtnDisableSet>(pHandle, 0, disable);
}

int IsPowerBtnDisabled(EBOX_HANDLE *pHandle)
{
    return NullUnit(pHandle) ? 0 : Forward<&EBOX_OPS::IsPowerBtnDisabled>(pHandle, 0);
}

int IsSupportPowerBtnDisable(EBOX_HANDLE *pHandle)
{
    if (NullUnit(pHandle)) {
        return -1;
    }
    EBOX_HANDLE *chip = FirstChip(pHandle);
    if (chip == nullptr) {
        return -1;
    }
    // The answer rests on the first chip having IsPowerBtnDisabled, not PowerBtnDisableSet. It is
    // 1 or 0; a null unit or an empty chain gives -1.
    return chip->Ops.IsPowerBtnDisabled != nullptr ? 1 : 0;
}

int SwitchModeGet(EBOX_HANDLE *pHandle)
{
    return NullUnit(pHandle) ? -1 : Forward<&EBOX_OPS::SwitchModeGet>(pHandle, -1);
}

int DeepSleepLedCtl(EBOX_HANDLE *pHandle, int on)
{
    // The missing value is 1, so an empty chain or a chip without the op reports success.
    return NullUnit(pHandle) ? 0 : Forward<&EBOX_OPS::DeepSleepLedCtl>(pHandle, 1, on);
}

int LedDiskLight(EBOX_HANDLE *pHandle, int on)
{
    if (NullUnit(pHandle)) {
        return 0;
    }
    // Chips with the op are called in order. The first that returns 0 ends the walk with 0, and
    // later chips are not called. If none returns 0, including an empty chain, the result is 1.
    for (EBOX_HANDLE *chip = FirstChip(pHandle); chip != nullptr; chip = chip->Next) {
        if (chip->Ops.LedDiskLight != nullptr && chip->Ops.LedDiskLight(chip, on) == 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace

// Every slot is cleared first, so any op not set below stays null. Most slots get the forwarding
// routines above. The vendor, device, device-list, disk-path and disk-count slots get shared
// CORVEBox and Unit routines instead.
void FillUnitOps(EBOX_OPS *ops)
{
    *ops = EBOX_OPS{};
    ops->RegAddrGet = RegAddrGet;
    ops->ReadGpio = ReadGpio;
    ops->WriteGpio = WriteGpio;
    ops->IsPowerOn = IsPowerOn;
    ops->WhichFanErr = WhichFanErr;
    ops->FanSpeedGet = FanSpeedGet;
    ops->UniqueGet = UniqueGet;
    ops->PowerControl = PowerControl;
    ops->LedRaidReadyControl = LedRaidReadyControl;
    ops->LedDiskStatusControl = LedDiskStatusControl;
    ops->LedDiskStatusAllControl = LedDiskStatusAllControl;
    ops->FanControl = FanControl;
    ops->VendorIdGet = CORVEBoxVendorIdGet;
    ops->DeviceIdGet = CORVEBoxDeviceIdGet;
    ops->RedundantPowerStatGet = RedundantPowerStatGet;
    ops->DiskPathGet = UnitDiskPathGet;
    ops->ErrorProcessGet = ErrorProcessGet;
    ops->HasDeviceList = CORVEBoxHasDeviceList;
    ops->MaxDiskGet = UnitMaxDiskGet;
    ops->FanNumGet = FanNumGet;
    ops->Wait = Wait;
    ops->Signal = Signal;
    ops->PsuBuzzerMute = PsuBuzzerMute;
    ops->PowerBtnDisableSet = PowerBtnDisableSet;
    ops->IsPowerBtnDisabled = IsPowerBtnDisabled;
    ops->IsSupportPowerBtnDisable = IsSupportPowerBtnDisable;
    ops->SwitchModeGet = SwitchModeGet;
    ops->DeepSleepLedCtl = DeepSleepLedCtl;
    ops->LedDiskLight = LedDiskLight;
}

} // namespace corv::ebox
