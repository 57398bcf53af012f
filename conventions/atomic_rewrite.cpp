#include "atomic_rewrite.h"

#include "corelib/error.h"
#include "unique_fd.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

AtomicRewrite::~AtomicRewrite()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (pending_) {
        unlink(temp_);
    }
}

namespace {

// The temporary file of a rewrite of "<name>" is "<name><kTempInfix>XXXXXX".
// The name is the rewrite's own, so that the temporary files of a writer
// that died (killed, or a power cut) can be told from every other file and
// removed by the next rewrite; a file of another program that merely ends in
// six letters, such as "<name>.backup", is never taken for one.
constexpr const char *kTempInfix = ".rewrite-";
constexpr size_t kTempRandom = 6;

} // namespace

bool IsRewriteTempOf(std::string_view entry, std::string_view base)
{
    const size_t prefix = base.size() + std::strlen(kTempInfix);
    if (entry.size() != prefix + kTempRandom || entry.substr(0, base.size()) != base ||
        entry.substr(base.size(), prefix - base.size()) != kTempInfix) {
        return false;
    }
    for (char c : entry.substr(prefix)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A live rewrite holds a lock on its temporary file for as long as it
// exists, and the kernel drops the lock when its process dies: a file whose
// lock can be taken belongs to no one (whatever its owner: a rewrite gives
// its file the target's owner before the rename). Nothing here fails the
// rewrite.
void RemoveStaleRewrites(const char *szPath)
{
    // Fixed buffers: a rewrite must not fail for want of memory here.
    const std::string_view path(szPath);
    const size_t slash = path.rfind('/');
    char dir[4096];
    if (slash == std::string_view::npos) {
        std::snprintf(dir, sizeof dir, "%s", ".");
    } else {
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash == 0 ? 1 : slash), szPath);
    }
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    UniqueFd dirFd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) {
        return;
    }
    DIR *listing = fdopendir(dup(dirFd.get()));
    if (listing == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(listing)) {
        if (!IsRewriteTempOf(entry->d_name, base)) {
            continue;
        }
        UniqueFd temp(openat(dirFd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened{};
        struct stat named{};
        if (!temp.valid() || fstat(temp.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            flock(temp.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the file that was locked (not one created under the name since).
        if (fstatat(dirFd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev) {
            unlinkat(dirFd.get(), entry->d_name, 0);
        }
    }
    closedir(listing);
}

namespace {

// Removes the file the descriptor was made as, unless another file has
// taken its name since.
void RemoveMadeFile(const char *szPath, int fd)
{
    struct stat made{};
    struct stat named{};
    if (lstat(szPath, &named) == 0 &&
        (fstat(fd, &made) != 0 || (made.st_dev == named.st_dev && made.st_ino == named.st_ino))) {
        unlink(szPath);
    }
}

} // namespace

int AtomicRewrite::Open(const char *szPath)
{
    int n = std::snprintf(temp_, sizeof temp_, "%s%sXXXXXX", szPath, kTempInfix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp_) {
        return ERR_OPEN;
    }
    std::snprintf(target_, sizeof target_, "%s", szPath);
    RemoveStaleRewrites(szPath);
    int fd = -1;
    // A rewrite that removes stale files may take the new one for stale in
    // the moment between its creation and its lock: then it is made again.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::snprintf(temp_, sizeof temp_, "%s%sXXXXXX", szPath, kTempInfix);
        // Close-on-exec: a program started meanwhile must not keep the file
        // open, nor its lock, once the writer is gone.
        fd = mkostemp(temp_, O_CLOEXEC);
        if (fd < 0) {
            return ERR_OPEN;
        }
        int locked;
        do {
            locked = flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat st{};
        if (locked != 0 || fstat(fd, &st) != 0) {
            // The clean-up of later rewrites needs this same lock to tell
            // the file stale: one left here would stay for ever.
            const int saved = errno;
            RemoveMadeFile(temp_, fd);
            close(fd);
            errno = saved;
            return ERR_OPEN;
        }
        if (st.st_nlink == 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return ERR_OPEN;
    }
    pending_ = true;
    lock_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
        return ERR_OPEN;
    }
    return 0;
}

int AtomicRewrite::Commit(uid_t uid, gid_t gid, mode_t mode)
{
    return Finish(true, uid, gid, mode);
}

namespace {

// The process's umask, read without changing it (other threads may be
// creating files meanwhile); only kernels without the status line have it
// set and put back.
mode_t CurrentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The stream keeps no errno of the write it lost, and the caller may have
// made other calls since. One byte more at the file's end (a file that is
// never committed) meets the same refusal, a full file system or the size
// limit; where the cause is gone, EIO stands for it.
int LostWriteError(int fd)
{
    struct stat st{};
    const char byte = '\0';
    if (fstat(fd, &st) == 0 && pwrite(fd, &byte, 1, st.st_size) < 0) {
        return errno;
    }
    return EIO;
}

} // namespace

int AtomicRewrite::CommitNew()
{
    return Finish(false, 0, 0, 0666 & ~CurrentUmask());
}

int AtomicRewrite::CommitOnAnyFileSystem(mode_t mode)
{
    return Finish(false, 0, 0, mode, Mode::kAsked);
}

int AtomicRewrite::Finish(bool keepOwner, uid_t uid, gid_t gid, mode_t mode, Mode modeRule)
{
    int fd = fileno(stream_);
    // A write the stream could not make dropped its buffer, and later
    // flushes succeed: its error flag alone shows that content is missing.
    if (std::ferror(stream_) != 0) {
        errno = LostWriteError(fd);
        return ERR_WRITE;
    }
    if (std::fflush(stream_) != 0 || fsync(fd) != 0 || (keepOwner && fchown(fd, uid, gid) != 0) ||
        (fchmod(fd, mode & 07777) != 0 && modeRule == Mode::kRequired)) {
        return ERR_WRITE;
    }
    FILE *stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
        return ERR_WRITE;
    }
    if (rename(temp_, target_) != 0) {
        return ERR_RENAME;
    }
    pending_ = false;
    lock_.reset();
    // The rename lives in the directory: until that is on disk, a power cut
    // can bring the old file back.
    char szDir[sizeof target_];
    std::snprintf(szDir, sizeof szDir, "%s", target_);
    char *slash = std::strrchr(szDir, '/');
    if (slash == nullptr) {
        std::snprintf(szDir, sizeof szDir, "%s", ".");
    } else {
        slash[slash == szDir ? 1 : 0] = '\0';
    }
    UniqueFd dir(open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that cannot sync directories at all.
    if (!dir.valid() || (fsync(dir.get()) != 0 && errno != EINVAL)) {
        return ERR_WRITE;
    }
    return 0;
}

} // namespace corv
