/*
 * Tests the per-thread error record read through WLIBCErrCodeGet, WLIBCErrFileGet and
 * WLIBCErrLineGet. It also tests the argument-check macros of corv_conventions.h, which fill that
 * record and log to syslog, and WLIBCErrorLogSet, which appends text to a log file. The record is
 * set by WLIBCErrSet or by a failing routine, and a later success leaves it as it was. For that
 * reason tests clear it with WLIBCErrSet(0, nullptr, 0) when they need a reading of their own
 * call.
 */
#include "appliance.h"
#include "corelib.h"
#include "corv_conventions.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(ErrorState, EmptyBeforeAnyFailure)
{
    // A fresh thread sees a zero-filled record.
    int code = -1;
    const char *file = "unset";
    int line = -1;
    std::thread([&] {
        code = WLIBCErrCodeGet();
        file = WLIBCErrFileGet();
        line = WLIBCErrLineGet();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
}

TEST(ErrorState, FailureSurvivesALaterSuccess)
{
    // The code set as ERR_OPEN is expected to read back as 0x0900. The successful log write that
    // follows must change none of the three fields.
    WLIBCErrSet(ERR_OPEN, "file_get_key_value.c", 42);
    ASSERT_EQ(WLIBCErrorLogSet("/tmp/ok.log", "fine"), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    EXPECT_STREQ(WLIBCErrFileGet(), "file_get_key_value.c");
    EXPECT_EQ(WLIBCErrLineGet(), 42);
}

TEST(ErrorState, EachThreadReadsItsOwnRecord)
{
    // Each thread sets its record, then yields so the other thread can set its own before the
    // read. A shared record would show the other thread's code or line.
    auto recordAndRead = [](int code, int line, int *seenCode, int *seenLine) {
        WLIBCErrSet(code, "thread.c", line);
        std::this_thread::yield();
        *seenCode = WLIBCErrCodeGet();
        *seenLine = WLIBCErrLineGet();
    };
    int codeA = 0, lineA = 0, codeB = 0, lineB = 0;
    std::thread a(recordAndRead, 0x0400, 1, &codeA, &lineA);
    std::thread b(recordAndRead, 0x2800, 2, &codeB, &lineB);
    a.join();
    b.join();
    EXPECT_EQ(codeA, 0x0400);
    EXPECT_EQ(lineA, 1);
    EXPECT_EQ(codeB, 0x2800);
    EXPECT_EQ(lineB, 2);
}

TEST(ErrorConventions, ArgumentCheckLogsTheConditionAndRecordsItsLine)
{
    const char *szFile = nullptr;
    int cbValue = -3;
    EXPECT_FALSE(CORV_ARG_NOT_NULL(szFile));
    // The macro records the line where it is expanded, the one above.
    const int pointerLine = __LINE__ - 1;
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    EXPECT_EQ(WLIBCErrLineGet(), pointerLine);
    // Only the base name of the source file is recorded.
    EXPECT_STREQ(WLIBCErrFileGet(), "error_state_test.cpp");
    EXPECT_FALSE(CORV_ARG_POSITIVE(cbValue));
    EXPECT_TRUE(CORV_ARG_POSITIVE(4));
    EXPECT_FALSE(CORV_ARG_CHECK(cbValue >= 0, cbValue));

    auto messages = appliance::SyslogMessages();
    ASSERT_EQ(messages.size(), 3u);
    // The condition is logged in expanded form, with the argument's value in brackets; a null
    // pointer shows as 0.
    EXPECT_EQ(messages[0], "error_state_test.cpp:" + std::to_string(pointerLine) +
                               " Invaild Argument (((void *)0) != szFile)=[0]\n");
    EXPECT_NE(messages[1].find(" Invaild Argument (0 < cbValue)=[-3]\n"), std::string::npos);
    EXPECT_NE(messages[2].find(" Invaild Argument (cbValue >= 0)=[-3]\n"), std::string::npos);
    EXPECT_STREQ(corv::PrintableFile(nullptr), "(null)");
}

using ErrorLog = appliance::ApplianceTest;

TEST_F(ErrorLog, CreatesAMissingFileThenAppends)
{
    ASSERT_EQ(WLIBCErrorLogSet("/var/log/corvupdate.log", "first"), 0);
    ASSERT_EQ(WLIBCErrorLogSet("/var/log/corvupdate.log", "second\n"), 0);
    // Each call appends its text plus a newline, even when the text already ends in one: "first" +
    // "\n", then "second\n" + "\n".
    EXPECT_EQ(appliance::ReadFile("/var/log/corvupdate.log"), "first\nsecond\n\n");
}

TEST_F(ErrorLog, RefusesBadArgumentsAndUnopenablePaths)
{
    struct Case {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {"/var/log/corvupdate.log", nullptr, 0x0D00},
        {nullptr, "text", 0x0D00},
        {"/no/such/dir/update.log", "text", 0x0900},
        {"/var/log", "text", 0x0900},
    };
    for (const auto &c : cases) {
        // Clears the record so each case reads the code that its own call left.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCErrorLogSet(c.path, c.text), -1) << (c.path ? c.path : "(null)");
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << (c.path ? c.path : "(null)");
        // For every case the failure is recorded under the log routine's own source file,
        // including the null-argument ones.
        EXPECT_STREQ(WLIBCErrFileGet(), "error_log_set.cpp");
    }
    // A missing parent directory is not created along the way.
    EXPECT_FALSE(appliance::Exists("/no/such/dir"));
}

} // namespace
