#include "container_ptr.h"
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/external.h"
#include "shared/glob_result.h"

#include <cstdio>
#include <cstring>

namespace {

bool ListUsable(SzList **ppslOut)
{
    return ppslOut != nullptr && *ppslOut != nullptr;
}

// Pushes a pattern "/sys/block/<prefix>[*]" onto the list.
bool PushPattern(SzList **ppslPatterns, const char *szPrefix, bool wildcard)
{
    char pattern[128];
    snprintf(pattern, sizeof pattern, wildcard ? "/sys/block/%s*" : "/sys/block/%s", szPrefix);
    return WLIBCSzListPush(ppslPatterns, pattern) >= 0;
}

// Globs the patterns for the given types (null: any usable) and sorts.
int EnumSorted(SzList *pslPatterns, const int *rgTypes, int cTypes, SzList **ppslOut)
{
    if (CORVDiskPathGlobAndPortCheck(pslPatterns, rgTypes, cTypes, ppslOut) != 0) {
        CORV_LOG("CORVDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    WLIBCSzListSort(*ppslOut, SZLIST_SORT_STRCMP);
    return 0;
}

// Whether disk a goes before disk b when the system is installed: lower
// unit first, then lower index. False when either cannot be parsed.
bool InstallsBefore(const char *a, const char *b, bool *pCompared)
{
    DISK_LOCATION la;
    DISK_LOCATION lb;
    if (CORVDiskPathParse(a, &la) != 0 || CORVDiskPathParse(b, &lb) != 0) {
        *pCompared = false;
        return false;
    }
    *pCompared = true;
    return la.unit != lb.unit ? la.unit < lb.unit : la.index < lb.index;
}

} // namespace

int CORVDiskPathGlobAndPortCheck(const SzList *pslPatterns, const int *rgTypes, int cTypes, SzList **ppslOut)
{
    if ((rgTypes != nullptr && cTypes < 1) || (rgTypes == nullptr && cTypes != 0) || pslPatterns == nullptr ||
        !ListUsable(ppslOut)) {
        CORV_LOG("Bad parameter");
        return -1;
    }
    for (int p = 0; p < pslPatterns->count; ++p) {
        const char *pattern = pslPatterns->items[p];
        corv::disk::GlobResult matches(pattern);
        switch (matches.status()) {
        case 0:
            break;
        case GLOB_NOMATCH:
            continue;
        case GLOB_NOSPACE:
            CORV_LOG("out of memory to alloc glob function when looking for:%s", pattern);
            return -1;
        case GLOB_ABORTED:
            CORV_LOG("read error :%s", pattern);
            return -1;
        default:
            return -1;
        }
        for (size_t m = 0; m < matches.count(); ++m) {
            const char *slash = std::strrchr(matches[m], '/');
            if (slash == nullptr) {
                continue;
            }
            const char *name = slash + 1;
            const int type = CORVExternalDiskPortCheck(name);
            bool wanted = rgTypes == nullptr && type != DISK_PORT_BLOCKED;
            for (int t = 0; t < cTypes && !wanted; ++t) {
                wanted = type == rgTypes[t];
            }
            if (wanted) {
                WLIBCSzListPush(ppslOut, name);
            }
        }
    }
    return 0;
}

int CORVExternalDiskPortEnum(int portType, SzList **ppslOut)
{
    if (!ListUsable(ppslOut)) {
        CORV_LOG("device name list can not be NULL");
        return -1;
    }
    corv::SzListPtr patterns(WLIBCSzListAlloc(512));
    if (!patterns) {
        return -1;
    }
    SzList *list = patterns.release();
    bool pushed = true;
    switch (portType) {
    case DISK_PORT_INTERNAL:
    case DISK_PORT_ESATA:
    case DISK_PORT_EUNIT:
    case DISK_PORT_USB:
        pushed = PushPattern(&list, "sd", true);
        break;
    case DISK_PORT_BOOT:
        pushed = PushPattern(&list, "corvboot", false);
        break;
    case DISK_PORT_ISOLATED:
        pushed = PushPattern(&list, "isd", true);
        break;
    case DISK_PORT_CACHE:
        pushed = PushPattern(&list, "sd", true) && (WLIBCConfBlockM2Sata() || PushPattern(&list, "nvc", true));
        break;
    case DISK_PORT_SYSTEM:
        pushed = PushPattern(&list, "sysd", true);
        break;
    default:
        WLIBCSzListFree(list);
        CORV_LOG("disk port type doesn't exist");
        return -1;
    }
    patterns.reset(list);
    if (!pushed) {
        return -1;
    }
    const int types[] = {portType};
    return EnumSorted(patterns.get(), types, 1, ppslOut);
}

int CORVExternalM2SataDiskEnum(SzList **ppslOut)
{
    corv::SzListPtr patterns(WLIBCSzListAlloc(512));
    if (!patterns) {
        return -1;
    }
    if (!WLIBCConfBlockM2Sata()) {
        SzList *list = patterns.release();
        const bool pushed = PushPattern(&list, "nvc", true);
        patterns.reset(list);
        if (!pushed) {
            return -1;
        }
    }
    return EnumSorted(patterns.get(), nullptr, 0, ppslOut);
}

int CORVExternalDiskListEnum(SzList **ppslOut)
{
    // No pattern is settled for this list: it adds nothing.
    if (ListUsable(ppslOut)) {
        WLIBCSzListSort(*ppslOut, SZLIST_SORT_STRCMP);
    }
    return 0;
}

int CORVExternalInternalDiskEnum(SzList **ppslOut)
{
    corv::SzListPtr internal(WLIBCSzListAlloc(512));
    if (!internal) {
        return -1;
    }
    SzList *list = internal.release();
    const int result = CORVExternalDiskPortEnum(DISK_PORT_INTERNAL, &list);
    internal.reset(list);
    if (result != 0) {
        CORV_LOG("Fail to enumerate the internal disks");
        return -1;
    }
    for (int i = 0; i < internal->count; ++i) {
        if (std::strstr(internal->items[i], "nvc") == nullptr && WLIBCSzListPush(ppslOut, internal->items[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int CORVExternalInstallDiskEnum(SzList **ppslOut)
{
    const int portType = WLIBCConfRootOnIsolatedDisk()  ? DISK_PORT_SYSTEM
                         : WLIBCConfSupportDualHead() ? DISK_PORT_EUNIT
                                                      : DISK_PORT_INTERNAL;
    corv::SzListPtr candidates(WLIBCSzListAlloc(512));
    if (!candidates) {
        CORV_LOG("Failed to allocate list.");
        return -1;
    }
    SzList *list = candidates.release();
    const int result = CORVExternalDiskPortEnum(portType, &list);
    candidates.reset(list);
    if (result != 0) {
        CORV_LOG("Fail to enumerate the disks those can be used to install system.");
        return -1;
    }
    for (;;) {
        const char *next = nullptr;
        for (int i = 0; i < candidates->count; ++i) {
            const char *name = candidates->items[i];
            if (WLIBCSzListFind(*ppslOut, name) >= 0) {
                continue;
            }
            if (next == nullptr) {
                next = name;
                continue;
            }
            bool compared = false;
            if (InstallsBefore(name, next, &compared)) {
                next = name;
            } else if (!compared) {
                CORV_LOG("Failed to compare system disks.");
            }
        }
        if (next == nullptr) {
            return 0;
        }
        if (WLIBCSzListPush(ppslOut, next) < 0) {
            CORV_LOG("Failed to push system disks.");
            CORV_LOG("Fail to sort system disks");
            return -1;
        }
    }
}
