// Board flags from "/etc.defaults/corvinfo.conf", each read once per process.
// Every flag answers 1 (yes) or 0 (no, also when the file or key is
// missing); nothing is handed to the caller. Two board helpers follow them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int WLIBCConfIsYes(const char *szKey);
int WLIBCConfIsRegionalEdition(void);
int WLIBCConfIsPlugboxEdition(void);
int WLIBCConfSupportRaid(void);
int WLIBCConfBlockM2Sata(void);
int WLIBCConfIsVirtualMachine(void);
int WLIBCConfRootOnIsolatedDisk(void);
int WLIBCConfSupportDiskCompatibility(void);
int WLIBCConfSupportDiskStatusDebug(void);
int WLIBCConfSupportMultipath(void);
int WLIBCConfSupportSas(void);
int WLIBCConfSupportCorvDriveAbility(void);
int WLIBCConfSupportUart2(void);
int WLIBCConfSupportDualHead(void);
int WLIBCConfSystemdrRunning(void);

// 9600 baud, 8N1, raw, no flow control. 0, or -1 for a negative descriptor.
int WLIBCSerialLineSetup(int fd);
void WLIBCBannerPrint(void);

#ifdef __cplusplus
}
#endif
