#include "appliance.h"
#include "shell_command.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Whatever the bytes, the quoted word reaches the program as one argument
// with exactly those bytes.
TEST(ShellQuote, EveryWordArrivesUnchanged)
{
    const std::string words[] = {
        "/volume1/@tmp/patch", "", "with blank", "it's", "'", "$(touch /tmp/pwned)", "`id`", "a\"b", "back\\slash",
        "new\nline", "*", "-rf",
    };
    for (const auto &word : words) {
        auto result = appliance::RunCommand("printf '%s' " + corv::ShellQuote(word));
        EXPECT_EQ(result.status, 0) << word;
        EXPECT_EQ(result.output, word);
    }
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
    EXPECT_EQ(corv::ShellQuote("it's"), "'it'\\''s'");
}

TEST(FormatWhole, RefusesTextThatDoesNotFit)
{
    char buf[17];  // "/bin/rm -rf /a/b" and its NUL
    EXPECT_TRUE(corv::FormatWhole(buf, sizeof buf, "/bin/rm -rf %s", "/a/b"));
    EXPECT_STREQ(buf, "/bin/rm -rf /a/b");
    EXPECT_FALSE(corv::FormatWhole(buf, sizeof buf, "/bin/rm -rf %s", "/a/bc"));
    EXPECT_STREQ(buf, "") << "a cut command is never left behind";
    EXPECT_FALSE(corv::FormatWhole(nullptr, 0, "x"));
}

} // namespace
