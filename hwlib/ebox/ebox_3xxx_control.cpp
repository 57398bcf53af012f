// What the 3xxx chips drive: power button, LEDs, fans, buzzer. The chip
// takes a whole 16-bit output word, so every setter rebuilds the current word
// from the inputs, changes its bits and writes it back, holding the host's
// semaphore from the first read to the last write.
#include "ebox_internal.h"

namespace {

using corv::ebox::Report;

constexpr unsigned kPowerButtonBit = 0x40;
constexpr unsigned kRaidReadyBits = 0x1800;
constexpr unsigned kFanSpeedBits = 0x420;
constexpr unsigned kAllDiskLeds = 0x1F;
constexpr unsigned kBuzzerMuteBit = 0x2000;

// Gives 0 when the lock or the read of the current word fails, else what the write returns; change
// gets the rebuilt word and returns the one to write.
template <typename Change>
int ModifyOutputWord(EBOX_HANDLE *pHandle, Change change)
{
    EBOX_HOST_LOCK(held, pHandle, Report::Log);
    unsigned word = 0;
    if (!held.Held() || !CORVEBox3xxxAllInputInfoGet(pHandle, &word)) {
        return 0;
    }
    return CORVEBoxGpioInfoSet(pHandle, change(word), 0);
}

bool DiskStateValid(int state)
{
    if (state == EBOX_LED_DISK_STATUS_OFF || state == EBOX_LED_DISK_STATUS_ON) {
        return true;
    }
    CORV_LOG("Unsupport disk status led control");
    return false;
}

} // namespace

int CORVEBox3xxxPowerControl(EBOX_HANDLE *pHandle, int on)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    if (pHandle->Ops.IsPowerOn == nullptr) {
        CORV_LOG("IsPowerOn is not implemented");
        return 0;
    }
    // The lock is held across the state read and the pulse so no other process changes the word in
    // between.
    EBOX_HOST_LOCK(held, pHandle, Report::Log);
    if (!held.Held()) {
        return 0;
    }
    const int state = corv::ebox::PowerState3xxx(pHandle, false);
    // Returns 0 both on a failed read and when the power already matches on, so no pulse is sent
    // then.
    if (state == -1 || state == (on ? 1 : 0)) {
        return 0;
    }
    // Press and release carry no other output bits.
    return corv::ebox::PulsePowerButton(pHandle, on, kPowerButtonBit, 0);
}

int CORVEBox3xxxLedRaidReadyControl(EBOX_HANDLE *pHandle, int state)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    unsigned bits = 0;
    switch (state) {
    case 0:
        break;
    case 1:
        // State 1 lights bit 11, state 2 bit 12, state 0 clears both; the other bits of the word
        // are kept.
        bits = 0x800;
        break;
    case 2:
        bits = 0x1000;
        break;
    default:
        CORV_LOG("Unsupport raid ready led control");
        return 0;
    }
    return ModifyOutputWord(pHandle, [bits](unsigned word) { return (word & ~kRaidReadyBits) | bits; });
}

int CORVEBox3xxxLedDiskStatusControl(EBOX_HANDLE *pHandle, int state, unsigned disk)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    if (pHandle->Ops.MaxDiskGet == nullptr) {
        CORV_LOG("MaxDiskGet is not implemented");
        return 0;
    }
    const int disks = pHandle->Ops.MaxDiskGet(pHandle);
    // disk counts from 0 and must be below MaxDiskGet: with 5 disks, 0 to 4 are accepted and disk
    // 3 is bit 0x08.
    if (disks <= 0 || disk >= static_cast<unsigned>(disks) || !DiskStateValid(state)) {
        return 0;
    }
    const unsigned bit = 1u << disk;
    return ModifyOutputWord(pHandle, [bit, state](unsigned word) {
        return (word & ~bit) | (state == EBOX_LED_DISK_STATUS_ON ? bit : 0);
    });
}

int CORVEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int state)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    if (!DiskStateValid(state)) {
        return 0;
    }
    return ModifyOutputWord(pHandle, [state](unsigned word) {
        // Sets or clears bits 0 to 4 together, whatever MaxDiskGet reports.
        return (word & ~kAllDiskLeds) | (state == EBOX_LED_DISK_STATUS_ON ? kAllDiskLeds : 0);
    });
}

int CORVEBox3xxxFanControl(EBOX_HANDLE *pHandle, int speed)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    if (!corv::ebox::FanSpeedValid(speed)) {
        CORV_LOG("Unsupport fan control");
        return 0;
    }
    // Bits 5 and 10 are cleared and replaced by the speed's bits, leaving the rest.
    const unsigned bits = corv::ebox::FanSpeedBitsOf(speed).word3xxx;
    return ModifyOutputWord(pHandle, [bits](unsigned word) { return bits | (word & ~kFanSpeedBits); });
}

int CORVEBox3xxxPsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    if (auto early = EBOX_BEGIN(pHandle, 0, 1, 0, 0)) {
        return early.result;
    }
    EBOX_HOST_LOCK(held, pHandle, Report::Log);
    unsigned word = 0;
    if (!held.Held() || !CORVEBox3xxxAllInputInfoGet(pHandle, &word)) {
        return 0;
    }
    // The mute is a pulse of bit 13 over the current word, not a stored change, so it goes through
    // PulseOutputBit.
    return corv::ebox::PulseOutputBit(pHandle, word, kBuzzerMuteBit);
}
