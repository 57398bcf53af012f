// Register access on the 9705 chips: one GPIO control value carries the
// register address (bits 10-13), the data (bits 0-7) and two strobe lines
// that idle high, bit 8 for writing and bit 9 for reading; each access pulls
// one strobe low and lets it go again.
#include "corelib/keyvalue.h"
#include "ebox_internal.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using corv::ebox::kErrDevice;

constexpr unsigned kWriteStrobe = 0x100;
constexpr unsigned kReadStrobe = 0x200;
constexpr unsigned kIdle = kWriteStrobe | kReadStrobe;
constexpr int kGpioValueSize = 32;
constexpr int kFirstRegister = 16;
constexpr int kLastRegister = 30;
constexpr int kFanAndButtonRegister = 20;

bool Write(EBOX_HANDLE *pHandle, unsigned value)
{
    if (!CORVEBoxGpioWrite(pHandle->GpioPath, value)) {
        CORV_ERR_SET(kErrDevice);
        return false;
    }
    return true;
}

bool NamedAs(EBOX_HANDLE *pHandle, std::initializer_list<const char *> names)
{
    const char *name = CORVEBox9705UniqueGet(pHandle);
    for (const char *candidate : names) {
        if (strcmp(name, candidate) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

unsigned CORVEBox9705RegAddrGet(EBOX_HANDLE * /*pHandle*/, int reg)
{
    if (reg < kFirstRegister || reg > kLastRegister) {
        return 255;
    }
    return static_cast<unsigned>(reg - kFirstRegister) << 10;
}

int CORVEBox9705ReadGpio(EBOX_HANDLE *pHandle, int reg, unsigned *pValue)
{
    if (pHandle == nullptr || pValue == nullptr) {
        return 0;
    }
    const unsigned address =
        pHandle->Ops.RegAddrGet != nullptr ? pHandle->Ops.RegAddrGet(pHandle, reg) : static_cast<unsigned>(reg);
    if (!Write(pHandle, address | kIdle) || !Write(pHandle, (address & ~kReadStrobe) | kWriteStrobe)) {
        return 0;
    }
    char value[kGpioValueSize];
    if (WLIBCFileGetKeyValue(pHandle->GpioPath, "gpio", value, sizeof value, 0) <= 0) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    *pValue = static_cast<unsigned>(strtoul(value, nullptr, 16));
    if (!Write(pHandle, address | kIdle)) {
        return 0;
    }
    // These models report their fan-speed bits 0 and 1 the other way round.
    // (The Wicken's writes exchange bits 2 and 3 instead: see WriteGpio.)
    if (reg == kFanAndButtonRegister && NamedAs(pHandle, {"Corvanta-Marram", "Corvanta-Vetch", "Corvanta-Wicken"})) {
        *pValue = corv::ebox::SwapBits(*pValue, 0, 1);
    }
    return 1;
}

int CORVEBox9705WriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    if (pHandle == nullptr) {
        return 0;
    }
    if (pHandle->Ops.RegAddrGet == nullptr) {
        CORV_ERR_SET(corv::ebox::kErrNoOperation);
        return 0;
    }
    unsigned out = value | kIdle;
    // The Wicken takes the RAID-ready bits 2 and 3 of register 20 the other
    // way round on writing; its reads exchange bits 0 and 1 (ReadGpio), not
    // these.
    if ((value & pHandle->Ops.RegAddrGet(pHandle, kFanAndButtonRegister)) != 0 &&
        NamedAs(pHandle, {"Corvanta-Wicken"})) {
        out = corv::ebox::SwapBits(out, 2, 3);
    }
    return Write(pHandle, out) && Write(pHandle, out & ~kWriteStrobe) && Write(pHandle, out | kIdle) ? 1 : 0;
}
