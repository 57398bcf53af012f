// The 9705 chips' operations. Register 17 drives the disk LEDs, the buzzer
// mute, the disk light and the deep-sleep LED; 18 reports power, fan faults
// and redundant power; 19 the switch mode; 20 holds fan speed, RAID-ready
// LED and the power button, and reads back what was written.
#include "ebox_internal.h"

#include <optional>

namespace {

using corv::ebox::kErrDevice;
using corv::ebox::kErrNoOperation;
using corv::ebox::Report;

constexpr int kLedRegister = 17;
constexpr int kStatusRegister = 18;
constexpr int kSwitchRegister = 19;
constexpr int kControlRegister = 20;
// This is what CORVEBox9705RegAddrGet returns for registers outside 16–30.
constexpr unsigned kBadAddress = 255;
// Bit 4 of register 20 presses the power button. Every read-modify-write of register 20 clears it,
// so changing other bits never presses the button.
constexpr unsigned kPowerButtonPulse = 0x10;
constexpr unsigned kAllDiskLeds = 0x1F;
constexpr unsigned kBuzzerMuteBit = 0x20;
constexpr unsigned kDiskLightOffBit = 0x40;
constexpr unsigned kDeepSleepLedBit = 0x80;
// This has the same value as kBuzzerMuteBit but lives in register 20, not 17.
constexpr unsigned kButtonDisabledBit = 0x20;
constexpr unsigned kRaidReadyBits = 0xC;
constexpr unsigned kFanSpeedBits = 0x3;
// Disks 0–4 map to bits 0–4, matching kAllDiskLeds 0x1F.
constexpr unsigned kMaxDiskLeds = 5;

// The register's GPIO address, or nothing (recorded) when the handle cannot
// address it.
std::optional<unsigned> AddressOf(EBOX_HANDLE *pHandle, int reg)
{
    if (pHandle->Ops.RegAddrGet == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return std::nullopt;
    }
    unsigned address = pHandle->Ops.RegAddrGet(pHandle, reg);
    // An address of 255 means the register is out of range and is recorded as a device error.
    if (address == kBadAddress) {
        CORV_ERR_SET(kErrDevice);
        return std::nullopt;
    }
    return address;
}

// The start of a register operation: the handle, the error-handling gate
// and the register's address.
corv::ebox::Early Begin(EBOX_HANDLE *pHandle, int reg, int failure, int handling, int gateCode, unsigned *pAddress)
{
    // Runs the handle and error-handling gate first, then resolves the address. *pAddress is
    // written only when both succeed. A failed lookup returns failure under Gate::kFailed.
    if (auto early = EBOX_BEGIN(pHandle, failure, handling, ERR_INVALID_ARGUMENT, gateCode)) {
        return early;
    }
    auto address = AddressOf(pHandle, reg);
    if (!address) {
        return {corv::ebox::Gate::kFailed, failure};
    }
    *pAddress = *address;
    // A default Early tests false, so the caller goes on with the operation.
    return {};
}

// Reads the register and writes change(value, address) back, inside the
// semaphore the caller holds.
template <typename Change>
int ModifyRegisterHeld(EBOX_HANDLE *pHandle, int reg, unsigned address, Change change)
{
    unsigned value = 0;
    // The read uses lock 0 because the caller already holds the semaphore. change() gets the
    // address so the written control value also carries the register's address bits. A failure of
    // either the read or the write records kErrDevice.
    if (!CORVEBoxGpioInfoGet(reg, pHandle, &value, 0) || !CORVEBoxGpioInfoSet(pHandle, change(value, address), 0)) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    return 1;
}

template <typename Change>
int ModifyRegister(EBOX_HANDLE *pHandle, int reg, unsigned address, Change change)
{
    // Holds the host lock across the whole read and write, so no other writer can get in between.
    // The lock is released when held goes out of scope, and a failed Wait gives 0.
    EBOX_HOST_LOCK(held, pHandle, Report::Code);
    return held.Held() ? ModifyRegisterHeld(pHandle, reg, address, change) : 0;
}

// One bit of a register: 1/0, or -1 (recorded).
int ReadBit(EBOX_HANDLE *pHandle, int reg, unsigned bit, bool lock)
{
    // The address is only checked for validity; CORVEBoxGpioInfoGet resolves it again through
    // ReadGpio.
    if (!AddressOf(pHandle, reg)) {
        return -1;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(reg, pHandle, &value, lock ? 1 : 0)) {
        CORV_ERR_SET(kErrDevice);
        return -1;
    }
    return (value & bit) != 0 ? 1 : 0;
}

// Power is bit 5 of register 18 and is active high, unlike the 3xxx's active-low bit 1. The gate
// runs before each of three passes with the last state as its failure value. A failed final read
// gives -1 even after good readings.
int IsPowerOn(EBOX_HANDLE *pHandle, bool lock)
{
    if (pHandle == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Three readings; the last one counts.
    int state = -1;
    for (int pass = 0; pass < 3; ++pass) {
        if (auto early = EBOX_ERROR_GATE(pHandle, state, 1, kErrDevice)) {
            return early.result;
        }
        unsigned value = 0;
        if (!CORVEBoxGpioInfoGet(kStatusRegister, pHandle, &value, lock ? 1 : 0)) {
            CORV_ERR_SET(kErrDevice);
            state = -1;
        } else {
            // 0x20 gives 1; 0x1F gives 0.
            state = (value >> 5) & 1u;
        }
    }
    return state;
}

// Reads bit 5 of register 20; 1 means the power button is disabled.
int IsPowerBtnDisabled(EBOX_HANDLE *pHandle, bool lock)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 0, ERR_INVALID_ARGUMENT, kErrDevice)) {
        return early.result;
    }
    return ReadBit(pHandle, kControlRegister, kButtonDisabledBit, lock);
}

