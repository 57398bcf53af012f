// Splitting a device name into the disk's name and a partition number.
#pragma once

#include "disk_paths.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace corv::disk {

enum class NameSplit {
    kBeforeDigit, // "sda3": the name ends at the first digit 1-9
    kBeforeP,     // "mmcblk0p1": the name ends at the first 'p'
};

// sscanf of the name and the number after it, the name read with the
// output's size less one as its width, into a cleared output: sscanf's
// result. An output of one byte still gets its terminating NUL only.
inline int ScanNameAndNumber(const char *szName, NameSplit split, char *szOut, int cbOut, int *pNumber)
{
    std::memset(szOut, 0, static_cast<size_t>(cbOut));
    const int width = cbOut > 1 ? cbOut - 1 : 1;
    char format[20];
    std::snprintf(format, sizeof format, split == NameSplit::kBeforeDigit ? "%%%d[^1-9]%%d" : "%%%d[^p]p%%d",
                  width);
    std::vector<char> scratch(static_cast<size_t>(width) + 1, '\0');
    int fields = std::sscanf(szName, format, scratch.data(), pNumber);
    std::snprintf(szOut, static_cast<size_t>(cbOut), "%s", scratch.data());
    return fields;
}

} // namespace corv::disk
