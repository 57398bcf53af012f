// Copying a text into a fixed field, cut to fit: the records' fields keep
// what fits of a longer text.
#pragma once

#include <cstring>

namespace corv {

inline void CopyCut(char *szDest, size_t cbDest, const char *szSrc)
{
    if (cbDest == 0) {
        return;
    }
    const size_t cb = strnlen(szSrc, cbDest - 1);
    std::memcpy(szDest, szSrc, cb);
    szDest[cb] = '\0';
}

} // namespace corv