// The handle's own answer to IsPowerOn, or nothing (recorded) without one.
std::optional<int> AskPowerOn(EBOX_HANDLE *pHandle)
{
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return std::nullopt;
    }
    // The answer comes from whatever IsPowerOn op the handle carries; Fill9705 installs the
    // locking CORVEBox9705IsPowerOn.
    return pHandle->Ops.IsPowerOn(pHandle, nullptr);
}

} // namespace

namespace corv::ebox {
int PowerState9705(EBOX_HANDLE *pHandle, bool lock)
{
    return IsPowerOn(pHandle, lock);
}
int PowerButtonDisabled9705(EBOX_HANDLE *pHandle, bool lock)
{
    return IsPowerBtnDisabled(pHandle, lock);
}
} // namespace corv::ebox

int CORVEBox9705IsPowerOn(EBOX_HANDLE *pHandle, const unsigned * /*pRegValue*/)
{
    return IsPowerOn(pHandle, true);
}

// Power off and an unknown power answer (-1) both give 0. Fan faults are the low `fans` bits of
// register 18.
int CORVEBox9705WhichFanErr(EBOX_HANDLE *pHandle, const unsigned * /*pRegValue*/)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 0, ERR_INVALID_ARGUMENT, kErrDevice)) {
        return early.result;
    }
    const auto power = AskPowerOn(pHandle);
    if (!power) {
        return -1;
    }
    if (*power < 1) {
        return 0;
    }
    if (pHandle->Ops.FanNumGet == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return -1;
    }
    const int fans = pHandle->Ops.FanNumGet(pHandle);
    if (fans < 1) {
        return fans;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(kStatusRegister, pHandle, &value, 1)) {
        CORV_ERR_SET(kErrDevice);
        return -1;
    }
    // With 2 fans, 0x23 & 0x3 gives 0x3, so both fans have failed. 32 or more fans keep every bit.
    return static_cast<int>(value & (fans >= 32 ? ~0u : (1u << fans) - 1));
}

// Gives full speed when the power is not on, when there is no IsPowerOn op (value_or(0)), on any
// fan fault, or when a read fails.
int CORVEBox9705FanSpeedGet(EBOX_HANDLE *pHandle)
{
    if (auto early = EBOX_BEGIN(pHandle, EBOX_FAN_SPEED_FULL, EBOX_FAN_SPEED_LOW, ERR_INVALID_ARGUMENT, kErrDevice)) {
        return early.result;
    }
    if (AskPowerOn(pHandle).value_or(0) < 1) {
        return EBOX_FAN_SPEED_FULL;
    }
    if (pHandle->Ops.WhichFanErr == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return EBOX_FAN_SPEED_FULL;
    }
    if (pHandle->Ops.WhichFanErr(pHandle, nullptr) != 0) {
        return EBOX_FAN_SPEED_FULL;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(kControlRegister, pHandle, &value, 1)) {
        CORV_ERR_SET(kErrDevice);
        return EBOX_FAN_SPEED_FULL;
    }
    // Indexed by bits 0–1: 0 is LOW, 1 MIDDLE, 2 HIGH, 3 FULL. 0x6 gives index 2, so HIGH. On
    // Marram, Vetch and Wicken, ReadGpio has already swapped these two bits.
    constexpr int kReading[4] = {EBOX_FAN_SPEED_LOW, EBOX_FAN_SPEED_MIDDLE, EBOX_FAN_SPEED_HIGH, EBOX_FAN_SPEED_FULL};
    return kReading[value & kFanSpeedBits];
}

