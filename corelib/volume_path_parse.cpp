/*
 * Recognises volume mount paths. CORVVolumePathParse reads the kind and number from a path's
 * prefix, and CORVVolumePathRootGet cuts a path down to the root directory of its volume. Both
 * report null arguments through the error state.
 */
#include "corelib/volume.h"
#include "corv_conventions.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Pairs a path prefix with the volume kind it denotes.
struct Prefix {
    const char *sz;
    int kind;
};

// Longer prefixes first: "/volume" would take them all.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOLUME_KIND_X},
    {"/volumeUSB", VOLUME_KIND_USB},
    {"/volumeSATA", VOLUME_KIND_SATA},
    {"/volumeGluster", VOLUME_KIND_GLUSTER},
    {"/volume", VOLUME_KIND_INTERNAL},
};

// Reads the decimal digits at the start of a string, clamped to INT32_MAX; e.g. "12/a" gives 12
// and "/a" gives 0.
int LeadingNumber(const char *sz)
{
    int64_t value = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        value = value * 10 + (*sz - '0');
        // The check runs after each digit in 64 bits, so it stops the loop before the value can
        // overflow.
        if (value > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int>(value);
}

} // namespace

// Returns 1 with the kind and number filled, 0 for an unsupported path and -1 for null arguments.
int CORVVolumePathParse(const char *szPath, VolumePath *pPath)
{
    if (szPath == nullptr || pPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    const Prefix *found = nullptr;
    for (const Prefix &prefix : kPrefixes) {
        // The first match wins; e.g. "/volumeUSB2" stops at /volumeUSB before reaching /volume.
        if (std::strncmp(szPath, prefix.sz, std::strlen(prefix.sz)) == 0) {
            found = &prefix;
            break;
        }
    }
    if (found == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "NOT supported volume path: %s", szPath);
        return 0;
    }
    const char *rest = szPath + std::strlen(found->sz);
    // For internal and X paths, everything up to the next slash must be digits. So
    // "/volume1.snap_2" is refused, while "/volume/x" passes with number 0. Other kinds accept any
    // text, which gives number 0.
    if (found->kind == VOLUME_KIND_INTERNAL || found->kind == VOLUME_KIND_X) {
        for (const char *p = rest; *p != '\0' && *p != '/'; ++p) {
            if (*p < '0' || *p > '9') {
                CORV_LOG_AT(LOG_DEBUG, "NOT supported volume path: %s", szPath);
                return 0;
            }
        }
    }
    pPath->number = LeadingNumber(rest);
    pPath->kind = found->kind;
    return 1;
}

// Writes the root of the volume holding a path, and its kind, into pRoot; returns 0 on a match and
// -1 otherwise.
int CORVVolumePathRootGet(const char *szPath, VolumePathRoot *pRoot)
{
    if (szPath == nullptr || pRoot == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    char *szRoot = pRoot->szRoot;
    const size_t cbRoot = sizeof pRoot->szRoot;
    int a = 0;
    int b = 0;
    int c = 0;
    char szComponent[4096] = {};
    constexpr char kSataShare[] = "/volumeSATA/satashare";

    // sscanf counts only assigned values, so the trailing "/%*s" is not enforced and "/volume1"
    // alone matches the next pattern with a=1. Snapshots come first because "/volume1.snap_2/f"
    // would otherwise match /volume%d as "/volume1".
    if (std::sscanf(szPath, "/volume%d.snap_%d/%*s", &a, &b) == 2) {
        std::snprintf(szRoot, cbRoot, "/volume%d.snap_%d", a, b);
        pRoot->kind = VOLUME_KIND_INTERNAL;
    } else if (std::sscanf(szPath, "/volume%d/%*s", &a) == 1) {
        std::snprintf(szRoot, cbRoot, "/volume%d", a);
        pRoot->kind = VOLUME_KIND_INTERNAL;
    } else if (std::sscanf(szPath, "/volumeGluster%d/%*s", &a) == 1) {
        std::snprintf(szRoot, cbRoot, "/volumeGluster%d", a);
        pRoot->kind = VOLUME_KIND_GLUSTER;
    } else if (std::sscanf(szPath, "/volumeX%d/%*s", &a) == 1) {
        std::snprintf(szRoot, cbRoot, "/volumeX%d", a);
        pRoot->kind = VOLUME_KIND_X;
    } else if (std::sscanf(szPath, "/volumeUSB%d/usbshare%d-%d/%*s", &a, &b, &c) == 3) {
        std::snprintf(szRoot, cbRoot, "/volumeUSB%d/usbshare%d-%d", a, b, c);
        pRoot->kind = VOLUME_KIND_USB;
    } else if (std::sscanf(szPath, "/volumeUSB%d/%4095[^/]", &a, szComponent) == 2 &&
               std::strncmp(szComponent, "usbshare", 8) == 0) {
        if (std::snprintf(szRoot, cbRoot, "/volumeUSB%d/%s", a, szComponent) >= static_cast<int>(cbRoot)) {
            // Bounded like every root: a longer share name is cut.
        }
        pRoot->kind = VOLUME_KIND_USB;
    } else if (std::sscanf(szPath, "/volumeSATA%d/satashare%d-%d/%*s", &a, &b, &c) == 3) {
        std::snprintf(szRoot, cbRoot, "/volumeSATA%d/satashare%d-%d", a, b, c);
        pRoot->kind = VOLUME_KIND_SATA;
    } else if (std::sscanf(szPath, "/volumeSATA%d/%4095[^/]", &a, szComponent) == 2 &&
               std::strcmp(szComponent, "satashare") == 0) {
        std::snprintf(szRoot, cbRoot, "/volumeSATA%d/satashare", a);
        pRoot->kind = VOLUME_KIND_SATA;
    } else if (std::sscanf(szPath, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2 &&
               std::strncmp(szPath, kSataShare, sizeof kSataShare - 1) == 0) {
        std::snprintf(szRoot, cbRoot, "/volumeSATA/satashare%d-%d", a, b);
        pRoot->kind = VOLUME_KIND_SATA;
    } else if (std::strncmp(szPath, kSataShare, sizeof kSataShare - 1) == 0) {
        std::snprintf(szRoot, cbRoot, "%s", kSataShare);
        pRoot->kind = VOLUME_KIND_SATA;
    } else {
        return -1;
    }
    return 0;
}
