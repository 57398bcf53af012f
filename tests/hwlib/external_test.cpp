// The board's microcontroller through the platform driver: control codes and
// the automatic power-on schedule, converted from local time to UTC.
#include "appliance.h"
#include "appliance_system.h"
#include "hwlib.h"
#include "simulated_appliance.h"
#include "simulated_board.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using appliance::ControlRequests;
using appliance::ScheduleRequests;

// Each test starts with the platform driver laid out. CORVExternal calls reach the simulated
// driver, and the tests read what it received through ControlRequests and ScheduleRequests.
class MicrocontrollerTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        // SerialMicrocontrollerTest writes its board configuration before this same call, so the
        // library takes the serial path on those boards.
        appliance::LayOutPlatformDriver();
    }

    // Schedule builds a record with every byte zeroed, then appends the entries in order, raising
    // count by one for each.
    static AUTO_POWERON_SCHEDULE Schedule(int enabled, std::initializer_list<AUTO_POWERON_ENTRY> entries)
    {
        AUTO_POWERON_SCHEDULE schedule;
        // Zeroing matters. DisabledScheduleGoesAsItIs compares whole records with memcmp, and
        // ScheduleGoesToTheDriverInUtc expects every entry past count to stay zero.
        memset(&schedule, 0, sizeof schedule);
        schedule.enabled = enabled;
        for (const auto &entry : entries) {
            schedule.entries[schedule.count++] = entry;
        }
        return schedule;
    }
};

TEST_F(MicrocontrollerTest, ControlCodeThroughTheDriver)
{
    // The three requests are a short text with type 3, a 300-character text with type 101, and no
    // text with type 8.
    ASSERT_EQ(CORVExternalHWExternalControl(0x5301, 5, "hello", 3), 0);
    std::string long_text(300, 'x');
    ASSERT_EQ(CORVExternalHWExternalControl(0x0905, 200, long_text.c_str(), 101), 0);
    ASSERT_EQ(CORVExternalHWExternalControl(0x5700, 0, nullptr, 8), 0);
    auto records = ControlRequests();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, 0x5301);
    EXPECT_EQ(records[0].length, 5);
    EXPECT_STREQ(records[0].text, "hello");
    EXPECT_EQ(records[1].code, 0x0905);
    EXPECT_EQ(records[1].length, 200);
    // The text field keeps at most 127 characters, but the length field still holds the 200 that
    // was passed. So length and text can disagree.
    EXPECT_EQ(std::string(records[1].text), std::string(127, 'x')) << "127 characters and the NUL";
    // Length 0 with a null text gives an empty text in the record.
    EXPECT_EQ(records[2].length, 0);
    EXPECT_EQ(records[2].text[0], '\0');
}

// A text shorter than the length given is copied up to its NUL, never
// beyond it.
TEST_F(MicrocontrollerTest, TextIsCopiedNoFurtherThanItsEnd)
{
    // The buffer holds exactly 3 bytes. A copy that ran for the full length of 100 would read past
    // it, so the copy has to stop at the NUL.
    auto text = std::make_unique<char[]>(3);
    memcpy(text.get(), "ab", 3);
    ASSERT_EQ(CORVExternalHWExternalControl(0x4002, 100, text.get(), 1), 0);
    auto records = ControlRequests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].length, 100);
    EXPECT_STREQ(records[0].text, "ab");
    // Every byte after the copied text stays zero up to the end of the field.
    for (size_t i = 2; i < sizeof records[0].text; ++i) {
        EXPECT_EQ(records[0].text[i], '\0') << i;
    }
}

