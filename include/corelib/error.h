// Per-thread error state and the append-only event log.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Error codes: 16-bit values with a zero low byte. Callers print the number,
// never a text.
enum {
    ERR_NONE = 0x0000,
    ERR_BUFFER_TOO_SMALL = 0x0100,
    ERR_OUT_OF_MEMORY = 0x0200,
    ERR_LOCK_NOT_OBTAINED = 0x0400,
    ERR_LOCK_RELEASE = 0x0500,
    ERR_FILE_MISSING = 0x0700,
    ERR_NOT_A_DIRECTORY = 0x0800,
    ERR_OPEN = 0x0900,
    ERR_READ = 0x0A00,
    ERR_WRITE = 0x0B00,
    ERR_INVALID_ARGUMENT = 0x0D00,
    ERR_KEY_NOT_FOUND = 0x2000,
    ERR_SECTION_NOT_FOUND = 0x2200,
    ERR_SEEK = 0x2600,
    ERR_STAT = 0x2700,
    ERR_RENAME = 0x2800,
    ERR_CHILD_SIGNALLED = 0x2A00,
    ERR_DISK_ACTION_CONFIG = 0x2B00,
    ERR_NOT_SUPPORTED = 0x2D00,
    ERR_CKSUM_NO_DIRECTORY = 0x3100,
    ERR_CKSUM_OFFSET = 0x3200,
    ERR_CKSUM_MISMATCH = 0x3800,
    ERR_MKDIR = 0x3C00,
    ERR_BAD_FORMAT = 0x4000,
    ERR_ATA_COMMAND = 0x6C00,
    ERR_UNICODE = 0x8000,
    ERR_SYSTEM_CALL = 0x8100,
    ERR_VOLUME_LIST = 0x8300,
    ERR_FORK = 0x9700,
    ERR_INNER_NOT_DIRECTORY = 0xA100,
    ERR_PORT_LIST_TOO_SMALL = 0xBE00,
    ERR_JOIN_TOO_SMALL = 0xBF00,
    ERR_NETIF_NAME = 0xD900,
    ERR_CLOSE_OR_WAIT = 0xE300,
    ERR_VOLUME_TABLE = 0xF100,
};

// Records code, source file and line for the calling thread. The file name
// must have static lifetime: it is kept, not copied.
void WLIBCErrSet(int code, const char *szFile, int line);
int WLIBCErrCodeGet(void);
const char *WLIBCErrFileGet(void);
int WLIBCErrLineGet(void);

// Appends szText and a newline to szPath, creating the file if missing.
// Returns 0, or -1 with the error state set.
int WLIBCErrorLogSet(const char *szPath, const char *szText);

#ifdef __cplusplus
}
#endif
