// The simulated appliance's clock: one virtual clock for every process of the
// sandbox, kept in a locked file, so that the updater, the tools it starts and
// the test all see one time. A wait advances it at once instead of passing
// real time; nothing else moves it. A program run where no sandbox state can
// be kept (no "/sim") gets the real calls.
#include "corv_platform.h"
#include "sim_control.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv::sim {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMicro = 1000;
// Fixed width, so that a rewrite in place never leaves a longer old tail.
constexpr const char *kClockFormat = "%020lld %020lld\n";
constexpr size_t kClockRecordSize = 42;
// A retry that waits for another process keeps this much real time per try
// at most, so that the holder (a real process) moves on meanwhile.
constexpr useconds_t kRetryRealPauseMicros = 1000;

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

int64_t SaturatingNanos(int64_t count, int64_t nanosPerUnit)
{
    int64_t nanos;
    return __builtin_mul_overflow(count, nanosPerUnit, &nanos) ? INT64_MAX : nanos;
}

int64_t RealNowNanos()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return SaturatingAdd(SaturatingNanos(now.tv_sec, kNanosPerSecond), now.tv_nsec);
}

struct timespec ToTimespec(int64_t nanos)
{
    int64_t seconds = nanos / kNanosPerSecond;
    int64_t rest = nanos % kNanosPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kNanosPerSecond;
    }
    struct timespec result {};
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>(rest);
    return result;
}

// The clock file, held exclusively for one read-modify-write step. An
// absent or unreadable record starts the clock at the real time of now.
class LockedClock {
public:
    LockedClock()
    {
        const int savedErrno = errno;
        std::string path = StatePath("clock");
        fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd_.valid() && flock(fd_.get(), LOCK_EX) != 0) {
            fd_.reset();
        }
        if (fd_.valid() && !Parse()) {
            // Every account of the appliance waits on the same clock.
            fchmod(fd_.get(), 0666);
            state_ = ClockState{RealNowNanos(), 0};
            Store();
        }
        errno = savedErrno;
    }

    bool valid() const { return fd_.valid(); }
    ClockState &state() { return state_; }

    void Store()
    {
        char record[kClockRecordSize + 1];
        snprintf(record, sizeof record, kClockFormat, static_cast<long long>(state_.startRealtimeNs),
                 static_cast<long long>(state_.elapsedNs));
        (void)!pwrite(fd_.get(), record, kClockRecordSize, 0);
    }

private:
    bool Parse()
    {
        char record[kClockRecordSize + 1] = {};
        if (pread(fd_.get(), record, kClockRecordSize, 0) != static_cast<ssize_t>(kClockRecordSize)) {
            return false;
        }
        char *end = nullptr;
        errno = 0;
        const long long start = strtoll(record, &end, 10);
        const long long elapsed = strtoll(end, &end, 10);
        if (errno != 0 || *end != '\n' || elapsed < 0) {
            return false;
        }
        state_ = ClockState{start, elapsed};
        return true;
    }

    corv::UniqueFd fd_;
    ClockState state_{};
};

// Moves the clock on by a wait's length, then gives the processor away, as a
// real wait would, so that other processes of the test run meanwhile.
bool Wait(int64_t nanos)
{
    if (!AdvanceClock(nanos)) {
        return false;
    }
    sched_yield();
    return true;
}

bool IsRealtimeClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_REALTIME_ALARM ||
           clock == CLOCK_TAI;
}

bool IsElapsedClock(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
           clock == CLOCK_BOOTTIME || clock == CLOCK_BOOTTIME_ALARM;
}

} // namespace

std::optional<ClockState> ReadClock()
{
    LockedClock clock;
    if (!clock.valid()) {
        return std::nullopt;
    }
    return clock.state();
}

bool SetClock(const ClockState &state)
{
    LockedClock clock;
    if (!clock.valid()) {
        return false;
    }
    clock.state() = state;
    clock.Store();
    return true;
}

std::optional<ClockState> AdvanceClock(int64_t nanos)
{
    LockedClock clock;
    if (!clock.valid()) {
        return std::nullopt;
    }
    clock.state().elapsedNs = SaturatingAdd(clock.state().elapsedNs, nanos);
    clock.Store();
    return clock.state();
}

} // namespace corv::sim

using corv::sim::kNanosPerMicro;
using corv::sim::kNanosPerSecond;

unsigned int CORVPlatformSleep(unsigned int seconds)
try {
    if (!corv::sim::Wait(corv::sim::SaturatingNanos(seconds, kNanosPerSecond))) {
        return sleep(seconds);
    }
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(seconds)

int CORVPlatformUsleep(useconds_t micros)
try {
    if (!corv::sim::Wait(corv::sim::SaturatingNanos(micros, kNanosPerMicro))) {
        return usleep(micros);
    }
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)

int CORVPlatformNanosleep(const struct timespec *request, struct timespec *remain)
try {
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= kNanosPerSecond) {
        errno = EINVAL;
        return -1;
    }
    const int64_t nanos =
        corv::sim::SaturatingAdd(corv::sim::SaturatingNanos(request->tv_sec, kNanosPerSecond), request->tv_nsec);
    if (!corv::sim::Wait(nanos)) {
        return nanosleep(request, remain);
    }
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)

int CORVPlatformRetryPause(useconds_t micros)
try {
    if (!corv::sim::AdvanceClock(corv::sim::SaturatingNanos(micros, kNanosPerMicro))) {
        return usleep(micros);
    }
    return usleep(micros < corv::sim::kRetryRealPauseMicros ? micros : corv::sim::kRetryRealPauseMicros);
} CORV_SIM_FAIL_ON_EXCEPTION(-1)

time_t CORVPlatformTime(time_t *now)
try {
    struct timespec reading {};
    if (CORVPlatformClockGettime(CLOCK_REALTIME, &reading) != 0) {
        return static_cast<time_t>(-1);
    }
    if (now != nullptr) {
        *now = reading.tv_sec;
    }
    return reading.tv_sec;
} CORV_SIM_FAIL_ON_EXCEPTION(static_cast<time_t>(-1))

int CORVPlatformClockGettime(clockid_t clock, struct timespec *now)
try {
    const bool realtime = corv::sim::IsRealtimeClock(clock);
    if (!realtime && !corv::sim::IsElapsedClock(clock)) {
        // CPU-time and unknown clocks: the kernel's answer, EINVAL included.
        return clock_gettime(clock, now);
    }
    if (now == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto state = corv::sim::ReadClock();
    if (!state) {
        return clock_gettime(clock, now);
    }
    *now = corv::sim::ToTimespec(realtime ? corv::sim::SaturatingAdd(state->startRealtimeNs, state->elapsedNs)
                                          : state->elapsedNs);
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
