// The directory that only one update uses: the checked copies of the images,
// the boot loader's comparison buffer and the boot partition's new checksum
// list. Every account may create names in "/tmp", so a fixed name there
// would let any of them take the place first and stop or steer the run; the
// run's own directory is made fresh under a name nobody can guess, and only
// root can reach into it.
#pragma once

#include <string>

// This run's directory ("/tmp/corvupdate.XXXXXX", root's, mode 0700), made
// at the first call. Empty, after logging, when it cannot be made.
const std::string &UPDTRunDir();
// A file of that directory; empty when there is none.
std::string UPDTRunFile(const char *szName);
// Removes this run's directory with everything in it; the next UPDTRunDir
// makes a new one.
void UPDTReleaseRunDir();
// Removes the directories of earlier runs that were killed before their end:
// only root's own directories of that name, never through a link. Only the
// holder of the one-update lock may call it: no other run is then alive.
void UPDTClearStaleRunDirs();
