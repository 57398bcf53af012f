/*
 * Reports that this build is not the Cznm edition, and copies the serial number text from a fixed
 * file into a caller buffer. Each failure records its own error code and returns -1.
 */
#include "corelib/serial.h"
#include "corv_conventions.h"
#include "serial_text.h"

int CORVIsCznmEdition(void)
{
    return 0;
}

int CORVCznmSerialNumberGet(char *szSerial, int cbSize)
{
    if (!CORV_ARG_NOT_NULL(szSerial) || !CORV_ARG_POSITIVE(cbSize)) {
        return -1;
    }
    char text[corv::kSerialScratch];
    // Open and read failures return before CopyWholeSerial runs, so szSerial is never written on
    // those paths.
    switch (corv::ReadSerialFile("/usr/corv/etc/corvcznm/serial", text)) {
    case corv::SerialRead::OpenFailed:
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    case corv::SerialRead::ReadFailed:
        CORV_ERR_SET(ERR_READ);
        return -1;
    case corv::SerialRead::Ok:
        break;
    }
    // A serial that CopyWholeSerial refuses for this cbSize is reported as an invalid argument.
    if (!corv::CopyWholeSerial(text, szSerial, static_cast<size_t>(cbSize))) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return 0;
}
