// What of a patch root may use: the run starts the patch's programs as root,
// writes its images where the box boots, stages its payloads for the next
// boot and reads its files for what they say, so the directory counts only
// as root's own that no other account can write, and each of its members
// only as root's own regular file or directory (never a link) that no other
// account may write. A tar run by root leaves every member with the owner
// and mode the archive gives it, so none of that follows from the patch
// having been unpacked by root.
#pragma once

#include "unique_fd.h"

// True when szPath names root's own directory itself (not a link to one)
// that neither its group nor others can write. Otherwise false; when
// something stands there it is logged with its mode and owner, and when
// nothing does errno tells why (the caller logs that its own way).
bool UPDTPatchDirTrusted(const char *szPath);

// The directory at szPath, judged as UPDTPatchDirTrusted judges it, held
// open (close-on-exec) and judged again as opened: what the descriptor
// reaches is the directory checked, whatever is later renamed above it.
// Otherwise an invalid descriptor as UPDTPatchDirTrusted fails (a directory
// swapped between the look and the open is logged as refused, errno EPERM).
corv::UniqueFd UPDTPatchDirOpen(const char *szPath);

// True when nothing stands at szPath (the patch does without the program),
// or when it is root's own regular file itself (not a link) that neither
// group nor others may write. Otherwise false, after logging the file (as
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
    // rules of its own), or NULL.
    const char *szOwnName;
} UPDTPATCHWALK;

// True when every member of the patch directory the process has entered
// ("."), at any depth, is root's own regular file or directory, not a link
// and not on another file system, that neither group nor others may write.
// Otherwise false, after logging the first member that is not and why
// (its mode and owner), one line.
bool UPDTPatchMembersTrusted(const UPDTPATCHWALK *pWalk);