// Every case returns -1 and records nothing. Types 0, 9, 100 and 105 fail the type check. A
// positive length with a null text, or a negative length, is refused even with an accepted type.
TEST_F(MicrocontrollerTest, RefusedRequestsSendNothing)
{
    struct Case {
        const char *what;
        int length;
        const char *text;
        int type;
    } cases[] = {
        {"type 0", 0, nullptr, 0},         {"type 9", 0, nullptr, 9},     {"type 100", 0, nullptr, 100},
        {"type 105", 0, nullptr, 105},     {"a length without text", 3, nullptr, 1},
        {"a negative length", -1, "x", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVExternalHWExternalControl(0x5400, c.length, c.text, c.type), -1) << c.what;
    }
    EXPECT_TRUE(ControlRequests().empty());
    // A failed type check is logged with its type. The success trace is absent until the debug
    // file below exists.
    EXPECT_TRUE(appliance::SyslogHas("CheckControlType failed, type=9"));
    EXPECT_FALSE(appliance::SyslogHas("CheckControlType, type="));

    // The file's presence alone turns on the trace, even when it is empty, and type 104 then
    // passes with its trace line.
    appliance::WriteFile("/tmp/hwexternalctl_dbg", "");
    EXPECT_EQ(CORVExternalHWExternalControl(0x5400, 0, nullptr, 104), 0);
    EXPECT_TRUE(appliance::SyslogHas("CheckControlType, type=104"));

    // The planned fault makes the driver call fail. Removing /dev/corvbios makes opening the
    // driver fail. Neither request is recorded, so only the type 104 request is left.
    appliance::PlanFaults("BIOS_CONTROL 1 5");
    EXPECT_EQ(CORVExternalHWExternalControl(0x5400, 0, nullptr, 2), -1);
    appliance::Remove("/dev/corvbios");
    EXPECT_EQ(CORVExternalHWExternalControl(0x5400, 0, nullptr, 2), -1);
    EXPECT_EQ(ControlRequests().size(), 1u);
}

// Each case pairs a local entry with the UTC entry the driver must get under a POSIX TZ string.
// Weekdays are bits with 0x01 for Sunday and 0x40 for Saturday. A move back a day shifts bits
// down, so 0x01 wraps to 0x40, and a move forward shifts bits up, so 0x40 wraps to 0x01. For
// example, with IST-5:30, 00:15 Sunday is 18:45 on Saturday the day before. A mask of 0x7F keeps
// all seven days.
TEST_F(MicrocontrollerTest, ScheduleGoesToTheDriverInUtc)
{
    struct Case {
        const char *tz;
        AUTO_POWERON_ENTRY local;
        AUTO_POWERON_ENTRY utc;
    } cases[] = {
        {"UTC0", {30, 7, 0x02}, {30, 7, 0x02}},
        // Eight hours east: the previous day.
        {"CST-8", {30, 7, 0x02}, {30, 23, 0x01}},
        {"CST-8", {30, 7, 0x01}, {30, 23, 0x40}},
        // Five hours west: the next day, Saturday to Sunday.
        {"EST5", {10, 22, 0x40}, {10, 3, 0x01}},
        {"EST5", {10, 18, 0x40}, {10, 23, 0x40}},
        // Half-hour zones move the minutes across the hour.
        {"IST-5:30", {15, 0, 0x01}, {45, 18, 0x40}},
        {"NPT-5:45", {50, 12, 0x08}, {5, 7, 0x08}},
        {"NST3:30", {45, 22, 0x04}, {15, 2, 0x08}},
        {"CST-8", {0, 3, 0x7F}, {0, 19, 0x7F}},
        {"EST5", {0, 21, 0x7F}, {0, 2, 0x7F}},
    };
    for (const auto &c : cases) {
        appliance::SetTimeZone(c.tz);
        // The second entry has no weekdays and must keep a zero mask after conversion.
        AUTO_POWERON_SCHEDULE schedule = Schedule(1, {c.local, {0, 12, 0}});
        ASSERT_EQ(CORVExternalAutoPowerOnHWSet(&schedule), 0) << c.tz;
        auto sent = ScheduleRequests();
        ASSERT_FALSE(sent.empty());
        // Requests pile up across cases, so only the last one belongs to this case.
        const AUTO_POWERON_SCHEDULE &record = sent.back();
        EXPECT_EQ(record.count, 2) << c.tz;
        EXPECT_EQ(record.enabled, 1) << c.tz;
        EXPECT_EQ(record.entries[0].minute, c.utc.minute) << c.tz;
        EXPECT_EQ(record.entries[0].hour, c.utc.hour) << c.tz;
        EXPECT_EQ(record.entries[0].weekdays, c.utc.weekdays) << c.tz;
        EXPECT_EQ(record.entries[1].weekdays, 0) << c.tz;
        for (int i = 2; i < AUTO_POWERON_MAX_ENTRIES; ++i) {
            EXPECT_EQ(record.entries[i].hour + record.entries[i].minute + record.entries[i].weekdays, 0) << i;
        }
        // The conversion works on the driver's copy, so the caller's record is left as it was.
        EXPECT_EQ(schedule.entries[0].hour, c.local.hour) << "the caller's schedule stays in local time";
    }
    // Each enabled set that succeeds also sends control code 0x5700 with length 0, which gives one
    // per case.
    auto controls = ControlRequests();
    ASSERT_EQ(controls.size(), std::size(cases));
    for (const auto &control : controls) {
        EXPECT_EQ(control.code, 0x5700);
        EXPECT_EQ(control.length, 0);
    }
}

