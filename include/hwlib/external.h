// The board's microcontroller: control codes and the automatic power-on
// schedule, through the platform driver or the serial line "/dev/ttyS1".
// The descriptor from CORVBiosOpen is the caller's to close; the other
// routines open and close what they use.
#pragma once

#include "corv_bios_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// "/dev/corvbios" opened read-write, or -1.
int CORVBiosOpen(void);

// Sends one control code (with szText of length cbText on the driver path).
// type must be 1 to 8 or 101 to 104. 0 sent; -1.
int CORVExternalHWExternalControl(int code, int cbText, const char *szText, int type);

// Programs the schedule, given in local time; the driver gets UTC. A
// disabled schedule goes to the driver as it is. 0; -1.
int CORVExternalAutoPowerOnHWSet(AUTO_POWERON_SCHEDULE *pSchedule);

#ifdef __cplusplus
}
#endif
