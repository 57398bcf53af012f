/*
 * Checks the platform layer's virtual clock. Sleeps advance a shared clock instead of waiting, and
 * every realtime and monotonic clock reads from it. The start can be set in UTC or in local time.
 * Bad requests fail with the errno the real calls give. Each test sets the start first, except the
 * one that checks how the clock starts itself on its first reading. Virtual time is compared with
 * appliance::ClockElapsed, and real time with steady_clock to show that no real wait happened.
 */
#include "appliance.h"
#include "corv_platform.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;

constexpr time_t kStart = 1700000000; // 2023-11-14 22:13:20 UTC

// Turns a platform clock reading into one duration so it compares directly with chrono values. A
// failing call is reported but still converts the zeroed timespec.
std::chrono::nanoseconds Read(clockid_t clock)
{
    struct timespec now {};
    EXPECT_EQ(CORVPlatformClockGettime(clock, &now), 0) << clock;
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

using VirtualClock = appliance::ApplianceTest;

TEST_F(VirtualClock, WaitsMoveTheClockOnAtOnce)
{
    appliance::SetClock(kStart);
    const auto realStart = RealClock::now();
    EXPECT_EQ(CORVPlatformSleep(5), 0u);
    EXPECT_EQ(CORVPlatformUsleep(250000), 0);
    const struct timespec request = {1, 500};
    EXPECT_EQ(CORVPlatformNanosleep(&request, nullptr), 0);
    // Anything under the 6.25 s asked for shows that no real time was waited.
    EXPECT_LT(RealClock::now() - realStart, 6s) << "6.25 s waited on the virtual clock only";

    // The three sleeps add up to 5 s + 0.25 s + 1.0000005 s. The wall clock therefore shows kStart
    // + 6 in whole seconds, with the fraction visible only in the nanosecond readings.
    const auto waited = 5s + 250ms + 1s + 500ns;
    EXPECT_EQ(appliance::ClockElapsed(), waited);
    time_t now = 0;
    EXPECT_EQ(CORVPlatformTime(&now), kStart + 6);
    EXPECT_EQ(now, kStart + 6);
    // Realtime clocks read the set start plus elapsed time, while monotonic clocks read elapsed
    // time alone, so setting the clock puts them at zero.
    for (clockid_t clock : {CLOCK_REALTIME, CLOCK_REALTIME_COARSE, CLOCK_TAI}) {
        EXPECT_EQ(Read(clock), std::chrono::seconds(kStart) + waited) << clock;
    }
    for (clockid_t clock : {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME}) {
        EXPECT_EQ(Read(clock), waited) << clock;
    }

    appliance::AdvanceClock(1h);
    // One hour is 3600 s, on top of the 6 s already waited.
    EXPECT_EQ(CORVPlatformTime(nullptr), kStart + 3606);
}

TEST_F(VirtualClock, EveryProcessOfTheApplianceSharesIt)
{
    appliance::SetClock(kStart);
    EXPECT_EQ(CORVPlatformSleep(10), 0u);
    // The child's 30 s reach the parent's view, so the total is 10 + 30 = 40 s. That shows the
    // clock is shared across processes and not kept in per-process memory.
    pid_t child = fork();
    if (child == 0) {
        // The child sees what the parent waited, and the parent what it waits.
        const bool sawParent = CORVPlatformTime(nullptr) == kStart + 10;
        CORVPlatformSleep(30);
        _exit(sawParent ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(appliance::ClockElapsed(), 40s);
    EXPECT_EQ(CORVPlatformTime(nullptr), kStart + 40);
}

TEST_F(VirtualClock, LongPollingLoopRunsInMilliseconds)
{
    appliance::SetClock(kStart);
    // With one-second sleeps the loop must run exactly 1202 times before the polled time reaches
    // the deadline.
    const time_t deadline = CORVPlatformTime(nullptr) + 1202;
    const auto realStart = RealClock::now();
    int rounds = 0;
    while (CORVPlatformTime(nullptr) < deadline) {
        CORVPlatformSleep(1);
        ++rounds;
    }
    const auto took = RealClock::now() - realStart;
    EXPECT_EQ(rounds, 1202);
    EXPECT_EQ(appliance::ClockElapsed(), 1202s);
    // A real wait would take 20 minutes; the bound leaves room for a loaded
    // machine and the emulator.
    EXPECT_LT(took, 60s) << "about 20 minutes of waiting";
}

TEST_F(VirtualClock, LocalTimeFollowsTheSetStart)
{
    // Central European time, whose summer time starts at 02:00 on 2024-03-31.
    appliance::SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    appliance::SetClockLocal("2024-03-31 01:59:58");
    // 01:59:58 in CET, one hour ahead of UTC, is 00:59:58 UTC, which is this second count.
    EXPECT_EQ(CORVPlatformTime(nullptr), 1711846798);
    CORVPlatformSleep(3);
    const time_t now = CORVPlatformTime(nullptr);
    struct tm local {};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    // Three seconds after 01:59:58 crosses 02:00, where summer time jumps the clock to 03:00, so
    // the local time reads 03:00:01.
    EXPECT_STREQ(text, "2024-03-31 03:00:01 CEST");
    // Only the YYYY-MM-DD HH:MM:SS form is accepted, and anything else throws.
    EXPECT_THROW(appliance::SetClockLocal("31.03.2024 02:00"), std::invalid_argument);
}

TEST_F(VirtualClock, StartsAtTheRealTimeOfItsFirstReading)
{
    // There is no record file yet, so the first reading must create it.
    ASSERT_FALSE(appliance::Exists("/sim/platform/clock"));
    const time_t real = time(nullptr);
    const time_t first = CORVPlatformTime(nullptr);
    // The five-second allowance covers the gap between the real reading and the virtual one.
    EXPECT_GE(first, real);
    EXPECT_LE(first, real + 5);
    EXPECT_TRUE(appliance::Exists("/sim/platform/clock"));
    EXPECT_EQ(appliance::ClockElapsed(), 0ns);
    EXPECT_EQ(Read(CLOCK_MONOTONIC), 0ns);

    // A record nobody can read starts it afresh rather than failing.
    appliance::WriteFile("/sim/platform/clock", "garbage\n");
    EXPECT_GE(CORVPlatformTime(nullptr), first);
    EXPECT_EQ(appliance::ClockElapsed(), 0ns);
}

TEST_F(VirtualClock, BadRequestsFailAsTheRealCallsDo)
{
    appliance::SetClock(kStart);
    const struct timespec negative = {-1, 0};
    const struct timespec tooManyNanos = {0, 1000000000};
    struct timespec now {};
    struct Case {
        const char *what;
        std::function<int()> call;
        int err;
    } cases[] = {
        {"no request", [] { return CORVPlatformNanosleep(nullptr, nullptr); }, EFAULT},
        {"negative", [&] { return CORVPlatformNanosleep(&negative, nullptr); }, EINVAL},
        {"nanoseconds out of range", [&] { return CORVPlatformNanosleep(&tooManyNanos, nullptr); }, EINVAL},
        {"no such clock", [&] { return CORVPlatformClockGettime(static_cast<clockid_t>(99), &now); }, EINVAL},
        {"nowhere to put it", [] { return CORVPlatformClockGettime(CLOCK_MONOTONIC, nullptr); }, EFAULT},
    };
    for (const auto &c : cases) {
        // errno is cleared before each call so that a value left by an earlier case cannot pass
        // for this one's.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    EXPECT_EQ(appliance::ClockElapsed(), 0ns) << "a refused wait waits nothing";
    // CPU-time clocks are not virtualised and still answer normally.
    EXPECT_EQ(CORVPlatformClockGettime(CLOCK_PROCESS_CPUTIME_ID, &now), 0) << "CPU time is the process's own";
}

TEST_F(VirtualClock, RetryPauseAlsoLetsRealTimePass)
{
    appliance::SetClock(kStart);
    const auto realStart = RealClock::now();
    // 100 pauses of 50 ms each add up to 5 s on the virtual clock.
    for (int i = 0; i < 100; ++i) {
        CORVPlatformRetryPause(50000);
    }
    const auto took = RealClock::now() - realStart;
    EXPECT_EQ(appliance::ClockElapsed(), 5s);
    EXPECT_GE(took, 100ms) << "a millisecond of real time per try, for the holder to get on";
    // The lower bound shows some real time passed on each pause, and the upper bound shows it was
    // far less than the 5 s asked for.
    EXPECT_LT(took, 4s);
}

} // namespace
