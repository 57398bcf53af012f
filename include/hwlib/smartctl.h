// Talking to disks: one command set and four interchangeable command
// interfaces, one per way the kernel reaches a disk; the firmware revision
// and serial number; SMART data and the temperature sources; and the
// privilege bracket around what needs root.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum DISK_COMMAND {
    DISK_CMD_SMART_ENABLE = 0,
    DISK_CMD_SMART_READ_VALUES = 1,
    DISK_CMD_SMART_READ_THRESHOLDS = 2,
    DISK_CMD_SMART_READ_SELFTEST_LOG = 3,
    DISK_CMD_CHECK_POWER_MODE = 4,
    DISK_CMD_IDLE = 5,
    DISK_CMD_STANDBY_IMMEDIATE = 6,
    DISK_CMD_IDENTIFY = 7,
    DISK_CMD_IDENTIFY_PACKET = 8,
    DISK_CMD_PROBE = 9,
    DISK_CMD_INQUIRY = 10,
    DISK_CMD_INQUIRY_SERIAL = 11,
    DISK_CMD_LOG_READ_ERRORS = 12,
    DISK_CMD_LOG_WRITE_ERRORS = 13,
    DISK_CMD_LOG_VERIFY_ERRORS = 14,
    DISK_CMD_LOG_TEMPERATURE = 15,
    DISK_CMD_LOG_BACKGROUND_SCAN = 16,
    DISK_CMD_LOG_SELFTEST = 17,
    DISK_CMD_MODE_SELECT = 18,
    DISK_CMD_MODE_SENSE_IEC = 19,
    DISK_CMD_MODE_SENSE_IEC_CHANGEABLE = 20,
    DISK_CMD_MODE_SENSE_CONTROL = 21,
    DISK_CMD_REQUEST_SENSE = 22,
    DISK_CMD_START_STOP = 23,
    DISK_CMD_SYNC_CACHE = 24,
    DISK_CMD_TEST_UNIT_READY = 25,
    DISK_CMD_SMART_READ_LOG_DIRECTORY = 26,
} DISK_COMMAND;

// A command interface: open device descriptor, command, data buffer (512
// bytes for data-in commands, 1 byte for the power mode and the IDLE and
// START STOP argument, 24 bytes for MODE SELECT, null where nothing moves).
typedef int (*DISK_COMMAND_INTERFACE)(int fd, int command, void *pBuf);

int ata_command_interface(int fd, int command, void *pBuf);
int sat_command_interface(int fd, int command, void *pBuf);
int sas_command_interface(int fd, int command, void *pBuf);
int marvell_command_interface(int fd, int command, void *pBuf);
DISK_COMMAND_INTERFACE SmartCommandInterfaceGet(const char *szDevice);

// Firmware at least 8 bytes, serial at least 20. raw 0 shows the serial
// masked where the disk asks for it.
int DoSmartFirmAndSerialRead(const char *szDevice, char *szFirm, int cbFirm, char *szSerial, int cbSerial, int raw);
int SmartFirmAndSerialRead(const char *szDevice, char *szFirm, int cbFirm, char *szSerial, int cbSerial);
int SmartSerialRead(const char *szDevice, char *szSerial, int cbSerial);
// The text of an ATA IDENTIFY string field (length even, at most 64) into
// szOut of cbOut bytes.
void IdentifyStringGet(char *szOut, int cbOut, const uint8_t *pBytes, int length);
// The 8-bit sum of a 512-byte block.
uint8_t SmartChecksum(const uint8_t *pBlock);

// SMART data and temperatures.
int SmartDataRead(const char *szDevice, uint8_t *pValues, uint8_t *pThresholds);
int SmartValuesRead(const char *szDevice, int fd, uint8_t *pValues);
int SmartAttrTemperatureGet(const uint8_t *pValues);
int SmartAttrAirflowTemperatureGet(const uint8_t *pValues);
long long SmartctlAttribRawValueParse(char *szOut, const uint8_t *pEntry);
int CORVDiskSctTemperatureGet(const char *szDevice);
int CORVDiskSctCmdSupportGet(const char *szDevice);
// 1 when the disk's IDENTIFY data announces SCT command transport (asked
// through sg_sat_identify), else 0.
int CORVDiskSctCmdSupportProbe(const char *szDevice);
// 1 when the disk action "SCT_OFF" applies to the disk, else 0.
int CORVDiskSctCmdOffGet(const char *szDevice);

// The disk status debug overrides of "/tmp/.disk_status_debug", active only
// with the board flag support_disk_status_debug: 1 with the override, 0 no
// override (go on with the real value), -1 error.
// One "smart_info" item "#a, b, c, d": a, b, c and d fill szField[1], [2],
// [3] and [5]; the other texts stay null (also a field the item lacks).
typedef struct DISK_STATUS_DEBUG_SMART_INFO {
    char *szField[6];
    int32_t value;
    struct DISK_STATUS_DEBUG_SMART_INFO *next;
} DISK_STATUS_DEBUG_SMART_INFO;
// The value copied into szValue (128 bytes).
int CORVDiskStatusDebugGet(const char *szDevice, const char *szKey, char *szValue);
int CORVDiskStatusDebugSmartInfoGet(const char *szDevice, DISK_STATUS_DEBUG_SMART_INFO **ppList);
void CORVDiskStatusDebugSmartInfoFree(DISK_STATUS_DEBUG_SMART_INFO *pList);
// 1 completed, 2 aborted, 3 interrupted, 4 damage, 6 none.
int CORVDiskStatusDebugSmartTestGet(const char *szDevice, int *pCode);
int CORVDiskStatusDebugAdvCodeGet(const char *szDevice, char *szCode, int cbCode);
int CORVDiskStatusDebugUncGet(const char *szDevice, int *pUnc);
int CORVDiskStatusDebugLifeGet(const char *szDevice, int *pLife);
int CORVDiskStatusDebugTempGet(const char *szDevice, int *pTemp);

// The privilege bracket: ENTERCriticalSection saves the effective user and
// group ids and raises both to 0; LEAVECriticalSection, later in the same
// scope, puts them back. Log lines carry the caller's source file and line.
void CORVCriticalSectionEnter(const char *szFile, int line, uid_t *pSavedUid, gid_t *pSavedGid);
void CORVCriticalSectionLeave(const char *szFile, int line, uid_t savedUid, gid_t savedGid);

#if defined(__FILE_NAME__)
#define CORV_CRITICAL_SECTION_FILE __FILE_NAME__
#else
#define CORV_CRITICAL_SECTION_FILE __FILE__
#endif
#define ENTERCriticalSection                                                                            \
    uid_t corvCriticalSavedUid_ = 0;                                                                    \
    gid_t corvCriticalSavedGid_ = 0;                                                                    \
    CORVCriticalSectionEnter(CORV_CRITICAL_SECTION_FILE, __LINE__, &corvCriticalSavedUid_, &corvCriticalSavedGid_)
#define LEAVECriticalSection                                                                            \
    CORVCriticalSectionLeave(CORV_CRITICAL_SECTION_FILE, __LINE__, corvCriticalSavedUid_, corvCriticalSavedGid_)

#ifdef __cplusplus
}
#endif
