// The appliance's serial numbers as text: the kernel's normal and custom
// serials, the cluster's while the appliance runs as a cluster node, the
// chassis serial and the containerised edition's. A serial is at most 35
// characters; one that does not fit the caller's buffer is refused whole.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CORV_SERIAL_NORMAL = 0,
    CORV_SERIAL_CUSTOM = 1,
};

// The kernel's serial (which: CORV_SERIAL_NORMAL or CORV_SERIAL_CUSTOM).
// 0, or -1 (0x0D00 for bad arguments and a serial that does not fit; nothing
// recorded for a missing file or an unknown which).
int CORVKernelSerialGet(char *szBuffer, int cbBuffer, int which);
int CORVLocalSerialNumberGet(char *szBuffer, int cbBuffer);
int CORVLocalCustomSerialNumberGet(char *szBuffer, int cbBuffer);
// The serial that identifies the appliance: the cluster's while cluster mode
// is on; -1 on a dual-head system otherwise (buffer untouched); else the
// kernel's.
int CORVSerialNumberGet(char *szBuffer, int cbBuffer);
int CORVCustomSerialNumberGet(char *szBuffer, int cbBuffer);
// "/tmp/corv-chassis-serial-number", trimmed. 0, or -1.
int CORVChassisSerialNumberGet(char *szBuffer, int cbBuffer);
// Always 0: this system is never the containerised edition.
int CORVIsCznmEdition(void);
int CORVCznmSerialNumberGet(char *szSerial, int cbSize);

#ifdef __cplusplus
}
#endif
