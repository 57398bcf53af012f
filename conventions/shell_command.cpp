#include "shell_command.h"

#include <cstdio>

namespace corv {

std::string ShellQuote(std::string_view word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool FormatWholeV(char *buf, size_t size, const char *format, va_list args)
{
    if (buf == nullptr || size == 0) {
        return false;
    }
    int needed = vsnprintf(buf, size, format, args);
    if (needed < 0 || static_cast<size_t>(needed) >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool FormatWhole(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    bool whole = FormatWholeV(buf, size, format, args);
    va_end(args);
    return whole;
}

} // namespace corv
