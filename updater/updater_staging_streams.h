// Programs the staging runs side by side, and the streams between them and
// the updater: the updater feeds their inputs and reads their outputs
// without blocking, so that no program that stops reading or writing stops
// the others. Private to the staging.
#pragma once

#include "child_wait.h"
#include "corv_platform.h"
#include "spawn_actions.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace staging {

// The most a pipe to or from the programs holds, and the most moved at once.
inline constexpr int kPipeBytes = 1 << 20;
inline constexpr size_t kChunkBytes = 256 << 10;
// What is kept of a checksum tool's output: its last line is all it says.
inline constexpr size_t kToolOutputMax = 4096;

// SIGCHLD held back while the programs run, so that the wait for their end
// can have a time-out (the signal stays pending until taken), and SIGPIPE,
// so that a program that ends early fails a write instead of the updater.
// A SIGPIPE raised meanwhile is taken before the mask comes back.
class HeldSignals {
public:
    HeldSignals()
    {
        sigemptyset(&childEnd_);
        sigaddset(&childEnd_, SIGCHLD);
        sigset_t held = childEnd_;
        sigaddset(&held, SIGPIPE);
        held_ = sigprocmask(SIG_BLOCK, &held, &saved_) == 0;
    }
    ~HeldSignals()
    {
        if (!held_) {
            return;
        }
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        const struct timespec now = {0, 0};
        while (!sigismember(&saved_, SIGPIPE) && sigtimedwait(&brokenPipe, nullptr, &now) == SIGPIPE) {
        }
        sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    // The mask the process had, for the programs.
    const sigset_t &Saved() const { return saved_; }
    const sigset_t &ChildEnd() const { return childEnd_; }

    // Until a child ends (or another SIGCHLD comes), at most one second.
    void WaitForChildEnd() const
    {
        if (!held_) {
            CORVPlatformSleep(1);
            return;
        }
        const struct timespec second = {1, 0};
        sigtimedwait(&childEnd_, nullptr, &second);
    }

private:
    sigset_t childEnd_{};
    sigset_t saved_{};
    bool held_ = false;
};

// One program of the unpacking, with its standard input and output given;
// its errors go to "/dev/null". Killed and reaped when left running on a
// way out.
class Program {
public:
    Program() = default;
    ~Program()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            corv::WaitChild(pid_, &status_);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Spawned rather than forked: a copy of the updater would only start
    // the program. False with errno.
    bool Start(const char *szPath, std::vector<const char *> argv, int in, int out, const sigset_t &mask)
    {
        corv::SpawnActions actions;
        corv::SpawnAttributes attributes;
        if (!actions.ready() || !attributes.ready()) {
            return false;
        }
        int error = posix_spawn_file_actions_adddup2(actions.get(), in, STDIN_FILENO);
        error = error != 0 ? error : posix_spawn_file_actions_adddup2(actions.get(), out, STDOUT_FILENO);
        error = error != 0 ? error
                           : posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_RDWR, 0);
        error = error != 0 ? error : posix_spawnattr_setsigmask(attributes.get(), &mask);
        error = error != 0 ? error : posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);
        argv.push_back(nullptr);
        error = error != 0 ? error
                           : posix_spawn(&pid_, szPath, actions.get(), attributes.get(),
                                         const_cast<char *const *>(argv.data()), environ);
        if (error != 0) {
            pid_ = -1;
            errno = error;
            return false;
        }
        return true;
    }

    bool Started() const { return pid_ > 0; }
    bool Ended() const { return !Started() || ended_; }
    // Takes its end when it came; false when the wait failed.
    bool Poll()
    {
        if (Ended()) {
            return true;
        }
        const pid_t waited = waitpid(pid_, &status_, WNOHANG);
        if (waited == pid_) {
            ended_ = true;
            return true;
        }
        if (waited < 0 && errno != EINTR) {
            waitFailed_ = true;
            ended_ = true;
            return false;
        }
        return true;
    }
    // Ended by itself with status 0.
    bool Succeeded() const { return ended_ && !waitFailed_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    int Status() const { return waitFailed_ ? -1 : status_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    bool waitFailed_ = false;
};

struct Pipe {
    corv::UniqueFd read;
    corv::UniqueFd write;

    bool Open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.reset(ends[0]);
        write.reset(ends[1]);
        // Larger than the default where the system allows: fewer rounds.
        fcntl(write.get(), F_SETPIPE_SZ, kPipeBytes);
        return true;
    }
};

inline void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Bytes in hand, passed to a program's input as fast as it takes them.
struct Chunk {
    std::vector<char> bytes = std::vector<char>(kChunkBytes);
    size_t size = 0;
};

// A program's input, written without blocking: the updater serves several
// programs at once, and a program that stops reading must not stop it.
class Feed {
public:
    // An input the program never gets ends at once.
    void Give(corv::UniqueFd fd)
    {
        fd_ = std::move(fd);
        if (fd_.valid()) {
            SetNonBlocking(fd_.get());
        }
    }
    bool Open() const { return fd_.valid(); }
    int Fd() const { return fd_.get(); }
    // The program stopped reading before its input ended.
    bool Broken() const { return broken_; }

    void Restart() { sent_ = 0; }
    bool Wants(const Chunk &chunk) const { return Open() && sent_ < chunk.size; }
    bool Done(const Chunk &chunk) const { return !Wants(chunk); }
    void Send(const Chunk &chunk)
    {
        const ssize_t sent = write(fd_.get(), chunk.bytes.data() + sent_, chunk.size - sent_);
        if (sent > 0) {
            sent_ += static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            broken_ = true;
            fd_.reset();
        }
    }
    void End() { fd_.reset(); }

private:
    corv::UniqueFd fd_;
    size_t sent_ = 0;
    bool broken_ = false;
};

// What a checksum tool printed, its tail kept.
class ToolOutput {
public:
    void Take(corv::UniqueFd fd)
    {
        fd_ = std::move(fd);
        if (fd_.valid()) {
            SetNonBlocking(fd_.get());
        }
    }
    bool Open() const { return fd_.valid(); }
    int Fd() const { return fd_.get(); }
    void Read()
    {
        char buffer[1024];
        const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
        if (got > 0) {
            text_.append(buffer, static_cast<size_t>(got));
            if (text_.size() > kToolOutputMax) {
                text_.erase(0, text_.size() - kToolOutputMax);
            }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            fd_.reset();
        }
    }
    const std::string &Text() const { return text_; }

private:
    corv::UniqueFd fd_;
    std::string text_;
};

} // namespace staging