// Under the host lock, returns 0 when the power is already in the requested state, the same as on
// failure. Otherwise it presses bit 4 of register 20: 5 ms to switch on, 7 s to switch off.
int CORVEBox9705PowerControl(EBOX_HANDLE *pHandle, int on)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kControlRegister, 0, 1, kErrDevice, &address)) {
        return early.result;
    }
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return 0;
    }
    EBOX_HOST_LOCK(held, pHandle, Report::Code);
    if (!held.Held()) {
        return 0;
    }
    // false because the host lock is already held above.
    const int state = corv::ebox::PowerState9705(pHandle, false);
    if (state == -1) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    if (state == (on ? 1 : 0)) {
        return 0;
    }
    return corv::ebox::PulsePowerButton(pHandle, on, address | kPowerButtonPulse, address);
}

// State 0 clears bits 2–3, 1 sets bit 2, 2 sets bit 3 and 5 sets both. Any other state is
// rejected.
int CORVEBox9705LedRaidReadyControl(EBOX_HANDLE *pHandle, int state)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kControlRegister, 0, 1, kErrDevice, &address)) {
        return early.result;
    }
    unsigned bits = 0;
    switch (state) {
    case 0:
        break;
    case 1:
        bits = 0x4;
        break;
    case 2:
        bits = 0x8;
        break;
    case 5:
        bits = 0xC;
        break;
    default:
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    return ModifyRegister(pHandle, kControlRegister, address, [bits](unsigned v, unsigned a) {
        // For v 0x35 and bits 0x8: 0x35 & ~0xC is 0x31, | 0x8 gives 0x39, and clearing 0x10 gives
        // 0x29, plus the address.
        return ((v & ~kRaidReadyBits) | a | bits) & ~kPowerButtonPulse;
    });
}

int CORVEBox9705LedDiskStatusControl(EBOX_HANDLE *pHandle, int state, unsigned disk)
{
    // Checked before the handle, so an out-of-range disk is rejected even when the handle is null.
    if (disk >= kMaxDiskLeds) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    unsigned address = 0;
    // A gate failure here records kErrNoOperation, where the other register-20 and register-17
    // setters record kErrDevice.
    if (auto early = Begin(pHandle, kLedRegister, 0, 1, kErrNoOperation, &address)) {
        return early.result;
    }
    if (state != EBOX_LED_DISK_STATUS_OFF && state != EBOX_LED_DISK_STATUS_ON) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // Disk 3 gives bit 0x8; ON sets it and OFF clears it.
    const unsigned bit = 1u << disk;
    return ModifyRegister(pHandle, kLedRegister, address, [bit, state](unsigned v, unsigned a) {
        return (v & ~bit) | a | (state == EBOX_LED_DISK_STATUS_ON ? bit : 0);
    });
}

int CORVEBox9705LedDiskStatusAllControl(EBOX_HANDLE *pHandle, int state)
{
    unsigned address = 0;
    // gateCode 0 means a failed error-handling query records no error code.
    if (auto early = Begin(pHandle, kLedRegister, 0, 1, 0, &address)) {
        return early.result;
    }
    if (state != EBOX_LED_DISK_STATUS_OFF && state != EBOX_LED_DISK_STATUS_ON) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    return ModifyRegister(pHandle, kLedRegister, address, [state](unsigned v, unsigned a) {
        return (v & ~kAllDiskLeds) | a | (state == EBOX_LED_DISK_STATUS_ON ? kAllDiskLeds : 0);
    });
}

int CORVEBox9705FanControl(EBOX_HANDLE *pHandle, int speed)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kControlRegister, 0, 1, kErrDevice, &address)) {
        return early.result;
    }
    if (!corv::ebox::FanSpeedValid(speed)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // FanSpeedBitsOf gives the 9705's bit pattern for the speed. The lambda clears bits 0–1 before
    // setting it.
    const unsigned bits = corv::ebox::FanSpeedBitsOf(speed).reg9705;
    return ModifyRegister(pHandle, kControlRegister, address, [bits](unsigned v, unsigned a) {
        return ((v & ~kFanSpeedBits) | a | bits) & ~kPowerButtonPulse;
    });
}

