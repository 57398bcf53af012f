/*
 * Gets a disk's vendor name. CORVDiskVendorGet prefers the cached "vendor" string and falls back
 * to CORVDiskLnxDiskVendorGet, which reads the vendor from sysfs. When sysfs reports "ATA", the
 * model is matched against a table of maker patterns, and the first matching row replaces the
 * vendor.
 */
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cstdio>
#include <cstring>
#include <regex.h>

namespace {

// Model patterns of the drive makers, for disks whose vendor the kernel
// only knows as "ATA". Tried in order; two rows are not anchored.
struct VendorRow {
    const char *pattern;
    const char *vendor;
};
// Matching is case-insensitive, and each pattern needs at least one character after its prefix.
// For example, "WDC WD10EZEX" matches "^WDC.+" and gives "Western Digital", while a bare "ST"
// matches no row. The unanchored rows match their text anywhere in the model.
constexpr VendorRow kVendors[] = {
    {"^ST.+", "Seagate"},       {"^D...-.+", "IBM"},       {"^IBM.+", "IBM"},
    {"^HITACHI.+", "Hitachi"},  {"^IC.+", "Hitachi"},      {"^HTS.+", "Hitachi"},
    {"^FUJITSU.+", "Fujitsu"},  {"^MP.+", "Fujitsu"},      {"^TOSHIBA.+", "Toshiba"},
    {"^MK.+", "Toshiba"},       {"^MAXTOR.+", "Maxtor"},   {"^Pioneer.+", "Pioneer"},
    {"^PHILIPS.+", "Philips"},  {"^QUANTUM.+", "Quantum"}, {"FIREBALL.+", "Quantum"},
    {"^WDC.+", "Western Digital"}, {"WD.+", "Western Digital"},
};

bool ModelMatches(const char *szModel, const char *szPattern)
{
    regex_t regex;
    // The pattern is compiled on every call; one that fails to compile counts as no match and sets
    // the error code.
    if (regcomp(&regex, szPattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return false;
    }
    const bool matched = regexec(&regex, szModel, 0, nullptr, 0) == 0;
    regfree(&regex);
    return matched;
}

} // namespace

int CORVDiskVendorGet(const char *szPath, char *szVendor, int cbVendor)
{
    if (szPath == nullptr || szVendor == nullptr) {
        CORV_LOG("Invalid input parameters");
        return -1;
    }
    if (CORVDiskCacheFileStrGet(szPath, "vendor", szVendor, cbVendor) == 0 ||
        CORVDiskLnxDiskVendorGet(szPath, szVendor, cbVendor) == 0) {
        return 0;
    }
    syslog(LOG_DEBUG, "%s:%d Fail to get disk vendor, err=[0x%d]", CORV_SOURCE_FILE, __LINE__, WLIBCErrCodeGet());
    return -1;
}

int CORVDiskLnxDiskVendorGet(const char *szPath, char *szVendor, int cbVendor)
{
    if (szPath == nullptr || szVendor == nullptr || cbVendor <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    char file[4096];
    // Only the last path component names the sysfs entry, so "/dev/sda" and "sda" read the same
    // file.
    snprintf(file, sizeof file, "/sys/block/%s/device/vendor", corv::disk::LastComponent(szPath));
    switch (corv::ReadFirstLine(file, szVendor, cbVendor, corv::LineEnd::kCut)) {
    case corv::LineRead::kNoFile:
        CORV_ERR_SET(ERR_FILE_MISSING);
        return -1;
    case corv::LineRead::kNoLine:
        CORV_ERR_SET(ERR_READ);
        return -1;
    default:
        break;
    }
    // This is a prefix test, so any vendor string starting with these three letters goes on to the
    // model lookup.
    if (std::strncmp(szVendor, "ATA", 3) != 0) {
        return 0;
    }
    char model[128];
    // Without a model, the vendor stays as read and the call still succeeds.
    if (CORVDiskLnxDiskModelGet(szPath, model, sizeof model) != 0) {
        return 0;
    }
    for (const auto &row : kVendors) {
        if (ModelMatches(model, row.pattern)) {
            snprintf(szVendor, static_cast<size_t>(cbVendor), "%s", row.vendor);
            break;
        }
    }
    return 0;
}
