/*
 * Decides whether a drive is a bundle SSD: from the disk cache when it holds the answer, else by
 * checking that the drive is a supported SSD whose model entry marks it a bundle. Both functions
 * return 1 for yes, 0 for no and -1 on failure.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/drive_bundle.h"

#include <cstdio>

int CORVSsdBundleIsBundleSsd(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_LOG("Invalid input parameters");
        return -1;
    }
    char cached[32] = {};
    switch (CORVDiskAttrStrFromCacheGet(szDevice, DISK_CACHE_IS_BUNDLE_SSD, cached, sizeof cached)) {
    case 0: {
        int value = 0;
        // Only cached text reading as the integer 1 counts as yes.
        return sscanf(cached, "%d", &value) == 1 && value == 1 ? 1 : 0;
    }
    case 1:
        return SsdBundleIsBundleSsdNoCache(szDevice);
    default:
        CORV_LOG("Failed to get is bundle ssd from cache");
        return -1;
    }
}

int SsdBundleIsBundleSsdNoCache(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_LOG("Invalide input parameters");
        return -1;
    }
    const int ssd = CORVDiskIsSSD(szDevice);
    if (ssd == -1) {
        CORV_LOG("Failed to check if %s is ssd", szDevice);
        return -1;
    }
    if (ssd != 1 || CORVDiskCompatibilityCurrentGet(szDevice, 1) != DISK_COMPAT_SUPPORT) {
        return 0;
    }
    DRIVE_MODEL_CONF *conf = nullptr;
    const int result = CORVDriveBundleModelConfGet(szDevice, &conf);
    CORVDriveBundleModelConfFree(&conf);
    if (result == -1) {
        CORV_LOG("Failed to get model conf for %s", szDevice);
        return -1;
    }
    // Results 1 and 2, not a bundle or no entry, both mean no.
    return result == 0 ? 1 : 0;
}