// A power answer below 1 is returned as is (0 off, -1 unknown) with *pBits left at 0. Register-18
// bits 6 and 7 mark supplies 1 and 2: 0xC0 gives *pBits 3 and returns 2.
int CORVEBox9705RedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pBits == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    *pBits = 0;
    if (auto early = EBOX_BEGIN(pHandle, -1, 255, ERR_INVALID_ARGUMENT, kErrDevice)) {
        return early.result;
    }
    const auto power = AskPowerOn(pHandle);
    if (!power) {
        return -1;
    }
    if (*power < 1) {
        return *power;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(kStatusRegister, pHandle, &value, 1)) {
        CORV_ERR_SET(kErrDevice);
        return -1;
    }
    if (value & 0x40) {
        *pBits |= 1;
    }
    if (value & 0x80) {
        *pBits |= 2;
    }
    return __builtin_popcount(static_cast<unsigned>(*pBits));
}

int CORVEBox9705PsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kLedRegister, 0, 1, kErrDevice, &address)) {
        return early.result;
    }
    EBOX_HOST_LOCK(held, pHandle, Report::Code);
    if (!held.Held()) {
        return 0;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(kLedRegister, pHandle, &value, 0) ||
        !corv::ebox::PulseOutputBit(pHandle, value | address, kBuzzerMuteBit)) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    return 1;
}

// Returns 1 when the bit already matches, where PowerControl returns 0 in that case. The current
// value is read and written under one lock.
int CORVEBox9705PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kControlRegister, 0, 1, kErrDevice, &address)) {
        return early.result;
    }
    if (pHandle->Ops.IsPowerBtnDisabled == nullptr) {
        CORV_ERR_SET(kErrNoOperation);
        return 0;
    }
    const unsigned wanted = disable ? 1 : 0;
    EBOX_HOST_LOCK(held, pHandle, Report::Code);
    if (!held.Held()) {
        return 0;
    }
    // false because the host lock is already held.
    const int current = corv::ebox::PowerButtonDisabled9705(pHandle, false);
    if (current == -1) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    if (static_cast<unsigned>(current) == wanted) {
        return 1;
    }
    return ModifyRegisterHeld(pHandle, kControlRegister, address, [wanted](unsigned v, unsigned a) {
        // wanted << 5 puts 1 at 0x20, the disable bit.
        return ((v & ~kButtonDisabledBit) | wanted << 5 | a) & ~kPowerButtonPulse;
    });
}

int CORVEBox9705IsPowerBtnDisabled(EBOX_HANDLE *pHandle)
{
    return IsPowerBtnDisabled(pHandle, true);
}

int CORVEBox9705SwitchModeGet(EBOX_HANDLE *pHandle)
{
    // While the driver is handling errors this returns -2. Otherwise it gives bit 0 of register
    // 19, or -1.
    if (auto early = EBOX_BEGIN(pHandle, -1, -2, ERR_INVALID_ARGUMENT, kErrDevice)) {
        return early.result;
    }
    return ReadBit(pHandle, kSwitchRegister, 0x1, true);
}

int CORVEBox9705DeepSleepLedCtl(EBOX_HANDLE *pHandle, int on)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kLedRegister, 0, 0, kErrDevice, &address)) {
        return early.result;
    }
    return ModifyRegister(pHandle, kLedRegister, address, [on](unsigned v, unsigned a) {
        // on sets bit 7 (0x80); off clears it.
        return (v & ~kDeepSleepLedBit) | (on ? a | kDeepSleepLedBit : a & ~kDeepSleepLedBit);
    });
}

int CORVEBox9705LedDiskLight(EBOX_HANDLE *pHandle, int on)
{
    unsigned address = 0;
    if (auto early = Begin(pHandle, kLedRegister, 0, 0, kErrDevice, &address)) {
        return early.result;
    }
    // The light is lit with its bit at 0.
    return ModifyRegister(pHandle, kLedRegister, address, [on](unsigned v, unsigned a) {
        // on = 1 clears 0x40, so 0xC0 becomes 0x80 plus the address.
        return (v & ~kDiskLightOffBit) | (on ? a & ~kDiskLightOffBit : a | kDiskLightOffBit);
    });
}
