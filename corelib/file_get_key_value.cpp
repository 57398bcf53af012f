/*
 * Finds a key=value line in a file and copies the trimmed value. It returns the value's size
 * including the terminator, 0 when the key is not found, and -1 on error.
 */
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "malloc_ptr.h"

#include <cstring>

int WLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags)
{
    // szValue may be null only with cbValue 0, which turns the call into a size query.
    if (szFile == nullptr || szKey == nullptr || flags < 0 || (szValue == nullptr && cbValue != 0)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::FilePtr fp(std::fopen(szFile, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    int result = 0;
    corv::LineReader reader(fp.get());
    for (char *line; (line = reader.Next()) != nullptr;) {
        // The matcher gets a copy, so line stays intact for the split below.
        corv::MallocPtr<char> copy = corv::DupString(line);
        if (!copy || !WLIBCFileLineKeyMatch(copy.get(), szKey)) {
            continue;
        }
        char *cursor = line;
        WLIBCStrTokNext(&cursor, "=");
        char *value = WLIBCStrTokNext(&cursor, "\n");
        if (value != nullptr) {
            int len = WLIBCStrTrimSpace(value, nullptr);
            // result counts the terminator, so a trimmed value "on" gives 3.
            result = len + 1;
            // A value that does not fit is not copied, but result still records its size.
            if (szValue != nullptr && result <= cbValue) {
                std::memcpy(szValue, value, static_cast<size_t>(result));
            }
        }
        // With FILE_KEY_LAST the scan goes on, and each later match overwrites, so the last
        // occurrence wins.
        if ((flags & FILE_KEY_LAST) == 0) {
            break;
        }
    }
    fp.reset();
    // A buffer that is too small returns -1, even though the needed size was found.
    if (szValue != nullptr && result > cbValue) {
        CORV_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // A matching key with no text after '=' also ends here, unless an earlier match had a value.
    if (result == 0) {
        CORV_ERR_SET(ERR_KEY_NOT_FOUND);
        return 0;
    }
    return result;
}
