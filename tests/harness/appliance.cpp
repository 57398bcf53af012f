// Inside the sandbox: the fixture calls, the baseline and the syslog capture.
#include "appliance.h"
#include "sandbox_internal.h"
#include "shell_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace appliance {
namespace {

constexpr const char *kSyslogSocket = "/dev/log";
constexpr const char *kSyslogCapture = "/sim/syslog";
constexpr std::uintmax_t kLargestRestoredFile = 1 << 20;

// What a path of the writable root was when the sandbox started.
struct BaselineEntry {
    fs::file_type type = fs::file_type::none;
    fs::perms perms = fs::perms::none;
    std::string linkTarget;
    std::string content;
    // The inode and its change time then. Any change to an entry (content,
    // mode, a rename over it, an entry made or removed in a directory) sets
    // its change time to the kernel's coarse clock, and no program can set
    // it back: an entry that still has both is as it was, without reading
    // it. Trusted only for entries whose change time lies before the coarse
    // clock read once the baseline was taken, so that no later change can
    // carry the same time.
    ino_t inode = 0;
    timespec changed{};
    bool settled = false;
    // A directory whose entries were all links (the tool directories): as
    // long as it is untouched, so are they, since a link cannot change.
    bool onlyLinks = false;
};

std::map<std::string, BaselineEntry> gBaseline;
std::set<std::string> gBaselineDev;
std::vector<std::string> gBaselineMounts;

void Check(bool ok, const std::string &what)
{
    if (!ok) {
        throw std::runtime_error(what + ": " + strerror(errno));
    }
}

std::vector<std::string> MountPoints()
{
    std::vector<std::string> points;
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string point;
    std::string rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        points.push_back(point);
    }
    return points;
}

bool IsMountPoint(const std::string &path, const std::vector<std::string> &points)
{
    return std::find(points.begin(), points.end(), path) != points.end();
}

// The entries of a directory, "." and ".." left out.
std::vector<std::string> EntryNames(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(stream)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(stream);
    return names;
}

// Every path below dir that is not a mount of its own (the host's bound
// trees, /proc and /dev are handled apart), parents before their entries,
// with what lstat says of it. A directory's entries are visited when
// visit(path, st) returns true. Plain system calls: the walk runs before
// every test, also under the emulator.
template <typename Visit>
void WalkTree(const std::string &dir, const std::vector<std::string> &points, Visit &visit)
{
    for (const auto &name : EntryNames(dir)) {
        const std::string path = (dir == "/" ? "/" : dir + "/") + name;
        struct stat st {};
        if (IsMountPoint(path, points) || path == kSyslogCapture || lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (visit(path, st) && S_ISDIR(st.st_mode)) {
            WalkTree(path, points, visit);
        }
    }
}

template <typename Visit>
void WalkRoot(const std::vector<std::string> &points, Visit visit)
{
    WalkTree("/", points, visit);
}

fs::file_type TypeOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return fs::file_type::regular;
    case S_IFDIR:
        return fs::file_type::directory;
    case S_IFLNK:
        return fs::file_type::symlink;
    case S_IFBLK:
        return fs::file_type::block;
    case S_IFCHR:
        return fs::file_type::character;
    case S_IFIFO:
        return fs::file_type::fifo;
    case S_IFSOCK:
        return fs::file_type::socket;
    default:
        return fs::file_type::unknown;
    }
}

std::string ReadSmallFile(const std::string &path)
{
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return content;
    }
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

BaselineEntry Describe(const std::string &path, const struct stat &st)
{
    BaselineEntry result{};
    result.type = TypeOf(st.st_mode);
    result.perms = static_cast<fs::perms>(st.st_mode & 07777);
    if (result.type == fs::file_type::symlink) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        result.linkTarget.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (result.type == fs::file_type::regular &&
               static_cast<std::uintmax_t>(st.st_size) <= kLargestRestoredFile) {
        result.content = ReadSmallFile(path);
    }
    return result;
}

BaselineEntry Describe(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return Describe(path, st);
}

bool Before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// True when the entry is surely the baseline's, by its inode.
bool UntouchedSince(const struct stat &st, const BaselineEntry &want)
{
    return want.settled && st.st_ino == want.inode && st.st_ctim.tv_sec == want.changed.tv_sec &&
           st.st_ctim.tv_nsec == want.changed.tv_nsec;
}

bool UntouchedSince(const std::string &path, const BaselineEntry &want)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && UntouchedSince(st, want);
}

