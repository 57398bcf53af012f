// Field reading shared by the checksum file and scratch file readers.
#pragma once

#include "corelib/error.h"
#include "file_util.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corv::cksum {

// Lines are read in chunks of this size; a longer line reads as several.
constexpr int kLineBytes = 512;
// Longest crc, size, offset and sample field; a longer one is cut there.
constexpr size_t kNumberField = 15;
constexpr size_t kNameField = 255;

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Copies the next field after *pCursor into szField (at most cchMax
// characters and a NUL) and moves the cursor behind what was taken. The rest
// of an overlong field is the next field. False when the line has ended.
inline bool NextField(const char **pCursor, char *szField, size_t cchMax)
{
    const char *p = *pCursor;
    while (IsBlank(*p)) {
        ++p;
    }
    size_t n = 0;
    while (n < cchMax && *p != '\0' && *p != '\n' && !IsBlank(*p)) {
        szField[n++] = *p++;
    }
    szField[n] = '\0';
    *pCursor = p;
    return n > 0;
}

// strtol base 10 as the appliance's 32-bit long reads it: out-of-range
// values stop at the limits on every build.
inline int32_t ParseInt32(const char *sz)
{
    long long value = std::strtoll(sz, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Sums of the checksum file wrap around at 32 bits.
inline int32_t AddWrapping(int32_t sum, int32_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(value));
}

// The first line of a reference (the tool's output for a file) must start
// with the crc and size fields given: 0, or ERR_CKSUM_MISMATCH.
inline int CompareReferenceLine(const char *szLine, const char *szCrc, const char *szSize)
{
    if (szLine[0] == '\n' || szLine[0] == '\0') {
        return ERR_CKSUM_MISMATCH;
    }
    const char *cursor = szLine;
    char crc[kNumberField + 1];
    char size[kNumberField + 1];
    if (!NextField(&cursor, crc, kNumberField) || !NextField(&cursor, size, kNumberField)) {
        return ERR_CKSUM_MISMATCH;
    }
    return std::strcmp(crc, szCrc) == 0 && std::strcmp(size, szSize) == 0 ? 0 : ERR_CKSUM_MISMATCH;
}

// The same for the first line of a reference file (read through a buffer of
// the checker's line size): ERR_CKSUM_MISMATCH too when it has none.
inline int CompareReferenceFile(FILE *fp, const char *szCrc, const char *szSize)
{
    char line[kLineBytes];
    if (!ReadFirstLine(fp, line, sizeof line, LineEnd::kKeep)) {
        return ERR_CKSUM_MISMATCH;
    }
    return CompareReferenceLine(line, szCrc, szSize);
}

} // namespace corv::cksum
