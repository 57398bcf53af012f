// Building shell command lines safely: every path or name from outside the
// program is quoted as one word, and a line that does not fit its buffer is
// never run cut short (a cut "rm -rf <dir>/b@ckup" could remove <dir>).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace corv {

// One shell word with exactly these bytes: single-quoted, an embedded single
// quote written as '\''.
std::string ShellQuote(std::string_view word);

// vsnprintf into buf; false (buf emptied) when the text did not fit whole or
// the format failed, so that the caller fails the step instead of running
// part of a command.
bool FormatWhole(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool FormatWholeV(char *buf, size_t size, const char *format, va_list args) __attribute__((format(printf, 3, 0)));

} // namespace corv
