/*
 * Reads an integer attribute of a volume from an extended attribute on its root directory. The
 * answer defaults to 1 when the volume is neither internal nor X, or when the attribute is absent,
 * unreadable or empty. The call fails only for bad arguments, an unknown root or text that is not
 * a number.
 */
#include "corelib/volume.h"
#include "corv_conventions.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

namespace {
constexpr const char *kVolumeAttr = "user.corv.vol.attr";
} // namespace

int CORVVolumeAttributeGet(const char *szPath, int32_t *pAttr)
{
    if (szPath == nullptr || pAttr == nullptr) {
        CORV_LOG("Bad Parameter.");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    VolumePathRoot root{};
    if (CORVVolumePathRootGet(szPath, &root) != 0) {
        return -1;
    }
    *pAttr = 1;
    if (root.kind != VOLUME_KIND_INTERNAL && root.kind != VOLUME_KIND_X) {
        CORV_LOG_AT(LOG_INFO,
                    "Device location[%d] of path[%s] is not internal, so it wouldn't check volume attribute on it",
                    root.kind, szPath);
        return 0;
    }
    char szValue[1024];
    ssize_t cb = getxattr(root.szRoot, kVolumeAttr, szValue, sizeof szValue);
    if (cb < 0) {
        // Only a failure other than a missing attribute is logged. Either way the default 1 stands
        // and the call succeeds.
        if (errno != ENODATA) {
            CORV_LOG_AT(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]", kVolumeAttr, root.szRoot,
                        errno);
        }
        return 0;
    }
    if (cb == 0) {
        return 0;
    }
    // The value ends in one terminating byte.
    szValue[cb - 1] = '\0';
    int attr = 0;
    // Text that does not begin with a number fails the call and leaves *pAttr at 1.
    if (std::sscanf(szValue, "%d", &attr) != 1) {
        CORV_LOG_AT(LOG_INFO, "Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno, szValue);
        return -1;
    }
    *pAttr = attr;
    return 0;
}
