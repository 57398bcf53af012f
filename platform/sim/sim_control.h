// The simulated appliance's own state, kept in the sandbox under /sim so that
// every process of a test (the updater and the tools it starts) sees it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The handler of a simulated request's function-try-block: when the
// simulation itself runs out of memory, the request fails as a system call
// does (errno ENOMEM and the call's failure value). The device build makes
// no allocation there, and a library routine that makes the request must
// not see an exception from its stand-in either.
#define CORV_SIM_FAIL_ON_EXCEPTION(failure)                                                              \
    catch (...)                                                                                          \
    {                                                                                                    \
        errno = ENOMEM;                                                                                  \
        return (failure);                                                                                \
    }

namespace corv::sim {

inline constexpr const char *kRoot = "/sim";
// Lines "KIND N ERRNO": the Nth request of KIND (counted from 1 across all
// processes of the sandbox; "*" for every one) fails with ERRNO; ERRNO 0
// makes it succeed where the stand-in would otherwise refuse; "kill" in
// place of ERRNO kills the requesting process with SIGKILL before the
// request is carried out.
inline constexpr const char *kFaultFile = "/sim/platform/faults";
inline constexpr const char *kKillAction = "kill";

// The virtual clock, "/sim/platform/clock": one line of two fixed-width
// decimal numbers, the real time (ns since the epoch) at which the clock
// started and the nanoseconds elapsed since. CLOCK_REALTIME reads their sum,
// CLOCK_MONOTONIC and CLOCK_BOOTTIME the elapsed part. Without the file, the
// first reading starts the clock at the real time of that moment.
inline constexpr const char *kClockFile = "/sim/platform/clock";
struct ClockState {
    int64_t startRealtimeNs;
    int64_t elapsedNs;
};
// Each returns nullopt/false where no clock can be kept (no "/sim": a program
// run outside the appliance sandbox), and the platform calls then fall back
// to the real clock.
std::optional<ClockState> ReadClock();
bool SetClock(const ClockState &state);
// Moves the clock on, as a wait of that length would; the state after.
std::optional<ClockState> AdvanceClock(int64_t nanos);

// "/sim/platform/<name>", the directory created when missing: where the
// simulated devices keep their own state (lock bits, request counts).
std::string StatePath(std::string_view name);

// Counts one request of the kind and returns the errno it must fail with,
// if a fault is planned for it.
std::optional<int> PlannedFault(std::string_view kind);

// The path behind an open descriptor ("/dev/mtd3").
std::string PathOfDescriptor(int fd);

// The watch log of an appliance file ("/sim/watch/tmp_update.progress" for
// "/tmp/update.progress"), see CORVPlatformFileWritten.
std::string WatchLogPath(std::string_view path);

// A small text file's content, without the trailing newline.
std::optional<std::string> ReadValue(const std::string &path);
bool WriteValue(const std::string &path, const std::string &value);

} // namespace corv::sim
