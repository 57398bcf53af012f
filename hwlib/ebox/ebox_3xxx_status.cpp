// What the 3xxx chips report: power, fans, redundant power.
#include "corv_platform.h"
#include "ebox_internal.h"

#include <cstring>

namespace {


// 100000 microseconds is 0.1 s between samples, so a full three-sample check waits 0.2 s in all.
constexpr useconds_t kFanSampleGap = 100000;
constexpr int kFanSamples = 3;

// Power is on when bit 1 of the register-4 value is clear. pRegValue lets a caller pass a value it
// has already read, so no GPIO read is made. A failed read gives -1; the EBOX_BEGIN gate returns
// its own early result first.
int IsPowerOn(EBOX_HANDLE *pHandle, const unsigned *pRegValue, bool lock)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 1, 0, 0)) {
        return early.result;
    }
    unsigned value = 0;
    if (pRegValue != nullptr) {
        value = *pRegValue;
    } else if (!CORVEBoxGpioInfoGet(4, pHandle, &value, lock ? 1 : 0)) {
        return -1;
    }
    // Active low: a value of 0x2 or 0x3 gives 0 (off), and 0x0 or 0x5 gives 1 (on).
    return (value & 0x2) == 0 ? 1 : 0;
}

unsigned FanMask(int fans)
{
    // Sets the low `fans` bits, so 3 fans give 0x7. From 32 up it gives all bits, because shifting
    // 1u by 32 or more is undefined.
    return fans >= 32 ? ~0u : (1u << fans) - 1;
}

bool NameStartsOwnLength(const char *szName, const char *szModel)
{
    // Only strlen(szName) characters are compared, so this is true whenever szName is a prefix of
    // szModel: "Corvanta-Gor" matches "Corvanta-Gorse".
    return strncmp(szName, szModel, strlen(szName)) == 0;
}

} // namespace

namespace corv::ebox {
// Lets internal callers that already hold the host lock read power without locking; the exported
// CORVEBox3xxxIsPowerOn always locks.
int PowerState3xxx(EBOX_HANDLE *pHandle, bool lock)
{
    return IsPowerOn(pHandle, nullptr, lock);
}
} // namespace corv::ebox

int CORVEBox3xxxIsPowerOn(EBOX_HANDLE *pHandle, const unsigned *pRegValue)
{
    return IsPowerOn(pHandle, pRegValue, true);
}

// Bitmask of failed fans, with bit i for fan i, taken from three samples 0.1 s apart. If any
// sample finds the power off, it returns 0 and drops the bits gathered so far. A fan count below 1
// is returned as is.
int CORVEBox3xxxWhichFanErr(EBOX_HANDLE *pHandle, const unsigned * /*pRegValue*/)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 0, 0, 0)) {
        return early.result;
    }
    if (pHandle->Ops.FanNumGet == nullptr) {
        return -1;
    }
    const int fans = pHandle->Ops.FanNumGet(pHandle);
    if (fans < 1) {
        return fans;
    }
    if (pHandle->Ops.UniqueGet == nullptr) {
        return -1;
    }
    const char *name = pHandle->Ops.UniqueGet(pHandle);
    // These three exact names read register 6; every other model reads register 1.
    const bool onRegister6 = strcmp(name, "Corvanta-Gorse") == 0 || strcmp(name, "Corvanta-Fennick") == 0 ||
                             strcmp(name, "Corvanta-Hollin") == 0;
    // A fan counts as failed when any sample shows its bit.
    unsigned failed = 0;
    for (int sample = 0; sample < kFanSamples; ++sample) {
        if (sample > 0) {
            CORVPlatformUsleep(kFanSampleGap);
        }
        unsigned value = 0;
        if (!CORVEBoxGpioInfoGet(onRegister6 ? 6 : 1, pHandle, &value, 1)) {
            return -1;
        }
        if (pHandle->Ops.IsPowerOn == nullptr) {
            CORV_LOG("IsPowerOn is not implemented");
            return -1;
        }
        // The fan-register value goes in as pRegValue. With the CORVEBox3xxxIsPowerOn that
        // Fill3xxx installs, power is then judged from bit 1 of this same reading, not from a
        // fresh read of register 4.
        if (pHandle->Ops.IsPowerOn(pHandle, &value) != 1) {
            return 0;
        }
        // Fan bits start at bit 2: with 3 fans, 0x14 gives (0x14 >> 2) & 0x7 = 0x5, meaning fans 0
        // and 2.
        failed |= (value >> 2) & FanMask(fans);
    }
    // These two wire their first and third fans the other way round.
    if (NameStartsOwnLength(name, "Corvanta-Gorse") || NameStartsOwnLength(name, "Corvanta-Fennick")) {
        // With fan 0 failed, 0x1 becomes 0x4. Because this is a prefix test, shorter forms of
        // these names are swapped too.
        failed = corv::ebox::SwapBits(failed, 0, 2);
    }
    return static_cast<int>(failed);
}

