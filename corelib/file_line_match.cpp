/*
 * Tests a line against a pattern as a substring, prefix or suffix, optionally without case by
 * comparing UTF-8 uppercase copies. Comment lines never match.
 */
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"

#include <cstring>

namespace {

// Uppercases in two passes: the first call, with no buffer, sizes the result, and the second fills
// it and must give the same length.
corv::MallocPtr<char> UpperCopy(const char *sz)
{
    int len = WLIBCUnicodeUtf8StrUpper(sz, nullptr, 0);
    if (len < 0) {
        return nullptr;
    }
    corv::MallocPtr<char> copy = corv::MallocArray<char>(static_cast<size_t>(len) + 1);
    if (!copy) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (WLIBCUnicodeUtf8StrUpper(sz, copy.get(), len + 1) != len) {
        return nullptr;
    }
    return copy;
}

} // namespace

int WLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (szLine == nullptr || szPattern == nullptr || flags < 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    if (szLine[0] == '#' || szLine[0] == ';') {
        return 0;
    }
    corv::MallocPtr<char> line;
    corv::MallocPtr<char> pattern;
    if ((flags & FILE_MATCH_CASE_INSENSITIVE) != 0) {
        line = UpperCopy(szLine);
        pattern = UpperCopy(szPattern);
        // UpperCopy sets its own error when allocation fails.
        if (!line || !pattern) {
            return 0;
        }
    } else {
        line = corv::DupString(szLine);
        pattern = corv::DupString(szPattern);
        if (!line || !pattern) {
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            return 0;
        }
    }
    // PREFIX wins when both PREFIX and SUFFIX are set; with neither, a match at any position
    // counts.
    if ((flags & FILE_MATCH_PREFIX) != 0) {
        // strstr finds the first occurrence, so the line has the prefix only when that occurrence
        // is at offset 0.
        return std::strstr(line.get(), pattern.get()) == line.get() ? 1 : 0;
    }
    if ((flags & FILE_MATCH_SUFFIX) != 0) {
        // The suffix ends at the last newline. For "log.txt\n" and ".txt", len is 7 and patternLen
        // is 4, so the comparison starts at offset 3.
        char *end = std::strrchr(line.get(), '\n');
        size_t len = end != nullptr ? static_cast<size_t>(end - line.get()) : std::strlen(line.get());
        size_t patternLen = std::strlen(pattern.get());
        return len >= patternLen && std::memcmp(line.get() + len - patternLen, pattern.get(), patternLen) == 0 ? 1
                                                                                                            : 0;
    }
    return std::strstr(line.get(), pattern.get()) != nullptr ? 1 : 0;
}
