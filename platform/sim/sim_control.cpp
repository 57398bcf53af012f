/*
 * Keeps the simulated devices' state in files under /sim, so that separate processes of one test
 * agree on it. PlannedFault is the main path. It reads the fault plan, and only when some line
 * names the request's kind does it advance that kind's counter through NextCount, which makes
 * processes take turns by holding an exclusive flock on a file under StatePath. The other helpers
 * map descriptors and appliance paths to names, and read or write one-line value files.
 */
#include "sim_control.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corv::sim {
namespace {

// Slashes and spaces become underscores, so the kind "a b/c" gives the single file name
// "count.a_b_c" rather than a subdirectory.
std::string CounterName(std::string_view kind)
{
    std::string name = "count.";
    for (char c : kind) {
        name += (c == '/' || c == ' ') ? '_' : c;
    }
    return StatePath(name);
}

// Counters are shared by every process of the test: the updater and the
// tools it starts count against one sequence.
long NextCount(std::string_view kind)
{
    corv::UniqueFd fd(open(CounterName(kind).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0 || flock(fd.get(), LOCK_EX) != 0) {
        return -1;
    }
    char buf[32] = {};
    ssize_t got = pread(fd.get(), buf, sizeof buf - 1, 0);
    // A new or empty file reads as 0, so the first request of a kind counts as 1.
    long count = (got > 0 ? strtol(buf, nullptr, 10) : 0) + 1;
    std::string text = std::to_string(count);
    // The lock is held across the read, the truncate and the write, so the increment is one step
    // for all processes; truncating first leaves exactly the new number in the file.
    if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), text.data(), text.size(), 0) < 0) {
        return -1;
    }
    return count;
}

} // namespace

std::string StatePath(std::string_view name)
{
    mkdir("/sim/platform", 0755);
    return "/sim/platform/" + std::string(name);
}

std::optional<int> PlannedFault(std::string_view kind)
{
    // Only kinds the plan names are counted: a request costs nothing more
    // than this look-up when no fault is planned for it.
    int savedErrno = errno;
    std::ifstream faults(kFaultFile);
    struct Planned {
        std::string when;
        std::string action;
    };
    std::vector<Planned> plans;
    std::string line;
    while (std::getline(faults, line)) {
        std::istringstream fields(line);
        std::string faultKind;
        Planned plan{};
        // A line needs all three fields; shorter lines and lines for other kinds are skipped.
        if (fields >> faultKind >> plan.when >> plan.action && faultKind == kind) {
            plans.push_back(plan);
        }
    }
    std::optional<int> planned;
    if (!plans.empty()) {
        const std::string count = std::to_string(NextCount(kind));
        for (const auto &plan : plans) {
            // Every matching line is applied in file order, so a later line overrides an earlier
            // one: "X * 5" then "X 2 0" makes request 2 succeed and every other request fail with
            // 5. If NextCount failed, count is "-1" and only "*" lines match.
            if (plan.when != "*" && plan.when != count) {
                continue;
            }
            // The process dies at this request, as in a power cut or kill -9.
            if (plan.action == kKillAction) {
                kill(getpid(), SIGKILL);
            }
            planned = static_cast<int>(strtol(plan.action.c_str(), nullptr, 10));
        }
    }
    // The file reads can change errno, and the caller sets errno itself from the returned value.
    errno = savedErrno;
    return planned;
}

std::string PathOfDescriptor(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length n.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) {
        return {};
    }
    return std::string(target, static_cast<size_t>(n));
}

std::string WatchLogPath(std::string_view path)
{
    std::string name(path);
    // Leading slashes are dropped first, so "/tmp/update.progress" becomes "tmp_update.progress"
    // rather than a name starting with an underscore.
    name.erase(0, name.find_first_not_of('/'));
    std::replace(name.begin(), name.end(), '/', '_');
    return std::string(kRoot) + "/watch/" + name;
}

std::optional<std::string> ReadValue(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::string value;
    std::getline(in, value);
    return value;
}

bool WriteValue(const std::string &path, const std::string &value)
{
    std::ofstream out(path, std::ios::trunc);
    out << value << '\n';
    out.close();
    // The stream's state after close reports whether the open, the write and the flush all
    // succeeded.
    return static_cast<bool>(out);
}

} // namespace corv::sim
