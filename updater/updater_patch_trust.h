// What of a patch root may use: the run starts the patch's programs as root,
// writes its images where the box boots, stages its payloads for the next
// boot and reads its files for what they say, so the directory counts only
// as root's own that no other account can write, and each of its members
// only as root's own regular file or directory that no other account may
// write. A tar run by root leaves every member with the owner and mode the
// archive gives it, so none of that follows from the patch having been
// unpacked by root. Writable by its group counts as written by root alone
// when that group is root's (gid 0): an archive made under a umask of 002
// with ids 0:0 leaves such members. A link counts by what it names: only a
// relative one that, followed inside the patch directory without leaving
// it, names such a member (the patch's trees move and copy with their
// links, e.g. a library's versioned name); inside "packages" and
// "sas_fw_upgrade_tool", each staged on its own, without leaving that tree.
#pragma once

#include "unique_fd.h"

#include <sys/stat.h>

// True when szPath names root's own directory itself (not a link to one)
// that no other account can write. Otherwise false; when
// something stands there it is logged with its mode and owner, and when
// nothing does errno tells why (the caller logs that its own way).
bool UPDTPatchDirTrusted(const char *szPath);

// The directory at szPath, judged as UPDTPatchDirTrusted judges it, held
// open (close-on-exec) and judged again as opened: what the descriptor
// reaches is the directory checked, whatever is later renamed above it.
// Otherwise an invalid descriptor as UPDTPatchDirTrusted fails (a directory
// swapped between the look and the open is logged as refused, errno EPERM).
corv::UniqueFd UPDTPatchDirOpen(const char *szPath);

// True when the directory held as fd is still one UPDTPatchDirTrusted
// takes.
bool UPDTPatchDirHeldTrusted(int fd);

// True when szPath, looked up now, reaches the directory held as fd (the
// same device and inode): false once a directory above it was renamed and
// another put under its name.
bool UPDTPatchDirReaches(const char *szPath, int fd);

// The member szName names below the patch directory held as dirFd (a
// relative path; the patch's own relative links are followed as far as
// they stay inside), opened (read-only, close-on-exec, never blocking) as
// what UPDTPatchMembersTrusted takes: every directory passed and the member
// reached root's own that no other account may write. Otherwise an invalid
// descriptor with errno ENOENT when nothing stands at the name, else EPERM
// with *pszWhy telling why and *pSt what was judged last (both may be
// null).
corv::UniqueFd UPDTPatchMemberOpen(int dirFd, const char *szName, struct stat *pSt, const char **pszWhy);

// The regular file or directory szName leads to below the patch directory
// held as dirFd, reached as UPDTPatchMemberOpen reaches a member (never by a
// name looked up again from the top, a link only as far as it stays
// inside) and opened the same way, but whoever owns it and what passed on
// the way: for a check of what the patch holds where, whose owners the walk
// judges (UPDTPatchMembersTrusted). Otherwise an invalid descriptor, errno
// as there.
corv::UniqueFd UPDTPatchMemberReach(int dirFd, const char *szName);

// True when nothing stands at szPath (the patch does without the program),
// or when it is root's own regular file itself (not a link) that no other
// account may write. Otherwise false, after logging the file (as
// szShown when given, e.g. the absolute name of a path relative to the
// patch directory) and why it is refused.
bool UPDTPatchProgramTrusted(const char *szPath, const char *szShown = nullptr);

// As UPDTPatchProgramTrusted, for a program the caller cannot do without:
// nothing at szPath is refused too, logged.
bool UPDTPatchProgramStands(const char *szPath);

// How UPDTPatchMembersTrusted walks the patch directory.
typedef struct {
    // The directory's name in the log (the walk itself starts at ".").
    const char *szShownDir;
    // Top-level names of the patch's programs: each is judged, and logged,
    // as UPDTPatchProgramTrusted judges a program.
    const char *const *rgszPrograms;
    int cPrograms;
    // A top-level name of the run's own left out of the walk (it follows
    // rules of its own) when root's own directory that no other account can
    // write stands there; anything else there (a link, a file) is refused.
    // Or NULL.
    const char *szOwnName;
} UPDTPATCHWALK;

// True when every member of the patch directory the process has entered
// ("."), at any depth, is root's own regular file or directory, not on
// another file system, that no other account may write, or a link that
// names such a member as described above, and the walk's own name is
// absent or root's own directory as described there.
// Otherwise false, after logging the first member that is not and why
// (its mode and owner), one line.
bool UPDTPatchMembersTrusted(const UPDTPATCHWALK *pWalk);
