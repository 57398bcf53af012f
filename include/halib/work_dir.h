// The cluster's work directory "/tmp/ha": the lock files, the node-status
// file, the message handler's working copy, the answers from the peer and
// the flags of this library and of the cluster package live there. "/tmp"
// is open to every account, so the directory counts only while it is root's
// own directory that no other account can write (nobody else can then add,
// swap or remove a name in it); a file in it is read only then.
#pragma once

// Without a slash at the end: a link at the name must be looked at, not
// followed.
#define HA_WORK_DIR "/tmp/ha"

// Before the first file is made in it: makes "/tmp/ha" root's own directory
// (mode 0755) that no other account can write, keeping one that already is;
// whatever else stands at the name (another account's directory, a link,
// one that others may write) is moved aside first, logged. 1 when it is such
// a directory, else 0 after logging.
int HAWorkDirMake(void);

// For a reader: 1 when "/tmp/ha" is root's own directory that no other
// account can write. Else 0 and its files count as absent: errno ENOENT when
// nothing is there, otherwise EPERM after logging.
int HAWorkDirIsRootOnly(void);
