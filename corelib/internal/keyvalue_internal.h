// Rules shared by the key=value writers.
#pragma once

#include <cstring>

namespace corv {

constexpr const char *kDefaultLineFormat = "%s=%s\n";

// A value with a line break would add lines of its own to the file.
inline bool HasLineBreak(const char *sz)
{
    return std::strpbrk(sz, "\r\n") != nullptr;
}

} // namespace corv
