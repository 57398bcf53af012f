// The directory that only one update uses: the checked copies of the images,
// the boot loader's comparison buffer and the boot partition's new checksum
// list. Every account may create names in "/tmp", so a fixed name there
// would let any of them take the place first and stop or steer the run; the
// run's own directory is made fresh under a name nobody can guess, and only
// root can reach into it.
#pragma once

#include <string>
#include <sys/stat.h>

// This run's directory ("/tmp/corvupdate.XXXXXX", root's, mode 0700, with
// the update's mark), made at the first call. Empty, after logging, when it
// cannot be made.
const std::string &UPDTRunDir();
// A file of that directory; empty when there is none.
std::string UPDTRunFile(const char *szName);
// Removes this run's directory with everything in it, and the staging's own
// directories on the work volume (whatever the staging kept there for a
// roll-back is no longer needed at the run's end); the next UPDTRunDir makes
// a new one.
void UPDTReleaseRunDir();
// Removes the directories of earlier runs that were killed before their end:
// only root's own directories of that name that carry the update's mark,
// never through a link and never a mount. Only the holder of the one-update
// lock may call it: no other run is then alive.
void UPDTClearStaleRunDirs();

// The update's mark in a directory it made: a file of root's only the
// update writes, naming the directory's own device and inode, so that a
// directory renamed to one of the update's names (by another account, where
// it can rename names beside it) is never taken for one of the update's.
// Writes it into the directory open at dirFd (root's, made by the caller
// and empty): true when it stands, synced.
bool UPDTWriteRunMark(int dirFd);
// Whether a name inside a directory of the update is its mark's file.
bool UPDTIsRunMarkName(const char *szName);
// Whether the open directory is root's own that no one else can write and
// carries the update's mark for itself; st is its status (fstat).
bool UPDTHasRunMark(int dirFd, const struct stat &st);
