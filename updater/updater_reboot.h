// A reboot turned into a power-off with an automatic power-on a minute or
// two later: the updater can stand in for "/sbin/reboot" and, started under
// that name, schedules the power-on and powers the appliance off. The update
// flow never uses it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Waits for the hardware event daemon to go, then schedules the power-on:
// 0, or -1.
int RebootSetNextPowerOn(void);
// Puts the updater of the current directory at "/sbin/reboot", keeping the
// original as "/sbin/reboot.bak" (and, on an installed system, poweroff and
// halt as copies of it): 0, -1, or a failing copy's exit status. Each of the
// three names holds a working program at every instant, and a run again
// after one a power cut stopped ends as a run never stopped.
int RebootBinaryReplace(void);
// Puts the saved programs back: 0, -1, or a failing link's exit status.
// Each of the three names holds a working program at every instant, and a
// run again after one a power cut stopped ends as a run never stopped.
int RebootBinaryRestore(void);
// 1 when argv0 is not "reboot"; otherwise 0 after powering off or after
// failing to schedule the power-on; -1 for a null name.
int RebootEntry(const char *argv0);

#ifdef __cplusplus
}
#endif
