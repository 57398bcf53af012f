#include "shell_command.h"

#include <cstdio>

namespace corv {
namespace {

constexpr std::string_view kQuietSuffix = " > /dev/null 2>&1";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Characters that mean nothing to the shell wherever they stand in a word.
bool IsPlainWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/_.,:=@%+-").find(c) != std::string_view::npos;
}

} // namespace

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

bool SplitSimpleCommand(std::string_view command, std::vector<std::string> *pWords, bool *pQuiet)
{
    if (pWords == nullptr || pQuiet == nullptr) {
        return false;
    }
    pWords->clear();
    *pQuiet = false;
    // The shell never sees past a NUL: what the caller meant is unclear.
    if (command.find('\0') != std::string_view::npos) {
        return false;
    }
    const bool quiet = command.ends_with(kQuietSuffix);
    if (quiet) {
        command.remove_suffix(kQuietSuffix.size());
    }
    std::vector<std::string> words;
    size_t at = 0;
    while (at < command.size()) {
        if (IsBlank(command[at])) {
            ++at;
            continue;
        }
        std::string word;
        while (at < command.size() && !IsBlank(command[at])) {
            const char c = command[at];
            if (IsPlainWordChar(c)) {
                word += c;
                ++at;
            } else if (c == '\'') {
                const size_t close = command.find('\'', at + 1);
                if (close == std::string_view::npos) {
                    return false;
                }
                word.append(command.substr(at + 1, close - at - 1));
                at = close + 1;
            } else if (c == '\\') {
                // A backslash before a newline joins lines instead.
                if (at + 1 == command.size() || command[at + 1] == '\n') {
                    return false;
                }
                word += command[at + 1];
                at += 2;
            } else {
                return false;
            }
        }
        words.push_back(std::move(word));
    }
    // An absolute path is never an assignment, a reserved word, a function,
    // a builtin or a name looked up in PATH.
    if (words.empty() || !words.front().starts_with('/')) {
        return false;
    }
    *pWords = std::move(words);
    *pQuiet = quiet;
    return true;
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
