// The chip operations behind the expansion-unit handles, per chip family
// (3xxx: chip identifiers with "3726" or "3826"; 9705), and the model table.
// They reach the units' fans, LEDs, power button, buzzer and status inputs
// through the chips' GPIO registers. The signatures are the EBOX_OPS slots'.
// The handle stays the caller's; answers go into the caller's variables.
#pragma once

#include "hwlib/ebox.h"

#ifdef __cplusplus
extern "C" {
#endif

// Speed codes of FanControl (1 to 9) and FanSpeedGet (1, 4, 5 or 6).
enum {
    EBOX_FAN_SPEED_FULL = 1,
    EBOX_FAN_SPEED_HIGH = 4,
    EBOX_FAN_SPEED_MIDDLE = 5,
    EBOX_FAN_SPEED_LOW = 6,
};

// LED states: RAID ready 0 off, 1, 2 (and 5 on the 9705); disk status 3
// cleared, 4 set.
enum {
    EBOX_LED_DISK_STATUS_OFF = 3,
    EBOX_LED_DISK_STATUS_ON = 4,
};

// The model table.
const char *CORVEBox3xxxUniqueGet(EBOX_HANDLE *pHandle);
const char *CORVEBox9705UniqueGet(EBOX_HANDLE *pHandle);
int CORVEBoxMaxDiskGet(EBOX_HANDLE *pHandle);
int CORVEBoxFanNumGet(EBOX_HANDLE *pHandle);

// 3xxx family.
unsigned CORVEBox3xxxRegAddrGet(EBOX_HANDLE *pHandle, int reg);
int CORVEBox3xxxReadGpio(EBOX_HANDLE *pHandle, int reg, unsigned *pValue);
int CORVEBox3xxxWriteGpio(EBOX_HANDLE *pHandle, unsigned value);
// The output word as the chip's inputs report it. 1/0.
int CORVEBox3xxxAllInputInfoGet(EBOX_HANDLE *pHandle, unsigned *pWord);
int CORVEBox3xxxIsPowerOn(EBOX_HANDLE *pHandle, const unsigned *pRegValue);
int CORVEBox3xxxWhichFanErr(EBOX_HANDLE *pHandle, const unsigned *pRegValue);
int CORVEBox3xxxSingleFanErr(EBOX_HANDLE *pHandle, const unsigned *pRegValue);
int CORVEBox3xxxFanSpeedGet(EBOX_HANDLE *pHandle);
int CORVEBox3xxxPowerControl(EBOX_HANDLE *pHandle, int on);
int CORVEBox3xxxLedRaidReadyControl(EBOX_HANDLE *pHandle, int state);
int CORVEBox3xxxLedDiskStatusControl(EBOX_HANDLE *pHandle, int state, unsigned disk);
int CORVEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int state);
int CORVEBox3xxxFanControl(EBOX_HANDLE *pHandle, int speed);
int CORVEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits);
int CORVEBox3xxxPsuBuzzerMute(EBOX_HANDLE *pHandle);
int CORVEBox3826PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable);
int CORVEBox3826IsPowerBtnDisabled(EBOX_HANDLE *pHandle);
int CORVEBox3826SwitchModeGet(EBOX_HANDLE *pHandle);

// 9705 family.
unsigned CORVEBox9705RegAddrGet(EBOX_HANDLE *pHandle, int reg);
int CORVEBox9705ReadGpio(EBOX_HANDLE *pHandle, int reg, unsigned *pValue);
int CORVEBox9705WriteGpio(EBOX_HANDLE *pHandle, unsigned value);
int CORVEBox9705IsPowerOn(EBOX_HANDLE *pHandle, const unsigned *pRegValue);
int CORVEBox9705WhichFanErr(EBOX_HANDLE *pHandle, const unsigned *pRegValue);
int CORVEBox9705FanSpeedGet(EBOX_HANDLE *pHandle);
int CORVEBox9705PowerControl(EBOX_HANDLE *pHandle, int on);
int CORVEBox9705LedRaidReadyControl(EBOX_HANDLE *pHandle, int state);
int CORVEBox9705LedDiskStatusControl(EBOX_HANDLE *pHandle, int state, unsigned disk);
int CORVEBox9705LedDiskStatusAllControl(EBOX_HANDLE *pHandle, int state);
int CORVEBox9705FanControl(EBOX_HANDLE *pHandle, int speed);
int CORVEBox9705RedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits);
int CORVEBox9705PsuBuzzerMute(EBOX_HANDLE *pHandle);
int CORVEBox9705PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable);
int CORVEBox9705IsPowerBtnDisabled(EBOX_HANDLE *pHandle);
int CORVEBox9705SwitchModeGet(EBOX_HANDLE *pHandle);
int CORVEBox9705DeepSleepLedCtl(EBOX_HANDLE *pHandle, int on);
int CORVEBox9705LedDiskLight(EBOX_HANDLE *pHandle, int on);

#ifdef __cplusplus
}
#endif