bool Matches(const BaselineEntry &want, const BaselineEntry &have)
{
    return want.type == have.type && want.perms == have.perms && want.linkTarget == have.linkTarget &&
           want.content == have.content;
}

void Recreate(const std::string &path, const BaselineEntry &entry)
{
    std::error_code ec;
    switch (entry.type) {
    case fs::file_type::directory:
        fs::create_directory(path, ec);
        break;
    case fs::file_type::symlink:
        fs::create_symlink(entry.linkTarget, path, ec);
        break;
    case fs::file_type::regular: {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << entry.content;
        break;
    }
    default:
        return;
    }
    fs::permissions(path, entry.perms, fs::perm_options::replace | fs::perm_options::nofollow, ec);
}

void StartSyslogCapture()
{
    int ready[2];
    Check(pipe2(ready, O_CLOEXEC) == 0, "pipe");
    pid_t reader = fork();
    Check(reader >= 0, "fork syslog reader");
    if (reader == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
        unlink(kSyslogSocket);
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            _exit(1);
        }
        chmod(kSyslogSocket, 0666);
        int out = open(kSyslogCapture, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0) {
            _exit(1);
        }
        (void)!write(ready[1], "1", 1);
        close(ready[1]);
        // One record per datagram, length first, so messages keep their
        // exact bytes (trailing newlines included).
        static char buf[65536];
        for (;;) {
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n < 0) {
                continue;
            }
            std::string record = std::to_string(n) + "\n" + std::string(buf, static_cast<size_t>(n));
            (void)!write(out, record.data(), record.size());
        }
    }
    close(ready[1]);
    char byte = 0;
    ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    Check(got == 1, "syslog reader did not start");
}

