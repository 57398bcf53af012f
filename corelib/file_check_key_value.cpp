/*
 * Compares the value of one key in a key-value file to a text, ignoring case. It returns 1 for
 * equal and 0 otherwise.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <strings.h>

int WLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szText, int defaultValue)
{
    if (szFile == nullptr || szKey == nullptr || szText == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    char value[512] = {};
    // A value of 512 bytes or more makes the reader fail, and that failure reads here as 0.
    int result = WLIBCFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
    if (result < 0) {
        CORV_LOG_AT(LOG_DEBUG, "WLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", szKey, WLIBCErrCodeGet(),
                    corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
        return 0;
    }
    // When the key is absent, the caller's defaultValue decides: 0, for example, makes a flag off
    // unless it is set.
    if (result == 0) {
        return defaultValue;
    }
    return strcasecmp(value, szText) == 0 ? 1 : 0;
}
