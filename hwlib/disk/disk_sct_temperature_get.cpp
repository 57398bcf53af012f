/*
 * Reads a disk's current temperature from the SCT status log. sg_raw issues an ATA pass-through
 * READ LOG EXT of log E0h, and the hex dump it prints is scanned for the row holding byte 200.
 * Disks whose cached SCT support flag is unset get -1 without any command being sent.
 */
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "hwlib/smartctl.h"

#include <cstdio>

namespace {

// The row of the SCT status that holds byte 200, the current temperature.
constexpr unsigned int kLastRowBefore = 184;
// A reading above this many degrees is rejected with -1.
constexpr int kHottestSct = 100;

} // namespace

int CORVDiskSctTemperatureGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (CORVDiskSctCmdSupportGet(szDevice) == 0) {
        return -1;
    }
    // READ LOG EXT of the SCT command/status log (E0h), one block, PIO in.
    FILE *fp = WLIBCPopen("/usr/corv/bin/sg_raw", "r", "-r", "512", szDevice, "85", "08", "0e", "00", "00", "00",
                          "01", "00", "e0", "00", "00", "00", "00", "00", "2f", "00", nullptr);
    if (fp == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    int temperature = -1;
    unsigned int offset = 0;
    char line[256];
    while (fgets(line, sizeof line, fp) != nullptr) {
        unsigned int rowOffset = 0;
        if (sscanf(line, "%x", &rowOffset) == 1) {
            offset = rowOffset;
        }
        // Lines without an offset inherit the previous one. With 16 bytes per row, the first row
        // past 184 starts at 0xc0 = 192, and skipping its offset and bytes 192-199 leaves byte
        // 200.
        if (offset > kLastRowBefore) {
            unsigned int value = 0;
            if (sscanf(line, "%*x %*x %*x %*x %*x %*x %*x %*x %*x %x", &value) == 1) {
                temperature = static_cast<int>(value);
            }
            // Scanning stops at that row even if its value fails to parse, in which case the
            // temperature stays -1.
            break;
        }
    }
    // A nonzero exit status from the tool discards any value already read.
    if (WLIBCPclose(fp) != 0 || temperature > kHottestSct) {
        return -1;
    }
    return temperature;
}
