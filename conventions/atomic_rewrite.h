// Atomic replacement of a file: the new content goes to a temporary file
// "<path>.rewrite-XXXXXX" next to it, which is flushed, synced, given the
// owner and mode the file is to keep, and renamed over it; the directory is
// synced after the rename. The temporary file is locked while it exists, so
// that the next rewrite can tell the ones of a writer that died (killed, or
// a power cut) and remove them. Readers see either the old or the new file, never a
// partial one, and a reported success survives a power cut.
#pragma once

#include "unique_fd.h"

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace corv {

class AtomicRewrite {
public:
    AtomicRewrite() = default;
    // Removes the temporary file unless it was renamed over the target.
    ~AtomicRewrite();
    AtomicRewrite(const AtomicRewrite &) = delete;
    AtomicRewrite &operator=(const AtomicRewrite &) = delete;

    // Creates the temporary file for szPath (close-on-exec, and locked).
    // Returns 0, or the error code for the caller to record (ERR_OPEN, errno
    // that of the failed call); a file whose lock is refused is removed
    // again.
    int Open(const char *szPath);
    // The temporary file's stream, valid between Open and Commit.
    FILE *Stream() const { return stream_; }
    // Flushes, syncs, chowns and chmods (mode & 07777) the temporary file,
    // closes it, renames it over the target and syncs the directory.
    // Returns 0, ERR_WRITE or ERR_RENAME (errno is that of the failed call).
    // A stream that saw any write error is never renamed: ERR_WRITE, and
    // the target keeps its old content.
    int Commit(uid_t uid, gid_t gid, mode_t mode);
    // The same for a file that did not exist before: it keeps the process's
    // own owner and gets the mode of a newly created file (0666 under the
    // umask).
    int CommitNew();
    // The same on a file system that may keep no Unix owner or mode (the
    // boot partition's FAT refuses modes it cannot store): the file keeps
    // the process's own owner, and the mode is asked for without a refusal
    // failing the rewrite.
    int CommitOnAnyFileSystem(mode_t mode);

private:
    enum class Mode { kRequired, kAsked };
    int Finish(bool keepOwner, uid_t uid, gid_t gid, mode_t mode, Mode modeRule = Mode::kRequired);

    char target_[4096] = {};
    char temp_[4096] = {};
    FILE *stream_ = nullptr;
    // Holds the temporary file's lock until it is renamed (the stream is
    // closed before that).
    UniqueFd lock_;
    bool pending_ = false;
};

// Removes the temporary files that rewrites of szPath left when their writer
// died (killed, or a power cut): only regular files whose lock no live
// rewrite holds. Best effort. A caller that counts the room of a directory
// calls it first, so that such a file counts as free.
void RemoveStaleRewrites(const char *szPath);
// Whether a directory entry bears the name of a rewrite's temporary file of
// the file named base in that directory.
bool IsRewriteTempOf(std::string_view entry, std::string_view base);

} // namespace corv
