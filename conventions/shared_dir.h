// Names in a directory that other accounts can write (the shared "/tmp" at
// 01777, a patch's tree): how root opens what stands there (never through a
// link at the last step, never blocking on a FIFO or a device), which of
// what it finds it trusts (a flag, a file's content, a directory), how it
// makes its own in place of a planting (moved aside, never removed through,
// never emptied), and how it mounts there.
//
// Hard links: where the kernel lets an account link a file it does not own
// (fs.protected_hardlinks = 0), no check on a file can tell root's flag from
// a second name of another file of root's. These rules rely on the kernel's
// protection for that (RootHardLinksProtected) and never replace or remove a
// file of root's for having a second name; links, FIFOs, directories and
// other accounts' files are defended without any kernel help.
#pragma once

#include "unique_fd.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace corv {

// Opens an existing path without following a link in its last component and
// without blocking (flags: the access mode and such as O_APPEND; never
// O_CREAT or O_TRUNC). A link fails with ELOOP. Whatever the path names is
// opened, so the caller checks what it got with fstat.
UniqueFd OpenNoFollow(const char *szPath, int flags);

// Whose file a caller accepts: any account's, or root's own that no other
// account may write (whose content is then root's word).
enum class FileOwner { Any, Root };

// The regular file at szPath, opened with flags as above, and only when it
// is the very regular file the path named when looked at (lstat first, so
// that nothing else, a device node included, is ever opened), and root's own
// file no one else may write when owner says so. *pStat (when given) then
// holds the opened file's status. Otherwise an invalid descriptor with errno
// set: ELOOP for a link, EISDIR for a directory, EINVAL for any other kind
// of file, ESTALE when the file opened is not the one looked at, EPERM for
// another owner's file or one that group or others may write.
UniqueFd OpenRegularNoFollow(const char *szPath, int flags = O_RDONLY, struct stat *pStat = nullptr,
                             FileOwner owner = FileOwner::Any);

// What root takes at its word once it has looked at it (lstat, fstatat
// without following a link): root's own, and neither its group nor others
// may write it. The kind of file is the caller's to judge.
bool IsRootTrusted(const struct stat &st);

// True when the path is a directory itself (not a link to one) that belongs
// to root and that neither its group nor others can write: nobody but root
// can then add, swap or remove a name in it.
bool IsRootOnlyDirectory(const char *szPath);

// A flag: true when the path names root's own regular file itself, not a
// link to one. Its being there is the answer; in the sticky "/tmp" no other
// account can remove or rename it.
bool IsRootFlag(const char *szPath);

// A file read for what it says: root's own regular file (not a link) that
// neither group nor others may write.
bool IsRootTrustedFile(const char *szPath);

// Whether accounts other than root can create names in the directory that
// holds szPath: only there is anything moved out of root's way.
bool ParentSharedWithOthers(const char *szPath);

// "XXXXXX" of a new name beside another: six letters and digits.
std::string RandomSuffix();

// Moves whatever stands at szPath out of the way, logged: renamed to a new
// name beside it ("<path>.planted-XXXXXX"), never removed and never walked
// into. A mount point refuses the rename, and a caller that is not root
// moves nothing (EPERM). True when nothing stands at the path any more.
bool MoveAside(const char *szPath);

// Removes a tree that root made itself (a run's own directory), without
// following a link and without crossing into another file system mounted
// below it. True when nothing is left at the path.
bool RemoveNoFollow(const char *szPath);

// Makes the path root's own directory with the mode given (see
// IsRootOnlyDirectory), keeping one that already is. A directory root owns
// is never moved: where group or others may write it, its mode is set to
// the one given in place, and then each name in it that is not root's own (what
// another account could have put there meanwhile) is moved aside within it.
// Anything else at the path is moved aside first where other accounts can
// create names beside it; elsewhere (only root could have put it there) it
// is left as it is and the call fails. False, after logging, when the path
// is not such a directory in the end.
bool MakeRootOnlyDirectory(const char *szPath, mode_t mode);

// Makes the path name a flag of root's (see IsRootFlag), mode 0644 whatever
// the umask, created exclusively; a flag of root's already there is kept,
// and anything else is moved aside first. False, after logging, when no flag
// of root's stands there in the end. A caller that is not root only creates
// the file where nothing stands and moves nothing: true when a regular file
// (not a link) stands there then.
bool MakeRootFlag(const char *szPath);

// Removes root's flag at the path; anything else there is no flag and is
// left alone. True when no flag of root's is left.
bool RemoveRootFlag(const char *szPath);

// Makes the path name root's own regular file that no one else may write
// (see IsRootTrustedFile), keeping one that already does; anything else at
// the path is replaced, logged, by a new empty file with the mode given,
// renamed over it (a directory, which nothing can be renamed over, is moved
// aside first). False, after logging, when the path could not be made such
// a file.
bool MakeRootRegularFile(const char *szPath, mode_t mode);

// What stands at a mount point before a mount.
enum class MountPoint {
    Ready,   // root's own directory with nothing mounted on it
    Mounted, // the expected device is mounted there already
    Refused, // anything else: another mount, or a name that cannot be made ready
};

// Gets szPath ready for a mount of the device whose file systems carry the
// device number given (what stat reports as st_dev for a file on it). The
// kernel's word decides whether the device is already mounted there, never
// the name of a mount's source. Another file system mounted there is
// refused without touching anything; otherwise the path is made root's own
// directory (MakeRootOnlyDirectory), or, below a directory only root can
// write, taken as the directory it is. Logged.
MountPoint PrepareMountPoint(const char *szPath, dev_t device);

// True when szPath itself (not a link) is the root of a mount of the device
// with that number.
bool IsMountedDevice(const char *szPath, dev_t device);

// False, after logging one warning, when the kernel lets an account give a
// file it does not own another name (fs.protected_hardlinks is not 1).
bool RootHardLinksProtected();

} // namespace corv
