/*
 * Answers whether a disk supports the ATA SCT Command Transport, in two ways.
 * CORVDiskSctCmdSupportGet reads a value cached in the disk's cache file.
 * CORVDiskSctCmdSupportProbe asks the drive itself by running sg_sat_identify and testing bit 0 of
 * IDENTIFY word 206. The probe runs only when the board configuration enables SCT commands, the
 * disk counts as SATA, and no configured disk action turns SCT off; CORVDiskSctCmdOffGet reads
 * that last setting.
 */
#include "corelib/keyvalue.h"
#include "corelib/popen.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "hwlib/disk_action.h"
#include "hwlib/smartctl.h"
#include "shared/disk_paths.h"
#include "system_files.h"

#include <cstdio>
#include <cstring>

int CORVDiskSctCmdSupportGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // A path without "/dev/" finds no file.
    char name[32] = {};
    // For example, "/dev/sda" gives "sda"; %31s keeps the copy inside the buffer.
    sscanf(szDevice, "/dev/%31s", name);
    char file[4096];
    corv::disk::CacheFilePath(file, sizeof file, name, "sct_cmd_support");
    corv::FilePtr fp(fopen(file, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return 0;
    }
    int support = 0;
    if (fscanf(fp.get(), "%d", &support) != 1) {
        CORV_ERR_SET(ERR_READ);
        return 0;
    }
    // The cached integer is returned as stored; every failure also returns 0, so only the error
    // code tells a failure apart from "unsupported".
    return support;
}

namespace {

// IDENTIFY DEVICE as sg_sat_identify prints it: a header line, then rows of
// eight words after the row's word offset in hex.
constexpr const char *kIdentifyHeader = "Response for IDENTIFY DEVICE ATA";
// The row before the one of words 200-207.
constexpr unsigned int kRowBeforeWord206 = 198;

// Word 206 of IDENTIFY DEVICE from the tool's output; 0 when it never comes.
unsigned int IdentifyWord206(FILE *fp)
{
    char line[256];
    bool header = false;
    // Lines before the header are skipped; without a header the second loop never runs, and the
    // result is 0.
    while (!header && WLIBCProcFgets(line, sizeof line, fp) != nullptr) {
        header = strstr(line, kIdentifyHeader) != nullptr;
    }
    while (header && WLIBCProcFgets(line, sizeof line, fp) != nullptr) {
        unsigned int offset = 0;
        // Row offsets are hex: the row starting at 0xc8 = 200 is the first past 198 and holds
        // words 200-207.
        if (sscanf(line, "%x", &offset) != 1 || offset <= kRowBeforeWord206) {
            continue;
        }
        unsigned short word = 0;
        // Skips the offset and words 200-205, then reads word 206; a row too short to reach it
        // gives 0.
        return sscanf(line, "%*x%*x%*x%*x%*x%*x%*x%hx%*x", &word) == 1 ? word : 0;
    }
    return 0;
}

} // namespace

int CORVDiskSctCmdSupportProbe(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    if (WLIBCFileCheckKeyValue(corv::kBoardConf, "support_sct_cmd", "yes", 0) != 1 ||
        CORVDiskIsSataDisk(szDevice) != 1 || CORVDiskSctCmdOffGet(szDevice) == 1) {
        return 0;
    }
    FILE *fp = WLIBCPopen("/usr/corv/bin/sg_sat_identify", "r", szDevice, nullptr);
    if (fp == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
        return 0;
    }
    const unsigned int word = IdentifyWord206(fp);
    // The pipe is closed before the bit is tested; the tool's exit status plays no part.
    WLIBCPclose(fp);
    // Bit 0: SCT Command Transport supported.
    return (word & 0x1) != 0 ? 1 : 0;
}

int CORVDiskSctCmdOffGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    unsigned int actions = 0;
    DISK_ACTION_LIST *list = nullptr;
    if (CORVDiskConfigDiskActionGet(szDevice, &actions, &list) != 0) {
        CORV_LOG("Failed to get disk configure action.");
        return 0;
    }
    CORVDiskActionListFree(&list);
    // The action list itself is not needed, so it is freed at once; a failed configuration read
    // counts as "not off".
    return (actions & (1u << DISK_ACTION_SCT_OFF)) != 0 ? 1 : 0;
}
