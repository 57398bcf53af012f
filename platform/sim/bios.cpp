// The board's platform driver as the tests' appliance has it: its state
// lives under "/sim/corvbios/". "eunit" holds the value of the expansion-unit
// query (a board without it answers ENOTTY, as a driver that lacks the
// request); every schedule and control record the driver receives is appended,
// byte for byte, to "schedule" and "control"; the board clock reads the
// platform clock's local time.
#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kStateDir = "/sim/corvbios";

std::string StateFile(const char *name)
{
    mkdir(kStateDir, 0755);
    return std::string(kStateDir) + "/" + name;
}

int Fail(int err)
{
    errno = err;
    return -1;
}

int AppendRecord(const char *name, const void *record, size_t size)
{
    int fd = open(StateFile(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Fail(EIO);
    }
    ssize_t done = write(fd, record, size);
    close(fd);
    return done == static_cast<ssize_t>(size) ? 0 : Fail(EIO);
}

int EunitSupport(void *arg)
{
    auto value = corv::sim::ReadValue(StateFile("eunit"));
    if (!value) {
        return Fail(ENOTTY);
    }
    auto answer = static_cast<uint32_t>(strtoul(value->c_str(), nullptr, 0));
    memcpy(arg, &answer, sizeof answer);
    return 0;
}

int CurrentTime(void *arg)
{
    time_t now = CORVPlatformTime(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return Fail(EIO);
    }
    CORV_BIOS_TIME clock{};
    clock.seconds = static_cast<uint8_t>(local.tm_sec);
    clock.minutes = static_cast<uint8_t>(local.tm_min);
    clock.hours = static_cast<uint8_t>(local.tm_hour);
    memcpy(arg, &clock, sizeof clock);
    return 0;
}

std::optional<const char *> FaultKind(unsigned long request)
{
    switch (request) {
    case CORV_BIOS_REQ_EUNIT_SUPPORT:
        return "BIOS_EUNIT";
    case CORV_BIOS_REQ_POWERON_SCHEDULE:
        return "BIOS_SCHEDULE";
    case CORV_BIOS_REQ_EXTERNAL_CONTROL:
        return "BIOS_CONTROL";
    case CORV_BIOS_REQ_CURRENT_TIME:
        return "BIOS_CLOCK";
    default:
        return std::nullopt;
    }
}

} // namespace

int CORVPlatformBiosIoctl(int fd, unsigned long request, void *arg)
try {
    if (corv::sim::PathOfDescriptor(fd) != CORV_BIOS_DEVICE) {
        return Fail(fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY);
    }
    auto kind = FaultKind(request);
    if (!kind) {
        return Fail(ENOTTY);
    }
    if (arg == nullptr) {
        return Fail(EFAULT);
    }
    if (auto err = corv::sim::PlannedFault(*kind); err && *err != 0) {
        return Fail(*err);
    }
    switch (request) {
    case CORV_BIOS_REQ_EUNIT_SUPPORT:
        return EunitSupport(arg);
    case CORV_BIOS_REQ_POWERON_SCHEDULE:
        return AppendRecord("schedule", arg, sizeof(AUTO_POWERON_SCHEDULE));
    case CORV_BIOS_REQ_EXTERNAL_CONTROL:
        return AppendRecord("control", arg, sizeof(EXTERNAL_CONTROL));
    default:
        return CurrentTime(arg);
    }
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
