// Routines watched at their C library calls: what a rewrite syncs and in
// which order, and what a pipe stream leaves behind when its stream cannot
// be made. The calls are interposed for the whole test binary and pass
// straight through unless a test watches or fails them.
#include "appliance.h"
#include "container_ptr.h"
#include "corelib.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

bool gWatching = false;
std::vector<std::string> gCalls;
bool gFailNextFdopen = false;

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = Next<int (*)(int)>("fsync");
    if (gWatching) {
        struct stat st {};
        fstat(fd, &st);
        gCalls.push_back((S_ISDIR(st.st_mode) ? "sync dir " : "sync file ") + PathOf(fd));
    }
    return real(fd);
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = Next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    if (gWatching && result == 0) {
        gCalls.push_back(std::string("rename to ") + to);
    }
    return result;
}

extern "C" FILE *fdopen(int fd, const char *mode) noexcept
{
    static const auto real = Next<FILE *(*)(int, const char *)>("fdopen");
    if (gFailNextFdopen) {
        gFailNextFdopen = false;
        errno = ENOMEM;
        return nullptr;
    }
    return real(fd, mode);
}

namespace {

using HashPtr = corv::SzHashPtr;

class SystemCalls : public appliance::ApplianceTest {
protected:
    void TearDown() override
    {
        gWatching = false;
        gFailNextFdopen = false;
    }

    // The calls fn makes, as "sync file <path>", "rename to <path>" and
    // "sync dir <path>"; the temporary files' names end in ".rewrite-XXXXXX".
    static std::vector<std::string> Watch(const std::function<void()> &fn)
    {
        gCalls.clear();
        gWatching = true;
        fn();
        gWatching = false;
        std::vector<std::string> calls;
        for (std::string call : gCalls) {
            // The random part of a temporary name.
            const std::string infix = ".conf.rewrite-";
            const size_t dot = call.rfind(infix);
            if (dot != std::string::npos && call.size() == dot + infix.size() + 6) {
                call.replace(dot + infix.size(), 6, "XXXXXX");
            }
            calls.push_back(call);
        }
        return calls;
    }
};

// The rename is on disk before success is reported: a power cut cannot bring
// back the old file.
TEST_F(SystemCalls, RewritesSyncTheFileThenTheDirectoryAfterTheRename)
{
    const std::vector<std::string> expected = {"sync file /etc/kv.conf.rewrite-XXXXXX", "rename to /etc/kv.conf",
                                               "sync dir /etc"};
    HashPtr pairs(WLIBCSzHashAlloc(0));
    SzHash *raw = pairs.release();
    ASSERT_GE(WLIBCSzHashSetValue(&raw, "a", "2"), 0);
    pairs.reset(raw);
    struct Case {
        const char *what;
        bool existing;
        std::function<void()> write;
    } cases[] = {
        {"set key, existing file", true, [] { EXPECT_EQ(WLIBCFileSetKeyValue("/etc/kv.conf", "a", "2", nullptr), 1); }},
        {"set key, new file", false, [] { EXPECT_EQ(WLIBCFileSetKeyValue("/etc/kv.conf", "a", "2", nullptr), 1); }},
        {"set pair, existing file", true,
         [&] { EXPECT_EQ(WLIBCFileSetPair("/etc/kv.conf", pairs.get(), nullptr), 0); }},
        {"set pair, new file", false, [&] { EXPECT_EQ(WLIBCFileSetPair("/etc/kv.conf", pairs.get(), nullptr), 0); }},
        {"set keys", true,
         [] {
             HashPtr set(WLIBCSzHashAlloc(0));
             SzHash *hash = set.release();
             WLIBCSzHashSetValue(&hash, "a", "2");
             set.reset(hash);
             EXPECT_EQ(WLIBCFileSetKeys("/etc/kv.conf", set.get(), nullptr, nullptr), 1);
         }},
    };
    for (const auto &c : cases) {
        appliance::Remove("/etc/kv.conf");
        if (c.existing) {
            appliance::WriteFile("/etc/kv.conf", "a=1\n");
        }
        EXPECT_EQ(Watch(c.write), expected) << c.what;
        EXPECT_EQ(appliance::ReadFile("/etc/kv.conf"), "a=2\n") << c.what;
    }
}

// Every process whose parent is this one and whose command line holds the
// word.
std::vector<pid_t> ChildrenRunning(const std::string &word)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string dir = "/proc/" + std::to_string(pid);
        const std::string stat = appliance::ReadFile(dir + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // ") S ppid ..."
        const pid_t parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        if (parent == getpid() && appliance::ReadFile(dir + "/cmdline").find(word) != std::string::npos) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

TEST_F(SystemCalls, PipeStreamThatCannotBeMadeLeavesNoChildBehind)
{
    // The child neither reads, nor writes, nor exits by itself.
    appliance::InstallTool("/usr/bin/idler", "#!/bin/sh\nexec sleep 600\n");
    for (const char *mode : {"r", "w"}) {
        // Were the caller to wait for such a child, this ends the test.
        alarm(60);
        gFailNextFdopen = true;
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCPopen("/usr/bin/idler", mode, static_cast<char *>(nullptr)), nullptr) << mode;
        alarm(0);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0900) << mode;
        EXPECT_EQ(ChildrenRunning("sleep"), std::vector<pid_t>{}) << mode;
    }
}

} // namespace
