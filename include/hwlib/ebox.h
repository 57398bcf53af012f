// Expansion units: disk enclosures hanging on the appliance's SATA hosts
// through port-multiplier chips, possibly daisy-chained. Every chip is one
// SCSI host "/sys/class/scsi_host/hostN/" with an information file
// "corv_pm_info" (key=value) and a GPIO control file "corv_pm_gpio".
//
// A chip handle carries the chip's operations; the head of a chain gets a
// unit handle whose operations spread a request over the chips of its chain
// (the chip handles reached through Next). Handles own the handles after
// them.
#pragma once

#include "corelib/szlist.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EBOX_PATH_SIZE 4096
#define EBOX_ID_SIZE 32
// Room for "corv_device_list"; the chip's DiskPathGet needs at least this.
#define EBOX_DEVICE_LIST_SIZE 512
// The IPC key of host N's semaphore is this plus N.
#define EBOX_SEM_KEY_BASE 0x10953726

typedef struct EBOX_HANDLE EBOX_HANDLE;

// The 30 operation slots; an empty slot is a null function. Results: 1/0
// for done/failed unless noted.
typedef struct EBOX_OPS {
    unsigned (*RegAddrGet)(EBOX_HANDLE *handle, int reg);             // GPIO address; 255 bad register (9705)
    unsigned (*GpioValueEncode)(EBOX_HANDLE *handle, unsigned value); // no table sets it
    int (*ReadGpio)(EBOX_HANDLE *handle, int reg, unsigned *value);
    int (*WriteGpio)(EBOX_HANDLE *handle, unsigned value);
    int (*IsPowerOn)(EBOX_HANDLE *handle, const unsigned *regValue);   // 1 on, 0 off, -1
    int (*WhichFanErr)(EBOX_HANDLE *handle, const unsigned *regValue); // mask of failed fans, -1
    int (*FanSpeedGet)(EBOX_HANDLE *handle);                           // speed code
    const char *(*UniqueGet)(EBOX_HANDLE *handle);                     // display name
    int (*PowerControl)(EBOX_HANDLE *handle, int on);
    int (*LedRaidReadyControl)(EBOX_HANDLE *handle, int state);
    int (*LedDiskStatusControl)(EBOX_HANDLE *handle, int state, unsigned disk);
    int (*LedDiskStatusAllControl)(EBOX_HANDLE *handle, int state);
    int (*FanControl)(EBOX_HANDLE *handle, int speed);
    int (*VendorIdGet)(EBOX_HANDLE *handle, char *szBuf, int cbBuf);
    int (*DeviceIdGet)(EBOX_HANDLE *handle, char *szBuf, int cbBuf);
    int (*RedundantPowerStatGet)(EBOX_HANDLE *handle, int *pBits); // bits set, 255 in error handling, -1
    int (*DiskPathGet)(EBOX_HANDLE *handle, char *szBuf, int cbBuf);
    int (*ErrorProcessGet)(EBOX_HANDLE *handle, int *pFlag);
    int (*HasDeviceList)(EBOX_HANDLE *handle);
    int (*MaxDiskGet)(EBOX_HANDLE *handle); // disks, -1
    int (*FanNumGet)(EBOX_HANDLE *handle);  // fans, -1
    int (*Wait)(EBOX_HANDLE *handle);
    int (*Signal)(EBOX_HANDLE *handle);
    int (*PsuBuzzerMute)(EBOX_HANDLE *handle);                 // 1/0, -1
    int (*PowerBtnDisableSet)(EBOX_HANDLE *handle, int disable);
    int (*IsPowerBtnDisabled)(EBOX_HANDLE *handle);            // 1/0, -1
    int (*IsSupportPowerBtnDisable)(EBOX_HANDLE *handle);      // 1/0, -1
    int (*SwitchModeGet)(EBOX_HANDLE *handle);                 // 0/1, -1, -2 in error handling
    int (*DeepSleepLedCtl)(EBOX_HANDLE *handle, int on);
    int (*LedDiskLight)(EBOX_HANDLE *handle, int on);
} EBOX_OPS;

struct EBOX_HANDLE {
    char GpioPath[EBOX_PATH_SIZE];
    char InfoPath[EBOX_PATH_SIZE];
    int32_t HostNo;
    int32_t Semid; // negative while not obtained
    EBOX_HANDLE *Next;
    EBOX_OPS Ops;
};

