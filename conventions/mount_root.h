// Whether a directory is the root of a mount, by the kernel's own mark on
// it: a bind mount of a directory of the same file system keeps the device
// number of its parent, so no comparison of device numbers tells it; and a
// path that ends in "/" or "/." names its directory, never a mount above it.
#pragma once

namespace corv {

// Where the answer comes from: statx's mount-root attribute, or, on a
// kernel without it, the mount table (the mount the directory lies on
// against the one its parent lies on). The table alone is there so that
// both answers can be compared.
enum class MountLookup { kAttributeOrTable, kTableOnly };

// Whether the path names a directory (not a link to one) that is the root
// of a mount. Nothing there, or anything but a directory: false. A
// directory the lookup cannot tell about counts as a mount.
bool IsMountRoot(const char *szPath, MountLookup lookup = MountLookup::kAttributeOrTable);

// The same for the directory open at the descriptor (an O_PATH one too):
// what a walk that opened it is about to enter.
bool IsMountRootDir(int dirFd, MountLookup lookup = MountLookup::kAttributeOrTable);

} // namespace corv
