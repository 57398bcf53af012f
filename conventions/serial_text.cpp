/*
 * Reads a serial into a zero-filled scratch buffer, and copies a serial into a caller's buffer
 * either whole or not at all.
 */
#include "serial_text.h"

#include "corelib/proc.h"
#include "unique_fd.h"

#include <fcntl.h>

#include <cstring>

namespace corv {

SerialRead ReadSerialFile(const char *szPath, char (&text)[kSerialScratch])
{
    std::memset(text, 0, sizeof text);
    UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return SerialRead::OpenFailed;
    }
    // Asking for one byte less than the buffer keeps the last byte free for the NUL.
    const ssize_t n = WLIBCProcRead(fd.get(), text, sizeof text - 1);
    if (n < 0) {
        return SerialRead::ReadFailed;
    }
    text[n] = '\0';
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[length - 1] = '\0';
    }
    return SerialRead::Ok;
}

bool CopyWholeSerial(const char *szSerial, char *szBuffer, size_t cbBuffer)
{
    const size_t length = std::strlen(szSerial);
    // The NUL needs a byte too: a 16-character serial fits only when cbBuffer is at least 17.
    if (length >= cbBuffer) {
        std::memset(szBuffer, 0, cbBuffer);
        return false;
    }
    std::memcpy(szBuffer, szSerial, length + 1);
    return true;
}

} // namespace corv
