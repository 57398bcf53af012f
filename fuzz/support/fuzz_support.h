// What every fuzz target shares: the property check that stops the run with
// a reproducer, and file helpers for the appliance sandbox the target runs
// in (the target's process enters it before the first input; see
// fuzz_sandbox.cpp).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvfuzz {

// Reports a broken property and aborts: libFuzzer saves the input as the
// reproducer.
[[noreturn]] void Fail(const char *szFile, int line, const char *szCondition, const std::string &details);

// Writes the whole file (parents made, replaced if it exists); aborts when it
// cannot, since every later check would be meaningless.
void WriteFile(const std::string &path, std::string_view content, mode_t mode = 0644);
// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string &path);
void MakeDirs(const std::string &path);
// Removes a file or a whole tree; missing is fine.
void RemoveAll(const std::string &path);

// Text for a failure message: the bytes with the unprintable ones escaped.
std::string Printable(std::string_view bytes);
// Text for a failure message: each item as Printable gives it, in brackets.
std::string PrintableList(const std::vector<std::string> &items);

// The text as a JSON string literal (quotes, backslashes and control bytes
// escaped), for targets that write JSON files from their input.
std::string JsonQuote(std::string_view text);

// Up to `most` bytes of the input without their NULs: text that the C
// routines read whole (a NUL would end a line's or a value's text there).
inline std::string ConsumeCText(FuzzedDataProvider &in, size_t most)
{
    std::string text = in.ConsumeRandomLengthString(most);
    std::erase(text, '\0');
    return text;
}

// What a target lays in the appliance once, before its first input's own
// work: `setUp` runs on the first call of each place that calls it.
template <typename SetUp>
void Once(SetUp setUp)
{
    static bool done = false;
    if (!done) {
        done = true;
        setUp();
    }
}

// The board of the disk targets: the QX200 with the internal bays of
// `internalPorts`, no USB or eSATA port, and `more` board keys.
void LayDiskBoard(const std::string &internalPorts, std::initializer_list<std::pair<std::string, std::string>> more = {});

} // namespace corvfuzz

// FUZZ_CHECK(condition, details...): details are streamed (<<) only when the
// condition fails.
#define FUZZ_CHECK(condition, ...)                                                                                    \
    do {                                                                                                              \
        if (!(condition)) {                                                                                           \
            std::ostringstream fuzzDetails_;                                                                          \
            fuzzDetails_ << __VA_ARGS__;                                                                              \
            ::corvfuzz::Fail(__FILE__, __LINE__, #condition, fuzzDetails_.str());                                     \
        }                                                                                                             \
    } while (0)
