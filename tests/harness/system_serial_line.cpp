// A pseudo-terminal in place of a serial device: the code has the terminal
// side at the device's path, the test the other side.
#include "appliance.h"
#include "appliance_system.h"
#include "sandbox_internal.h"
#include "unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

namespace appliance {
namespace {

struct SerialLine {
    corv::UniqueFd controller;
    // Held open so the line never hangs up between the code's opens and
    // closes (the controller side would read EIO then).
    corv::UniqueFd terminal;
};

std::map<std::string, SerialLine> gLines;

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

SerialLine &LineAt(const std::string &path)
{
    auto found = gLines.find(path);
    if (found == gLines.end()) {
        throw std::runtime_error("no serial line at " + path + " (AddSerialLine first)");
    }
    return found->second;
}

} // namespace

void AddSerialLine(const std::string &path)
{
    SerialLine line;
    line.controller.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.controller.valid() || grantpt(line.controller.get()) != 0 || unlockpt(line.controller.get()) != 0) {
        Fail("open a pseudo-terminal");
    }
    fcntl(line.controller.get(), F_SETFL, fcntl(line.controller.get(), F_GETFL) | O_NONBLOCK);
    const std::string terminal = ptsname(line.controller.get());
    line.terminal.reset(open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios raw{};
    if (!line.terminal.valid() || tcgetattr(line.terminal.get(), &raw) != 0) {
        Fail("open " + terminal);
    }
    // Bytes pass unchanged both ways: no echo, no newline translation.
    cfmakeraw(&raw);
    tcsetattr(line.terminal.get(), TCSANOW, &raw);

    // Bound over a node of its own, so the path is a character device as
    // the real line's is.
    WriteFile(path, "", 0600);
    if (mount(terminal.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        Fail("bind " + terminal + " over " + path);
    }
    gLines[path] = std::move(line);
}

std::string ReadSerialLine(const std::string &path, size_t atLeast)
{
    SerialLine &line = LineAt(path);
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        char buf[4096];
        ssize_t got = read(line.controller.get(), buf, sizeof buf);
        if (got > 0) {
            bytes.append(buf, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            Fail("read serial line " + path);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (bytes.size() >= atLeast || left.count() <= 0) {
            return bytes;
        }
        pollfd ready = {line.controller.get(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
    }
}

void WriteSerialLine(std::string_view bytes, const std::string &path)
{
    SerialLine &line = LineAt(path);
    while (!bytes.empty()) {
        ssize_t put = write(line.controller.get(), bytes.data(), bytes.size());
        if (put < 0) {
            pollfd ready = {line.controller.get(), POLLOUT, 0};
            // A full line whose reader never comes fails the test instead of hanging it.
            if ((errno == EINTR || errno == EAGAIN) && poll(&ready, 1, 10000) != 0) {
                continue;
            }
            Fail("write serial line " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
}

void CloseSerialLines()
{
    gLines.clear();
}

} // namespace appliance
