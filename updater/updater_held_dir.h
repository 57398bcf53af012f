// The patch directory as the run judged it at its first entry, held open to
// the run's end. Its absolute name is looked up again from the top at every
// use, through directories another account may be able to rename, so the
// run and every program it starts reach the directory through the
// descriptor instead: "/proc/<pid>/fd/<n>" leads to it for all of them.
// Such a name means nothing once the run has ended, so what the log shows
// of a command or a path gives every descriptor's name of that form as the
// kernel names the directory (or file) now: the tree the run really used.
#pragma once

#include <string>
#include <string_view>

// True when "/proc/<pid>/fd/<n>" reaches the open file fd (the same device
// and inode): the way the run's later steps and the programs they start
// reach what the run holds. False, after logging, when it does not (no
// "/proc" mounted, or another process's).
bool UPDTReachableThroughProc(int fd);

// Takes fd, the patch directory judged (the caller keeps it open until
// UPDTLetGoPatchDir), as the directory every later step reaches the patch
// by: true when it can be reached so (UPDTReachableThroughProc), else false.
bool UPDTHoldPatchDir(int fd);
void UPDTLetGoPatchDir();
// The name of the directory held ("/proc/<pid>/fd/<n>"); empty when none is.
std::string UPDTHeldPatchDirName();

// text with every "/proc/self/fd/<n>" and "/proc/<pid>/fd/<n>" of this
// process shown as the kernel names descriptor n now; a descriptor without
// such a name (closed, removed, not a path) is left as it stands.
std::string UPDTShownName(std::string_view text);
