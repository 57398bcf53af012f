/*
 * Matches a disk's vendor name against an extended regular expression: an empty pattern matches
 * every disk without the vendor being read, and failing to get the vendor counts as no match (0).
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"

#include <regex.h>

int CORVDiskVendorMatch(const char *szPath, const char *szPattern)
{
    if (szPath == nullptr || szPattern == nullptr) {
        CORV_LOG("Invalid arguments");
        return 0;
    }
    if (szPattern[0] == '\0') {
        return 1;
    }
    char vendor[32];
    if (CORVDiskVendorGet(szPath, vendor, sizeof vendor) != 0) {
        CORV_LOG("Fail to get disk vendor name of %s", szPath);
        return 0;
    }
    return CORVRegexMatch(vendor, szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}
