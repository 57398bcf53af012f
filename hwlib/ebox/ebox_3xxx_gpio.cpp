// Register access on the 3xxx chips: a register is read by writing its
// address and reading the value back; any other value written is the chip's
// 16-bit output word.
#include "corelib/keyvalue.h"
#include "ebox_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

using corv::ebox::kErrDevice;

constexpr int kGpioValueSize = 32;

// The output bits the input word is rebuilt into: disk LEDs (0-4, and bit 5
// that the shifted register may reach), fan speed (5, 10), RAID-ready LED
// (11-12), power button disabled (15). The power-button (6) and buzzer (13)
// pulses are never read back, so a read-modify-write cannot repeat them.
constexpr unsigned kInputWordBits = 0x003F | 0x0400 | 0x1800 | 0x8000;

unsigned AddressOf(EBOX_HANDLE *pHandle, int reg)
{
    return pHandle->Ops.RegAddrGet != nullptr ? pHandle->Ops.RegAddrGet(pHandle, reg) : static_cast<unsigned>(reg);
}

bool IsChainedUnitOf(const char *szUnique, const char *szEmid)
{
    // The Unique key is compared over its own length with each model key.
    const size_t length = strlen(szUnique);
    bool model = strncmp(szUnique, "Fennick", length) == 0 || strncmp(szUnique, "Gorse", length) == 0 ||
                 strncmp(szUnique, "Hollin", length) == 0;
    return model && szEmid[0] != '\0' && strcmp(szEmid, "0") != 0;
}

} // namespace

unsigned CORVEBox3xxxRegAddrGet(EBOX_HANDLE * /*pHandle*/, int reg)
{
    return static_cast<unsigned>(reg) << 7;
}

int CORVEBox3xxxReadGpio(EBOX_HANDLE *pHandle, int reg, unsigned *pValue)
{
    if (pHandle == nullptr || pValue == nullptr || reg == 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    if (!CORVEBoxGpioWrite(pHandle->GpioPath, AddressOf(pHandle, reg))) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    char value[kGpioValueSize];
    if (WLIBCFileGetKeyValue(pHandle->GpioPath, "gpio", value, sizeof value, 0) <= 0) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    *pValue = static_cast<unsigned>(strtoul(value, nullptr, 16));
    return 1;
}

int CORVEBox3xxxWriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    if (pHandle == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    if (pHandle->Ops.GpioValueEncode != nullptr) {
        value = pHandle->Ops.GpioValueEncode(pHandle, value);
    }
    value |= AddressOf(pHandle, 0);
    if (!CORVEBoxGpioWrite(pHandle->GpioPath, value)) {
        CORV_ERR_SET(kErrDevice);
        return 0;
    }
    return 1;
}

int CORVEBox3xxxAllInputInfoGet(EBOX_HANDLE *pHandle, unsigned *pWord)
{
    if (pHandle == nullptr || pWord == nullptr) {
        return 0;
    }
    *pWord = 0;
    char unique[EBOX_ID_SIZE];
    char emid[EBOX_ID_SIZE];
    if (!CORVEBoxHostInfoDeviceUniqueGet(pHandle, unique, sizeof unique) ||
        !CORVEBoxHostInfoDeviceEMIDGet(pHandle, emid, sizeof emid)) {
        return 0;
    }
    const int ledRegister = IsChainedUnitOf(unique, emid) ? 6 : 3;
    unsigned value = 0;
    if (!CORVEBoxGpioInfoGet(ledRegister, pHandle, &value, 0)) {
        return 0;
    }
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_LOG("IsPowerOn is not implemented");
        return 0;
    }
    if (pHandle->Ops.IsPowerOn(pHandle, &value) != 1) {
        return 0;
    }
    unsigned word = value >> 2;
    if (!CORVEBoxGpioInfoGet(4, pHandle, &value, 0)) {
        return 0;
    }
    word |= ((value >> 3) & 1u) << 5 | ((value >> 4) & 1u) << 10;
    if (!CORVEBoxGpioInfoGet(5, pHandle, &value, 0)) {
        return 0;
    }
    word |= ((value >> 2) & 3u) << 11 | ((value >> 4) & 1u) << 15;
    *pWord = word & kInputWordBits;
    return 1;
}
