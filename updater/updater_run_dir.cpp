/*
 * Gives each update run one root-owned scratch directory under /tmp, made by mkdtemp and held in
 * gRunDir, and removes ones that earlier runs left behind. UPDTRunDir makes the directory on first
 * use and makes it again when the held one no longer passes the root-only check. UPDTRunFile
 * builds paths inside it, and UPDTReleaseRunDir releases the staging before it removes the
 * directory. Each directory gets a mark file that holds its own device and inode numbers, so
 * UPDTClearStaleRunDirs removes only directories whose mark was written for them.
 */
#include "updater_run_dir.h"

#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "sorted_dir.h"
#include "unique_fd.h"
#include "updater_payload.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kParent = "/tmp";
constexpr std::string_view kPrefix = "corvupdate.";
// mkdtemp's six random characters.
constexpr size_t kRandom = 6;

// The mark's file, and its text for a directory.
constexpr const char *kMarkFile = ".corvupdate-mark";
constexpr size_t kMarkMax = 128;

// Dev 2049 and inode 12 give "corvupdate 2049 12\n". Because the text names the directory's own
// numbers, a mark copied into another directory never matches.
std::string MarkText(const struct stat &st)
{
    return "corvupdate " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\n";
}

// Empty while no run directory is held; set only after the directory is made, checked and marked.
std::string gRunDir;

// Takes exactly the prefix plus six letters or digits, such as "corvupdate.a1B2c3" (17
// characters), which is the only shape mkdtemp makes from the pattern.
bool IsRunDirName(std::string_view name)
{
    if (name.size() != kPrefix.size() + kRandom || name.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    for (char c : name.substr(kPrefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

const std::string &UPDTRunDir()
{
    // Gone (removed by root behind the run's back): a new one serves as well.
    if (!gRunDir.empty() && corv::IsRootOnlyDirectory(gRunDir.c_str())) {
        return gRunDir;
    }
    gRunDir.clear();
    try {
        std::string pattern = std::string(kParent) + "/" + std::string(kPrefix) + std::string(kRandom, 'X');
        // mkdtemp makes the directory with mode 0700 whatever the umask.
        if (mkdtemp(pattern.data()) == nullptr) {
            CORV_LOG("fail to make the update's own directory in %s [%m]", kParent);
            return gRunDir;
        }
        // O_NOFOLLOW: the mark goes into the directory itself, never through a symbolic link.
        const corv::UniqueFd dir(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Any failed check removes the new directory and returns the empty gRunDir.
        if (!corv::IsRootOnlyDirectory(pattern.c_str()) || !dir.valid() || !UPDTWriteRunMark(dir.get())) {
            CORV_LOG("%s is not root's own directory", pattern.c_str());
            corv::RemoveNoFollow(pattern.c_str());
            return gRunDir;
        }
        gRunDir = pattern;
    } CORV_FAIL_ON_EXCEPTION_VOID
    return gRunDir;
}

std::string UPDTRunFile(const char *szName)
{
    const std::string &dir = UPDTRunDir();
    // The empty string means no path, so callers must test for it.
    return dir.empty() || szName == nullptr ? std::string() : dir + "/" + szName;
}

void UPDTReleaseRunDir()
try {
    // The staging is released first, before its parent directory is removed.
    UPDTReleaseStaging();
    if (gRunDir.empty()) {
        return;
    }
    if (!corv::RemoveNoFollow(gRunDir.c_str())) {
        CORV_LOG("fail to remove %s [%m]", gRunDir.c_str());
    }
    gRunDir.clear();
} CORV_FAIL_ON_EXCEPTION_VOID

void UPDTClearStaleRunDirs()
try {
    const corv::SortedDir entries(kParent);
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string path = std::string(kParent) + "/" + entries.Name(i);
        struct stat st{};
        // lstat does not follow links, so a link named like a run directory is skipped, as are the
        // current run's directory and any directory not owned by uid 0.
        if (!IsRunDirName(entries.Name(i)) || path == gRunDir || lstat(path.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != 0) {
            continue;
        }
        if (corv::IsMountedDevice(path.c_str(), st.st_dev)) {
            CORV_LOG("a file system is mounted on %s: it is left as it is", path.c_str());
            continue;
        }
        const corv::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat held{};
        // The opened directory must have the same device and inode that lstat saw, so a directory
        // swapped in between the two calls is left alone.
        if (!dir.valid() || fstat(dir.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino ||
            !UPDTHasRunMark(dir.get(), held)) {
            CORV_LOG("%s carries no mark of an update: it is left as it is", path.c_str());
            continue;
        }
        CORV_LOG("removing %s, left by an update that did not end", path.c_str());
        if (!corv::RemoveNoFollow(path.c_str())) {
            CORV_LOG("fail to remove %s [%m]", path.c_str());
        }
    }
} CORV_FAIL_ON_EXCEPTION_VOID

bool UPDTWriteRunMark(int dirFd)
try {
    struct stat st{};
    if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return false;
    }
    const std::string text = MarkText(st);
    // O_EXCL: an existing mark makes this fail rather than be overwritten.
    corv::UniqueFd mark(openat(dirFd, kMarkFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.valid() || write(mark.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(mark.get()) != 0) {
        CORV_LOG("fail to mark a directory of the update [%m]");
        return false;
    }
    // Syncing the directory makes the mark's entry last across a power cut.
    return fsync(dirFd) == 0;
} CORV_FAIL_ON_EXCEPTION(false)

bool UPDTIsRunMarkName(const char *szName)
{
    return szName != nullptr && strcmp(szName, kMarkFile) == 0;
}

bool UPDTHasRunMark(int dirFd, const struct stat &st)
try {
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then rejects.
    const corv::UniqueFd mark(openat(dirFd, kMarkFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat ms{};
    if (!mark.valid() || fstat(mark.get(), &ms) != 0 || !S_ISREG(ms.st_mode) || !corv::IsRootTrusted(ms)) {
        return false;
    }
    char text[kMarkMax];
    // The mark text is at most 53 characters, so any file longer than that differs from it in the
    // bytes read.
    const ssize_t got = pread(mark.get(), text, sizeof text, 0);
    return got > 0 && std::string_view(text, static_cast<size_t>(got)) == MarkText(st);
} CORV_FAIL_ON_EXCEPTION(false)