// Under daylight saving time the zone is an hour further east.
TEST_F(MicrocontrollerTest, ScheduleFollowsDaylightSavingTime)
{
    // This zone is UTC+1 in winter and UTC+2 under summer time. So 07:30 local becomes 06:30 in
    // January and 05:30 in July. The offset comes from the simulated current date, not from the
    // entry.
    appliance::SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char *now;
        AUTO_POWERON_ENTRY utc;
    } cases[] = {
        {"2026-01-15 12:00:00", {30, 6, 0x02}},
        {"2026-07-01 12:00:00", {30, 5, 0x02}},
    };
    for (const auto &c : cases) {
        appliance::SetClockLocal(c.now);
        AUTO_POWERON_SCHEDULE schedule = Schedule(1, {{30, 7, 0x02}});
        ASSERT_EQ(CORVExternalAutoPowerOnHWSet(&schedule), 0) << c.now;
        const AUTO_POWERON_ENTRY sent = ScheduleRequests().back().entries[0];
        EXPECT_EQ(sent.minute, c.utc.minute) << c.now;
        EXPECT_EQ(sent.hour, c.utc.hour) << c.now;
        EXPECT_EQ(sent.weekdays, c.utc.weekdays) << c.now;
    }
}

// A disabled schedule reaches the driver byte for byte, even under CST-8. That includes entry 50
// past count. The control code sent afterwards is 0x5701 instead of 0x5700.
TEST_F(MicrocontrollerTest, DisabledScheduleGoesAsItIs)
{
    appliance::SetTimeZone("CST-8");
    AUTO_POWERON_SCHEDULE schedule = Schedule(0, {{30, 7, 0x02}});
    schedule.entries[50] = {99, 99, 0xFF}; // whatever the caller left there
    ASSERT_EQ(CORVExternalAutoPowerOnHWSet(&schedule), 0);
    auto sent = ScheduleRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(memcmp(&sent[0], &schedule, sizeof schedule), 0);
    auto controls = ControlRequests();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].code, 0x5701);
}

// Times outside a day, or more entries than the record holds, are refused
// before anything reaches the driver.
TEST_F(MicrocontrollerTest, ImpossibleSchedulesAreRefused)
{
    struct Case {
        const char *what;
        AUTO_POWERON_SCHEDULE schedule;
    } cases[] = {
        {"hour 24", Schedule(1, {{0, 12, 1}, {0, 24, 1}})},
        {"minute 60", Schedule(1, {{60, 12, 1}})},
        {"hour 255", Schedule(1, {{0, 255, 0x7F}})},
        {"101 entries", Schedule(1, {})},
        {"a negative count", Schedule(1, {})},
    };
    // The counts are set after building, because Schedule takes count from the list it is given.
    cases[3].schedule.count = 101;
    cases[4].schedule.count = -1;
    for (auto &c : cases) {
        EXPECT_EQ(CORVExternalAutoPowerOnHWSet(&c.schedule), -1) << c.what;
        // Each refusal also sets the library error code.
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT) << c.what;
    }
    // A null schedule is refused too. No refused call sends a schedule or a control code.
    EXPECT_EQ(CORVExternalAutoPowerOnHWSet(nullptr), -1);
    EXPECT_TRUE(ScheduleRequests().empty());
    EXPECT_TRUE(ControlRequests().empty());

    AUTO_POWERON_SCHEDULE full = Schedule(1, {});
    // The limit is inclusive: a full record of 100 entries, each at 23:59 on all seven days, is
    // accepted.
    full.count = AUTO_POWERON_MAX_ENTRIES;
    for (int i = 0; i < full.count; ++i) {
        full.entries[i] = {59, 23, 0x7F};
    }
    EXPECT_EQ(CORVExternalAutoPowerOnHWSet(&full), 0) << "100 entries fit";
}