// A single fault flag from register 4: 1 as soon as a pass shows the power on (bit 1 clear) with
// bit 0 set. When pRegValue is given, every pass tests the same value, so the extra passes only
// add delay.
int CORVEBox3xxxSingleFanErr(EBOX_HANDLE *pHandle, const unsigned *pRegValue)
{
    if (auto early = EBOX_BEGIN(pHandle, -1, 0, 0, 0)) {
        return early.result;
    }
    for (int test = 0; test < kFanSamples; ++test) {
        if (test > 0) {
            CORVPlatformUsleep(kFanSampleGap);
        }
        unsigned value = 0;
        if (pRegValue != nullptr) {
            value = *pRegValue;
        } else if (!CORVEBoxGpioInfoGet(4, pHandle, &value, 1)) {
            // Only a failure on the first pass is an error. A later failure gives 0, because the
            // earlier passes already found no fault.
            return test == 0 ? -1 : 0;
        }
        // 0x1 or 0x5 count as a fault. 0x3 does not, because bit 1 means the power is off.
        if ((value & 0x3) == 1) {
            return 1;
        }
    }
    return 0;
}

// Full speed is the answer on any failure, on power off and whenever bit 0 is set. Otherwise bit 3
// of register 4 picks HIGH (0x8 set) or LOW.
int CORVEBox3xxxFanSpeedGet(EBOX_HANDLE *pHandle)
{
    if (auto early = EBOX_BEGIN(pHandle, EBOX_FAN_SPEED_FULL, EBOX_FAN_SPEED_LOW, 0, 0)) {
        return early.result;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(4, pHandle, &value, 1)) {
        return EBOX_FAN_SPEED_FULL;
    }
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_LOG("IsPowerOn is not implemented");
        return EBOX_FAN_SPEED_FULL;
    }
    const int power = pHandle->Ops.IsPowerOn(pHandle, &value);
    // Any power answer other than 0 or -1 counts as on.
    if (power != 0 && power != -1 && (value & 0x1) == 0) {
        return (value & 0x8) != 0 ? EBOX_FAN_SPEED_HIGH : EBOX_FAN_SPEED_LOW;
    }
    return EBOX_FAN_SPEED_FULL;
}

// *pBits is cleared before the gate, so every early return leaves it at 0. Register-4 bit 5 marks
// supply 1 and bit 6 marks supply 2. The result is how many are set: 0x60 gives *pBits 3 and
// returns 2.
int CORVEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pBits == nullptr) {
        return -1;
    }
    *pBits = 0;
    if (auto early = EBOX_BEGIN(pHandle, -1, 255, 0, 0)) {
        return early.result;
    }
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(4, pHandle, &value, 1)) {
        return -1;
    }
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_LOG("IsPowerOn is not implemented");
        return -1;
    }
    // Only -1 stops here; a power-off answer of 0 still goes on to report the supply bits.
    if (pHandle->Ops.IsPowerOn(pHandle, &value) == -1) {
        return -1;
    }
    if (value & 0x20) {
        *pBits |= 1;
    }
    if (value & 0x40) {
        *pBits |= 2;
    }
    return __builtin_popcount(static_cast<unsigned>(*pBits));
}