// One unit: during enumeration one record per host, afterwards one per head
// of a chain, whose Handle is the unit handle.
typedef struct EBOX_HOST_INFO {
    char VendorId[EBOX_ID_SIZE];
    char DeviceId[EBOX_ID_SIZE];
    char HostDir[EBOX_PATH_SIZE]; // "/sys/class/scsi_host/hostN/"
    int32_t HostNo;
    int32_t UnitSeq;   // 1-based position in "/tmp/eunitseq"; 1 without it; 0 not named
    int32_t DeepSleep; // "deepsleep_support" is "yes"
    SzList *DevList;   // device paths: the head's disks, then each chained unit's
    EBOX_HANDLE Handle;
    struct EBOX_HOST_INFO *Next;
} EBOX_HOST_INFO;

// 1 when the platform driver reports expansion-unit support (remembered
// once it did).
int CORVEBoxUnitSupported(void);
// The unit name ("Gorse-1") of a disk given as its device path in the unit's
// list, written into szOut; returns the disk's position in that list, or -1.
int CORVEBoxDiskUnitNameGet(const char *szDevice, char *szOut, int cbOut);
// The same without asking CORVEBoxUnitSupported.
int CORVEBoxDiskUnitNameGetNoCheck(const char *szDevice, char *szOut, int cbOut);

// Appends one record per unit to *pList: their number, 0 for none, -1 when
// the hosts cannot be listed. The caller frees *pList whatever the result.
int CORVEBoxHostInfoEnum(EBOX_HOST_INFO **pList);
void CORVEBoxHostInfoFree(EBOX_HOST_INFO *list);
// One host's record from its entry name ("host3"): 1/0.
int CORVEBoxHostInfoGet(const char *szName, EBOX_HOST_INFO *pInfo);
// Identity, disks and deep-sleep support through the record's handle: 1/0.
int CORVEBoxHostInfoDeviceInfoGet(EBOX_HOST_INFO *pInfo);
// The per-host list turned into one record per chain head, or null when
// there is no head. The per-host list stays the caller's.
EBOX_HOST_INFO *CORVEBoxHostInfoMerge(EBOX_HOST_INFO *list);
int CORVEBoxHostInfoMergeOne(EBOX_HOST_INFO **pTarget, EBOX_HOST_INFO *pSource, const SzList *seqList);
// Adds a chained chip's disks to the head's list and the chip to its chain.
int CORVEBoxHostInfoChainAppend(EBOX_HOST_INFO *pHead, EBOX_HANDLE *pChip);

// szHostDir ends with a slash. 1/0.
int CORVEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo);
int CORVEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo);
void CORVEBoxHandleFree(EBOX_HANDLE *pHandle);
int CORVEBoxIsEBoxHost(const char *szHostDir);

// The host's semaphore: obtained (1/0), taken and given back (1/0).
int CORVEBox3xxxSemGet(EBOX_HANDLE *pHandle, int *pSemId);
int CORVEBox3xxxWait(EBOX_HANDLE *pHandle);
int CORVEBox3xxxSignal(EBOX_HANDLE *pHandle);

// One register read and one GPIO write through the handle's operations,
// inside the host's semaphore when lock is set. 1/0.
int CORVEBoxGpioInfoGet(int reg, EBOX_HANDLE *pHandle, unsigned *pValue, int lock);
int CORVEBoxGpioInfoSet(EBOX_HANDLE *pHandle, unsigned value, int lock);
// Hands one value to a chip's GPIO control file. 1/0.
int CORVEBoxGpioWrite(const char *szPath, unsigned value);

// Keys of the handle's "corv_pm_info". 1/0.
int CORVEBoxVendorIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxDeviceIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxDiskPathGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxSataHostGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxPortNoGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int CORVEBoxHasDeviceList(EBOX_HANDLE *pHandle);
// *pFlag 1 while the driver is in error handling for the unit. 1/0.
int CORVEBoxHostInfoErrorProcessGet(EBOX_HANDLE *pHandle, int *pFlag);

#ifdef __cplusplus
}
static_assert(sizeof(EBOX_OPS) == 30 * sizeof(void *), "a handle has 30 operation slots");
#endif
