// Building shell command lines safely: every path or name from outside the
// program is quoted as one word, and a line that does not fit its buffer is
// never run cut short (a cut "rm -rf <dir>/b@ckup" could remove <dir>).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// One shell word with exactly these bytes: single-quoted, an embedded single
// quote written as '\''.
std::string ShellQuote(std::string_view word);

// The words of a command the shell would run as one program with nothing
// else to do, so that it can be started without a shell in front: blank-
// separated words of unquoted characters from [A-Za-z0-9/_.,:=@%+-],
// single-quoted strings and backslash-escaped characters (what ShellQuote
// writes), the first word an absolute path, the whole optionally ending in
// exactly " > /dev/null 2>&1" (*pQuiet). False for anything else the shell
// would expand, redirect, chain or look up: the shell must run that.
bool SplitSimpleCommand(std::string_view command, std::vector<std::string> *pWords, bool *pQuiet);

// vsnprintf into buf; false (buf emptied) when the text did not fit whole or
// the format failed, so that the caller fails the step instead of running
// part of a command.
bool FormatWhole(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool FormatWholeV(char *buf, size_t size, const char *format, va_list args) __attribute__((format(printf, 3, 0)));

} // namespace corv
