// The section-line rule: '[' first, and ']' as the last character other
// than white space.
#pragma once

#include <cstring>

namespace corv {

// Length of the name of a section line, or -1 when it is none.
inline int SectionNameLength(const char *szLine, int cbLine)
{
    if (szLine == nullptr || cbLine < 1 || szLine[0] != '[') {
        return -1;
    }
    int i = cbLine - 1;
    while (i > 0 && std::strchr(" \t\r\n", szLine[i]) != nullptr && szLine[i] != '\0') {
        --i;
    }
    if (i < 1 || szLine[i] != ']') {
        return -1;
    }
    return i - 1;
}

} // namespace corv
