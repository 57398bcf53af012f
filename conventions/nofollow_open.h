// Opening files in places that another account may write ("/tmp", a patch's
// tree): never through a link at the last step of the path, never blocking
// on a FIFO or a device, and keeping the file only when it is what the
// caller expects.
#pragma once

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace corv {

// Opens an existing path without following a link in its last component and
// without blocking (flags: the access mode and such as O_APPEND; never
// O_CREAT or O_TRUNC). A link fails with ELOOP. Whatever the path names is
// opened, so the caller checks what it got with fstat.
UniqueFd OpenNoFollow(const char *szPath, int flags);

// Whose file a caller accepts.
enum class FileOwner { Any, Root };

// The regular file at szPath, opened with flags as above, and only when it
// is the very regular file the path named when looked at (lstat first, so
// that nothing else, a device node included, is ever opened), owned by root
// when owner says so. *pStat (when given) then holds the opened file's
// status. Otherwise an invalid descriptor with errno set: ELOOP for a link,
// EISDIR for a directory, EINVAL for any other kind of file, ESTALE when the
// file opened is not the one looked at, EPERM for another owner's file.
UniqueFd OpenRegularNoFollow(const char *szPath, int flags = O_RDONLY, struct stat *pStat = nullptr,
                             FileOwner owner = FileOwner::Any);

// True when the path is a directory itself (not a link to one) that belongs
// to root and that neither its group nor others can write: nobody but root
// can then add, swap or remove a name in it.
bool IsRootOnlyDirectory(const char *szPath);

// True when the path names root's own regular file itself, not a link to
// one, and under this one name: a second name that another account gave a
// file of root's (a hard link, where the kernel does not forbid it) is no
// more root's answer at this path than a symbolic link is. In a directory
// that every account may write but only the owner of an entry may remove or
// rename it (the sticky "/tmp"), such a file stays what it was looked at: it
// may then be read, or taken as a flag, by name.
bool IsRootRegularFile(const char *szPath);

// Removes whatever the path names, a directory with everything below it,
// without ever following a link: a link goes, never what it leads to. True
// when nothing is left at the path.
bool RemoveNoFollow(const char *szPath);

// Makes the path root's own directory with the mode given (see
// IsRootOnlyDirectory), keeping one that already is; anything else at the
// path (a link, another account's directory, a file, a FIFO) is removed
// first and logged. False, after logging, when the path could not be made
// such a directory.
bool MakeRootOnlyDirectory(const char *szPath, mode_t mode);

// Makes the path name root's own regular file (see IsRootRegularFile),
// keeping one that already does; anything else at the path is replaced,
// logged, by a new empty file with the mode given, renamed over it (a
// directory is removed first: nothing can be renamed over one). Once root's
// own, the entry stays so in a sticky directory. False, after logging, when
// the path could not be made such a file.
bool MakeRootRegularFile(const char *szPath, mode_t mode);

} // namespace corv
