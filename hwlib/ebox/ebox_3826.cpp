// The power-button lock and the switch mode of the 3826 models, on the
// 3xxx output word and register 5.
#include "ebox_internal.h"

namespace {

using corv::ebox::kErrDevice;
using corv::ebox::Report;

// Bit 15 of the output word; set, it disables the button.
constexpr unsigned kButtonDisabledBit = 0x8000;

int ReadRegister5Bit(EBOX_HANDLE *pHandle, unsigned bit, bool lock)
{
    unsigned value = 0;
    // lock is passed on as 1 or 0; the setter, already holding the host lock, reads with false.
    if (!CORVEBoxGpioInfoGet(5, pHandle, &value, lock ? 1 : 0)) {
        CORV_ERR_SET(kErrDevice);
        return -1;
    }
    return (value & bit) != 0 ? 1 : 0;
}

int IsPowerBtnDisabled(EBOX_HANDLE *pHandle, bool lock)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 0, ERR_INVALID_ARGUMENT, 0)) {
        return early.result;
    }
    // The state is read from bit 0x10 of register 5, though the setter changes bit 15 of the
    // output word.
    return ReadRegister5Bit(pHandle, 0x10, lock);
}

} // namespace

namespace corv::ebox {
int PowerButtonDisabled3826(EBOX_HANDLE *pHandle, bool lock)
{
    return IsPowerBtnDisabled(pHandle, lock);
}
} // namespace corv::ebox

int CORVEBox3826IsPowerBtnDisabled(EBOX_HANDLE *pHandle)
{
    return IsPowerBtnDisabled(pHandle, true);
}

int CORVEBox3826SwitchModeGet(EBOX_HANDLE *pHandle)
{
    const auto early = EBOX_BEGIN(pHandle, -1, -2, ERR_INVALID_ARGUMENT, 0);
    // When the driver handles the call, the device error is set before the early result returns.
    if (early.gate == corv::ebox::Gate::kDriverHandling) {
        CORV_ERR_SET(kErrDevice);
    }
    if (early) {
        return early.result;
    }
    // The switch mode is bit 0x20 of register 5.
    return ReadRegister5Bit(pHandle, 0x20, true);
}

int CORVEBox3826PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, ERR_INVALID_ARGUMENT, 0)) {
        return early.result;
    }
    // The op is only checked for presence; the read goes through PowerButtonDisabled3826.
    if (pHandle->Ops.IsPowerBtnDisabled == nullptr) {
        CORV_ERR_SET(corv::ebox::kErrNoOperation);
        return 0;
    }
    const int wanted = disable ? 1 : 0;
    EBOX_HOST_LOCK(held, pHandle, Report::Code);
    if (!held.Held()) {
        return 0;
    }
    const int current = corv::ebox::PowerButtonDisabled3826(pHandle, false);
    if (current == -1) {
        return 0;
    }
    // Already in the wanted state: 1 with nothing written.
    if (current == wanted) {
        return 1;
    }
    unsigned word = 0;
    if (!CORVEBox3xxxAllInputInfoGet(pHandle, &word)) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    // For example a word of 0x0421 with disable becomes 0x8421.
    word = wanted ? word | kButtonDisabledBit : word & ~kButtonDisabledBit;
    if (!CORVEBoxGpioInfoSet(pHandle, word, 0)) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    return 1;
}
