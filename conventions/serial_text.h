// Serial numbers as the kernel and the system's own files publish them: one
// short text, perhaps with a line end.
#pragma once

#include <cstddef>

namespace corv {

// The scratch buffer of one serial read: at most 35 characters and the NUL.
constexpr size_t kSerialScratch = 36;

// The kernel's information files of the normal and the custom serial.
constexpr const char *kKernelSerialFile = "/proc/sys/kernel/corv_serial";
constexpr const char *kKernelCustomSerialFile = "/proc/sys/kernel/corv_custom_serial";

enum class SerialRead { Ok, OpenFailed, ReadFailed };

// One read of up to 35 bytes from szPath into the zero-filled text; one
// trailing line feed is dropped.
SerialRead ReadSerialFile(const char *szPath, char (&text)[kSerialScratch]);

// Copies a whole serial into the caller's buffer. A serial that does not fit
// is never cut (a key derived from part of it would be wrong): the buffer is
// zero-filled and false returned, for the caller to record 0x0D00.
bool CopyWholeSerial(const char *szSerial, char *szBuffer, size_t cbBuffer);

} // namespace corv
