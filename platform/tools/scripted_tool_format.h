// The files of a scripted stand-in tool, under "/sim/tools/<the tool's real
// path>/": "scenario" (laid by the test), "calls" (appended by the tool) and
// "count" (the number of calls so far). Both "scenario" and "calls" are a
// sequence of fields, each "KEY LENGTH\n" followed by LENGTH raw bytes and a
// newline, so that any bytes (newlines in arguments, binary output) survive.
//
// scenario:  env NAME            a variable logged with every call (repeated)
//            stdin 1             every call reads its standard input to the end
//            answer default|N    starts the answer of every other call, or of call N
//            status N            exit status (else the script's, else 0)
//            stdout BYTES        written to standard output
//            stderr BYTES        written to standard error
//            file PATH           a file to write (parents made), then:
//            content BYTES       its content
//            script TEXT         run last by /bin/sh -c TEXT with the call's argv
// calls:     call N              starts the record of call N (from 1)
//            arg BYTES           argv[0], argv[1], ... in order
//            env NAME=VALUE      a named variable that was set
//            stdin BYTES         what the call read on its standard input
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace corv::scripted {

inline constexpr const char *kStateRoot = "/sim/tools";

inline void AppendField(std::string &out, std::string_view key, std::string_view value)
{
    out.append(key);
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out.append(value);
    out += '\n';
}

// Takes the next field off the front of text; false at the end or on a
// malformed field.
inline bool NextField(std::string_view &text, std::string_view &key, std::string_view &value)
{
    const size_t space = text.find(' ');
    const size_t newline = text.find('\n');
    if (space == std::string_view::npos || newline == std::string_view::npos || space > newline) {
        return false;
    }
    const std::string digits(text.substr(space + 1, newline - space - 1));
    char *end = nullptr;
    const unsigned long long length = strtoull(digits.c_str(), &end, 10);
    const size_t start = newline + 1;
    if (digits.empty() || *end != '\0' || length > text.size() - start || start + length >= text.size() ||
        text[start + length] != '\n') {
        return false;
    }
    key = text.substr(0, space);
    value = text.substr(start, length);
    text.remove_prefix(start + length + 1);
    return true;
}

} // namespace corv::scripted