TEST_F(MicrocontrollerTest, RefusedScheduleIsNotAnnounced)
{
    AUTO_POWERON_SCHEDULE schedule = Schedule(1, {{0, 12, 1}});
    // When the driver refuses the schedule, the 0x5700 control code is not sent. Without the
    // device node the call fails before anything is recorded.
    appliance::PlanFaults("BIOS_SCHEDULE 1 22");
    EXPECT_EQ(CORVExternalAutoPowerOnHWSet(&schedule), -1);
    EXPECT_TRUE(ControlRequests().empty());
    appliance::Remove("/dev/corvbios");
    EXPECT_EQ(CORVExternalAutoPowerOnHWSet(&schedule), -1);
    EXPECT_TRUE(ScheduleRequests().empty());
}

// Boards that reach the microcontroller over the serial line send one to
// three characters per code, nothing of the text.
class SerialMicrocontrollerTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        // The flag is written to the defaults configuration before the driver is laid, so the
        // library sends control codes over /dev/ttyS1.
        appliance::WriteFile("/etc.defaults/corvinfo.conf", "supportuart2=\"yes\"\n");
        appliance::LayOutPlatformDriver();
    }
};

TEST_F(SerialMicrocontrollerTest, CodesAsCharacters)
{
    appliance::AddSerialLine("/dev/ttyS1");
    struct Case {
        int code;
        std::string bytes;
    } cases[] = {
        {0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"},   {0x5101, "\x40"}, {0x5102, "A"},
        {0x5200, "8"},   {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"},    {0x5204, "9"},
        {0x5205, "LA1"}, {0x5206, "LA2"}, {0x5207, "LA3"}, {0x5400, "1"},    {0x5500, "q"},
        {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"},   {0x5800, "u"},    {0x5801, "t"},
        // Others by their high byte.
        {0x0800, "8"},   {0x10FF, "8"},   {0x0905, ";"},   {0x1100, ";"},
        {0x0A00, std::string(1, '\0')}, {0x5208, std::string(1, '\0')},
    };
    for (const auto &c : cases) {
        // On this path, the length, the text and type 5 have no effect on what is sent. Codes
        // outside the table, such as 0x0A00 and 0x5208, send a single NUL byte and still return 0.
        ASSERT_EQ(CORVExternalHWExternalControl(c.code, 4, "text", 5), 0) << std::hex << c.code;
        EXPECT_EQ(appliance::ReadSerialLine("/dev/ttyS1", c.bytes.size()), c.bytes) << std::hex << c.code;
    }
    EXPECT_TRUE(ControlRequests().empty()) << "the driver gets nothing on these boards";

    // The line is set up as the microcontroller speaks: 9600 baud, 8N1, raw.
    int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
    // The settings are read back after the library has configured the line for the calls above.
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
}

// The microcontroller needs a pause before two of the codes.
TEST_F(SerialMicrocontrollerTest, PausesBeforeTheirCodes)
{
    using std::chrono::microseconds;
    appliance::AddSerialLine("/dev/ttyS1");
    struct Case {
        int code;
        const char *bytes;
        microseconds pause;
    } cases[] = {{0x5301, "3", microseconds(1200000)}, {0x5302, "2", microseconds(600000)}, {0x5400, "1", microseconds(0)}};
    for (const auto &c : cases) {
        const auto before = appliance::ClockElapsed();
        ASSERT_EQ(CORVExternalHWExternalControl(c.code, 0, nullptr, 1), 0);
        EXPECT_EQ(appliance::ClockElapsed() - before, c.pause) << std::hex << c.code;
        EXPECT_EQ(appliance::ReadSerialLine("/dev/ttyS1", 1), c.bytes) << std::hex << c.code;
    }
}

TEST_F(SerialMicrocontrollerTest, MissingLineIsReported)
{
    // No serial line was added, so opening it fails with errno 2, and the log shows the error
    // number and its text.
    EXPECT_EQ(CORVExternalHWExternalControl(0x5400, 0, nullptr, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("open uart2 error, error=(2)No such file or directory"));
}

} // namespace
