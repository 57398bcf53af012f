// Upper-casing results of the root locale. The case tables live in ICU's
// common library, so these hold with ICU's data package and without it (the
// static updater's empty one): both builds check them.
#pragma once

#include "corelib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace casecases {

struct UpperCase {
    const char *text;
    const char *upper;
};

inline constexpr UpperCase kUpperCases[] = {
    {"", ""},
    {"abc123", "ABC123"},
    {"straße", "STRASSE"},
    {"äbc", "ÄBC"},
    {"ǆemal", "ǄEMAL"},       // a digraph's capital form
    {"ﬃ", "FFI"},             // ligature, one to three
    {"ŉ", "ʼN"},
    {"\u0390", "\u0399\u0308\u0301"}, // one letter to three code points
    {"ᾳ", "ΑΙ"},              // iota subscript
    {"ς σ", "Σ Σ"},
    {"ı i", "I I"},           // no Turkish rules in the root locale
    {"\u01F0", "J\u030C"},            // one letter to two code points
    {"й", "Й"},
    {"ꭰ", "Ꭰ"},               // Cherokee, U+AB70 to U+13A0
    {"😀", "😀"},
};

// Every case through the UTF-8 upper-casing.
inline void ExpectUpperCases()
{
    for (const auto &c : kUpperCases) {
        char dest[64];
        EXPECT_EQ(WLIBCUnicodeUtf8StrUpper(c.text, dest, sizeof dest), static_cast<int>(std::strlen(c.upper)))
            << c.text;
        EXPECT_STREQ(dest, c.upper) << c.text;
    }
}

} // namespace casecases
