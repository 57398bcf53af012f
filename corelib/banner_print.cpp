#include "corelib/conf.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kKey = 0x5A;

// Kept scrambled so that the texts do not show up in the binary as they are.
template <size_t N>
struct Scrambled {
    std::array<char, N - 1> bytes{};
    constexpr explicit Scrambled(const char (&text)[N])
    {
        for (size_t i = 0; i + 1 < N; ++i) {
            bytes[i] = static_cast<char>(text[i] ^ kKey);
        }
    }
};

constexpr Scrambled kLead("Copyright (c) 2000-");
constexpr Scrambled kTail(" Corvid Systems Inc. Firmware Update");
static_assert(kLead.bytes.size() == 19 && kTail.bytes.size() == 36, "the banner's fixed widths");

template <size_t N>
void PrintPlain(const std::array<char, N> &bytes)
{
    for (char c : bytes) {
        std::putchar(c ^ kKey);
    }
}

} // namespace

void WLIBCBannerPrint(void)
{
    // The build date reads like "Jul  1 2021": the year is its last word.
    const char *date = __DATE__;
    const char *year = std::strrchr(date, ' ');
    year = year != nullptr ? year + 1 : date;
    PrintPlain(kLead.bytes);
    std::fputs(year, stdout);
    PrintPlain(kTail.bytes);
    std::putchar('\n');
}