std::vector<std::string> ReadSyslogRecords()
{
    std::vector<std::string> records;
    std::ifstream in(kSyslogCapture, std::ios::binary);
    std::string header;
    while (std::getline(in, header)) {
        size_t length = std::stoul(header);
        std::string record(length, '\0');
        if (!in.read(record.data(), static_cast<std::streamsize>(length))) {
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Sends a marker through the same socket and waits until the reader has
// written it: every message sent before it is then in the capture file.
std::vector<std::string> SyncSyslog()
{
    static std::atomic<unsigned> counter{0};
    const std::string token = "appliance-sync-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(sock >= 0, "socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
    const std::string marker = "<7>Jan  1 00:00:00 appliance: " + token;
    ssize_t sent = sendto(sock, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    close(sock);
    Check(sent == static_cast<ssize_t>(marker.size()), "send syslog marker");

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto records = ReadSyslogRecords();
        auto found = std::find(records.begin(), records.end(), marker);
        if (found != records.end()) {
            records.erase(found, records.end());
            return records;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("syslog capture did not catch up");
}

// "<pri>Mmm dd hh:mm:ss ident[pid]: message" -> "message".
std::string MessageOf(const std::string &record)
{
    size_t start = record.find('>');
    start = start == std::string::npos ? 0 : start + 1;
    constexpr size_t kTimestampLength = 16;
    size_t colon = record.find(": ", std::min(record.size(), start + kTimestampLength));
    return colon == std::string::npos ? record : record.substr(colon + 2);
}

void MakeParents(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
    }
}

} // namespace

void StartInside(bool captureSyslog)
{
    if (captureSyslog) {
        StartSyslogCapture();
    }
    // The appliance's checksum tool, which the host's cksum does not match.
    InstallToolFrom("/usr/bin/cksum", TreeFile(APPLIANCE_CKSUM_TOOL));
    TakeProcessBaseline();
    TakeNetworkBaseline();
    gBaselineMounts = MountPoints();
    WalkRoot(gBaselineMounts, [](const std::string &path, const struct stat &st) {
        BaselineEntry &entry = gBaseline[path] = Describe(path, st);
        entry.inode = st.st_ino;
        entry.changed = st.st_ctim;
        entry.onlyLinks = entry.type == fs::file_type::directory;
        return true;
    });
    timespec settledBefore{};
    clock_gettime(CLOCK_REALTIME_COARSE, &settledBefore);
    for (auto &[path, entry] : gBaseline) {
        entry.settled = Before(entry.changed, settledBefore);
        // A directory of links only: each entry below it is a link.
        const size_t slash = path.rfind('/');
        auto parent = gBaseline.find(slash == 0 ? "/" : path.substr(0, slash));
        if (parent != gBaseline.end() && entry.type != fs::file_type::symlink) {
            parent->second.onlyLinks = false;
        }
    }
    for (const auto &entry : fs::directory_iterator("/dev")) {
        gBaselineDev.insert(entry.path().string());
    }
}

void Reset()
{
    chdir("/");
    EndStrayProcesses();
    CloseSerialLines();
    ResetNetwork();

    // Mounts a test made (simulated devices) go first, innermost first.
    auto mounts = MountPoints();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (!IsMountPoint(*it, gBaselineMounts)) {
            umount2(it->c_str(), MNT_DETACH);
        }
    }

    // Anything new or of another kind goes; changed files and modes are
    // put back; whatever a test removed comes back, parents first (the
    // baseline is ordered by path).
    std::vector<std::string> stale;
    std::vector<std::string> changed;
    WalkRoot(gBaselineMounts, [&](const std::string &path, const struct stat &st) {
        auto want = gBaseline.find(path);
        if (want != gBaseline.end() && UntouchedSince(st, want->second)) {
            return !want->second.onlyLinks;
        }
        BaselineEntry have = Describe(path, st);
        if (want == gBaseline.end() || want->second.type != have.type) {
            stale.push_back(path);
            return false;
        }
        if (!Matches(want->second, have)) {
            changed.push_back(path);
        }
        return true;
    });
    for (const auto &path : stale) {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    for (const auto &path : changed) {
        const BaselineEntry &entry = gBaseline[path];
        std::error_code ec;
        if (entry.type != fs::file_type::directory) {
            fs::remove(path, ec);
        }
        Recreate(path, entry);
    }
    for (const auto &[path, entry] : gBaseline) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) {
            Recreate(path, entry);
        }
    }

    for (const auto &entry : fs::directory_iterator("/dev")) {
        const std::string path = entry.path().string();
        if (gBaselineDev.count(path) == 0) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }

    SyncSyslog();
    truncate(kSyslogCapture, 0);
    RestoreTimeZone();
}

bool AsAtStart(const std::string &path)
{
    const auto want = gBaseline.find(path);
    if (want == gBaseline.end()) {
        return false;
    }
    return UntouchedSince(path, want->second) || Matches(want->second, Describe(path));
}

void WriteFile(const std::string &path, std::string_view content, mode_t mode)
{
    MakeParents(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::remove(path, ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    Check(static_cast<bool>(out), "write " + path);
    Check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    Check(static_cast<bool>(in), "read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string &path, mode_t mode)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    Check(!ec && chmod(path.c_str(), mode) == 0, "mkdir " + path);
}

void Remove(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void CopyTree(const std::string &from, const std::string &to)
{
    MakeParents(to);
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    errno = ec.value();
    Check(!ec, "copy " + from + " to " + to);
}

void InstallTool(const std::string &path, std::string_view script)
{
    WriteFile(path, script, 0755);
}

void InstallToolFrom(const std::string &path, const std::string &program)
{
    auto prefix = ProgramPrefix();
    if (prefix.empty()) {
        MakeParents(path);
        std::error_code ec;
        fs::remove(path, ec);
        fs::create_symlink(program, path, ec);
        errno = ec.value();
        Check(!ec, "link " + path);
        return;
    }
    // Programs built for another processor run through the emulator.
    std::string script = "#!/bin/sh\nexec";
    for (const auto &part : prefix) {
        script += " " + corv::ShellQuote(part);
    }
    script += " " + corv::ShellQuote(program) + " \"$@\"\n";
    InstallTool(path, script);
}

void SetKernelValue(const std::string &name, std::string_view value)
{
    WriteFile("/proc/sys/kernel/" + name, value);
}

std::vector<std::string> SyslogMessages()
{
    std::vector<std::string> messages;
    for (const auto &record : SyncSyslog()) {
        if (record.find("appliance-sync-") == std::string::npos) {
            messages.push_back(MessageOf(record));
        }
    }
    return messages;
}

bool SyslogHas(std::string_view fragment)
{
    for (const auto &message : SyslogMessages()) {
        if (message.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int SyslogSeverityOf(std::string_view fragment)
{
    for (const auto &record : SyncSyslog()) {
        // "<pri>..." with pri = facility * 8 + severity.
        if (MessageOf(record).find(fragment) != std::string::npos && record.size() > 1 && record[0] == '<') {
            return std::stoi(record.substr(1)) & 7;
        }
    }
    return -1;
}

CommandResult RunCommand(const std::string &shellCommand)
{
    CommandResult result{"", -1};
    FILE *pipe = popen(("exec 2>&1; " + shellCommand).c_str(), "r");
    Check(pipe != nullptr, "popen " + shellCommand);
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) {
        result.output.append(buf, got);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace appliance
