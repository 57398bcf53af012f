/*
 * Checks the fixed-column text of HA messages. An eight-column word comes first. Requests then
 * carry the pid right-aligned in columns 9 to 16 and the argument after it, while other words take
 * their argument at column 9. A file form prefixes the path instead. Formatters return the length
 * written or -1, and HAMessageParseRequest reads a request back only up to column 512.
 */
#include "appliance.h"
#include "corelib.h"
#include "halib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 34 is 8 word columns, 8 pid columns and the 18-character path.
TEST(Message, RequestsCarryThePidInColumns9To16)
{
    char text[512];
    ASSERT_EQ(HAMessageFormatRequest(text, sizeof text, HA_MSG_CHECK_REQUEST, 4711, "/volume1/patch.pat"),
              34);
    EXPECT_STREQ(text, "P_CHKREQ    4711/volume1/patch.pat");
    EXPECT_EQ(std::string(text).substr(8, 8), "    4711");

    char word[9];
    pid_t pid = 0;
    char argument[512];
    ASSERT_EQ(HAMessageParseRequest(text, word, &pid, argument, sizeof argument), 0);
    EXPECT_STREQ(word, "P_CHKREQ");
    EXPECT_EQ(pid, 4711);
    EXPECT_STREQ(argument, "/volume1/patch.pat");

    // The web-API request as the kernel-setting synchronisation sends it.
    ASSERT_GT(HAMessageFormatRequest(text, sizeof text, HA_MSG_API_REQUEST, 12,
                                     "--exec api=CORV.Core.Hardware.SpectreMeltdown method=set version=1 "
                                     "enable_spectre_meltdown_mitigation=true"),
              0);
    // "API_REQ" plus a blank fills the word columns, "      12" the pid columns, and the argument
    // starts at column 17.
    EXPECT_EQ(std::string(text).substr(0, 23), "API_REQ       12--exec ");
}

// Words are passed already padded to eight columns. UNBIND with "nodeB" gives 8 + 5 = 13, a null
// or empty argument gives 8, and the file form gives 7 prefix characters plus the 26-character
// path, 33.
TEST(Message, WordsWithoutAnswerTakeTheArgumentAtColumn9)
{
    char text[HA_MSG_UNBIND_SIZE];
    EXPECT_EQ(HAMessageFormat(text, sizeof text, HA_MSG_UNBIND, "nodeB"), 13);
    EXPECT_STREQ(text, "UNBIND  nodeB");
    EXPECT_EQ(HAMessageFormat(text, sizeof text, HA_MSG_START, nullptr), 8);
    EXPECT_STREQ(text, "START   ");
    EXPECT_EQ(HAMessageFormat(text, sizeof text, HA_MSG_PRE_UPGRADE, ""), 8);
    EXPECT_STREQ(text, "UPDT_PRE");
    EXPECT_EQ(HAMessageFormatFile(text, sizeof text, "/tmp/ha/.ha.patch.check.77"), 33);
    EXPECT_STREQ(text, "-fIlE-:/tmp/ha/.ha.patch.check.77");
}

// Every call runs while the table is built. The error code, cleared first, is then read once after
// all of them.
TEST(Message, RefusedTexts)
{
    char text[512];
    struct Case {
        const char *name;
        int result;
    };
    WLIBCErrSet(0, nullptr, 0);
    const std::string tooLong(600, 'x');
    const Case cases[] = {
        {"word without its blanks", HAMessageFormat(text, sizeof text, "START", nullptr)},
        {"word too long", HAMessageFormat(text, sizeof text, "UNBIND  x", nullptr)},
        {"null word", HAMessageFormatRequest(text, sizeof text, nullptr, 1, "")},
        {"negative pid", HAMessageFormatRequest(text, sizeof text, HA_MSG_API_REQUEST, -1, "")},
        {"text does not fit", HAMessageFormatRequest(text, sizeof text, HA_MSG_API_REQUEST, 1, tooLong.c_str())},
        {"file form does not fit", HAMessageFormatFile(text, 8, "/tmp/x")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, -1) << c.name;
    }
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

// The message is 616 characters, and only its first 512 columns are read, so the argument is cut
// to 496 characters.
TEST(Message, ReceiversReadUpToColumn512)
{
    const std::string argument(600, 'a');
    const std::string message = std::string("P_CHKREQ") + "     123" + argument;
    char word[9];
    pid_t pid = 0;
    char received[1024];
    ASSERT_EQ(HAMessageParseRequest(message.c_str(), word, &pid, received, sizeof received), 0);
    EXPECT_EQ(pid, 123);
    EXPECT_EQ(std::string(received), argument.substr(0, 512 - 16));

    // The cut argument must still fit the caller's buffer.
    char small[496];
    // The 496 characters plus a NUL need 497 bytes: 496 is refused, 497 accepted.
    EXPECT_EQ(HAMessageParseRequest(message.c_str(), word, &pid, small, sizeof small), -1);
    char exact[497];
    EXPECT_EQ(HAMessageParseRequest(message.c_str(), word, &pid, exact, sizeof exact), 0);
}

// Columns 9 to 16 must hold one unsigned number, with blanks only before or after it.
TEST(Message, PidColumnsMustHoldANumber)
{
    char word[9];
    pid_t pid = 0;
    char argument[64];
    const char *bad[] = {
        "P_CHKREQ",                // no pid columns
        "P_CHKREQ    47",          // pid columns cut short
        "P_CHKREQ        /patch",  // blanks only
        "P_CHKREQ   47 11/patch",  // two numbers
        "P_CHKREQ    -471/patch",  // a sign
    };
    for (const char *message : bad) {
        EXPECT_EQ(HAMessageParseRequest(message, word, &pid, argument, sizeof argument), -1) << message;
    }
    // Left-aligned digits with trailing blanks still read.
    EXPECT_EQ(HAMessageParseRequest("P_CHKREQ4711    /patch", word, &pid, argument, sizeof argument), 0);
    EXPECT_EQ(pid, 4711);
    EXPECT_STREQ(argument, "/patch");
}

} // namespace
