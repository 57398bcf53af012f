/*
 * Reads a disk's model from "/sys/block/<last path component>/device/model", taking the first line
 * without its end and then trimming blanks.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cstdio>

int CORVDiskLnxDiskModelGet(const char *szPath, char *szModel, int cbModel)
{
    if (szModel == nullptr || cbModel <= 0 || szPath == nullptr) {
        CORV_LOG("Bad parameters.");
        return -1;
    }
    char file[4096];
    snprintf(file, sizeof file, "/sys/block/%s/device/model", corv::disk::LastComponent(szPath));
    // Only a missing file or an absent line fail; every other read result counts as success.
    switch (corv::ReadFirstLine(file, szModel, cbModel, corv::LineEnd::kCut)) {
    case corv::LineRead::kNoFile:
        CORV_LOG("Failed to open %s", file);
        return -1;
    case corv::LineRead::kNoLine:
        CORV_LOG("Failed get disk model");
        return -1;
    default:
        break;
    }
    // A failed trim is only logged, and the untrimmed model is still returned with 0.
    if (WLIBCStrTrimSpace(szModel, nullptr) < 0) {
        CORV_LOG("Failed to trim model %s.", szModel);
    }
    return 0;
}
