/*
 * Lists block devices by port type. Each enumerator builds /sys/block glob patterns for
 * CORVDiskPathGlobAndPortCheck. That function expands them and appends each base name whose
 * CORVExternalDiskPortCheck type is wanted, after which the whole list is sorted by strcmp. The
 * install list takes one port type chosen from the configuration and appends its disks in
 * unit-then-index order after any names the caller already holds. Output lists are allocated and
 * owned by the caller.
 */
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/port.h"
#include "glob_result.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The output must already be an allocated list, since the functions append into it rather than
// create one.
bool ListUsable(SzList **ppslOut)
{
    return ppslOut != nullptr && *ppslOut != nullptr;
}

// "/sys/block/<prefix>*" (or without the wildcard).
std::string Pattern(const char *szPrefix, bool wildcard = true)
{
    return std::string("/sys/block/") + szPrefix + (wildcard ? "*" : "");
}

// Globs the patterns for the given types (null: any usable) and sorts.
int EnumSorted(const std::vector<std::string> &patterns, const int *rgTypes, int cTypes, SzList **ppslOut)
{
    // With no patterns the loop does not run, and a failed allocation is then caught at the glob
    // call.
    corv::SzListPtr list(WLIBCSzListAlloc(512));
    for (const auto &pattern : patterns) {
        if (!list || corv::Lend(list, [&](SzList **raw) { return WLIBCSzListPush(raw, pattern.c_str()); }) < 0) {
            return -1;
        }
    }
    if (!list || CORVDiskPathGlobAndPortCheck(list.get(), rgTypes, cTypes, ppslOut) != 0) {
        CORV_LOG("CORVDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    // The whole output list is sorted, including names the caller put there earlier.
    WLIBCSzListSort(*ppslOut, SZLIST_SORT_STRCMP);
    return 0;
}

// The devices of one port type in a list of their own, or null.
corv::SzListPtr PortDevices(int portType)
{
    // Gives null when allocation or enumeration fails, and otherwise a list that may be empty.
    corv::SzListPtr devices(WLIBCSzListAlloc(512));
    if (!devices || corv::Lend(devices, [&](SzList **raw) { return CORVExternalDiskPortEnum(portType, raw); }) != 0) {
        return nullptr;
    }
    return devices;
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
    // Example: unit 0 index 3 goes before unit 1 index 0; within the same unit, the lower index
    // goes first.
    return la.unit != lb.unit ? la.unit < lb.unit : la.index < lb.index;
}

// Whether the list holds the name, asked with the find that fits the
// list's order (the plain find refuses a list sorted case-insensitively).
bool Listed(const SzList *list, const char *szName)
{
    return (list->mode == SZLIST_SORT_CASE ? WLIBCSzListCaseFind(list, szName) : WLIBCSzListFind(list, szName)) >= 0;
}

} // namespace

int CORVDiskPathGlobAndPortCheck(const SzList *pslPatterns, const int *rgTypes, int cTypes, SzList **ppslOut)
{
    // The type array and count must agree: a non-null array needs at least one entry, and a null
    // array needs a count of 0. A null array means every type except blocked.
    if ((rgTypes != nullptr && cTypes < 1) || (rgTypes == nullptr && cTypes != 0) || pslPatterns == nullptr ||
        !ListUsable(ppslOut)) {
        CORV_LOG("Bad parameter");
        return -1;
    }
    for (int p = 0; p < pslPatterns->count; ++p) {
        const char *pattern = pslPatterns->items[p];
        corv::GlobResult matches(pattern);
        switch (matches.status()) {
        case 0:
            break;
        case GLOB_NOMATCH:
            // A pattern matching nothing is skipped. Other glob errors return -1, even when
            // earlier patterns have already appended names.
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
            // Matches are /sys/block paths, so the part after the last slash is classified; for
            // example, "/sys/block/sdc" is checked as "sdc".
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
    std::vector<std::string> patterns;
    switch (portType) {
    case DISK_PORT_INTERNAL:
    case DISK_PORT_ESATA:
    case DISK_PORT_EUNIT:
    case DISK_PORT_USB:
        // All sd disks are globbed for these four types, and the port check keeps only the
        // requested one.
        patterns = {Pattern("sd")};
        break;
    case DISK_PORT_BOOT:
        patterns = {Pattern("corvboot", false)};
        break;
    case DISK_PORT_ISOLATED:
        patterns = {Pattern("isd")};
        break;
    case DISK_PORT_CACHE:
        patterns = {Pattern("sd")};
        // nvc devices are added only when the configuration does not block M.2 SATA.
        if (!WLIBCConfBlockM2Sata()) {
            patterns.push_back(Pattern("nvc"));
        }
        break;
    case DISK_PORT_SYSTEM:
        patterns = {Pattern("sysd")};
        break;
    default:
        CORV_LOG("disk port type doesn't exist");
        return -1;
    }
    const int types[] = {portType};
    return EnumSorted(patterns, types, 1, ppslOut);
}

int CORVExternalM2SataDiskEnum(SzList **ppslOut)
{
    std::vector<std::string> patterns;
    if (!WLIBCConfBlockM2Sata()) {
        patterns.push_back(Pattern("nvc"));
    }
    // When M.2 SATA is blocked there are no patterns, so the list is only sorted. Otherwise every
    // nvc device that is not blocked is kept.
    return EnumSorted(patterns, nullptr, 0, ppslOut);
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
    corv::SzListPtr internal = PortDevices(DISK_PORT_INTERNAL);
    if (!internal) {
        CORV_LOG("Fail to enumerate the internal disks");
        return -1;
    }
    for (int i = 0; i < internal->count; ++i) {
        // Names containing "nvc" are left out. A failed push returns -1 and keeps the names
        // already added.
        if (std::strstr(internal->items[i], "nvc") == nullptr && WLIBCSzListPush(ppslOut, internal->items[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int CORVExternalInstallDiskEnum(SzList **ppslOut)
{
    if (!CORV_ARG_NOT_NULL(ppslOut) || !CORV_ARG_NOT_NULL(*ppslOut)) {
        return -1;
    }
    // The isolated-root setting takes precedence over dual head; with neither set, internal disks
    // are the candidates.
    const int portType = WLIBCConfRootOnIsolatedDisk()  ? DISK_PORT_SYSTEM
                         : WLIBCConfSupportDualHead() ? DISK_PORT_EUNIT
                                                      : DISK_PORT_INTERNAL;
    corv::SzListPtr candidates = PortDevices(portType);
    if (!candidates) {
        CORV_LOG("Fail to enumerate the disks those can be used to install system.");
        return -1;
    }
    // The caller's list may hold names already: they keep their place.
    std::vector<bool> taken(static_cast<size_t>(candidates->count));
    for (int i = 0; i < candidates->count; ++i) {
        taken[static_cast<size_t>(i)] = Listed(*ppslOut, candidates->items[i]);
    }
    // Selection sort: each pass picks the earliest untaken candidate by InstallsBefore and appends
    // it, so n candidates take n passes. A pair that cannot be parsed keeps the current pick and
    // logs.
    for (;;) {
        int next = -1;
        for (int i = 0; i < candidates->count; ++i) {
            if (taken[static_cast<size_t>(i)]) {
                continue;
            }
            if (next < 0) {
                next = i;
                continue;
            }
            bool compared = false;
            if (InstallsBefore(candidates->items[i], candidates->items[next], &compared)) {
                next = i;
            } else if (!compared) {
                CORV_LOG("Failed to compare system disks.");
            }
        }
        // Ends when every candidate is taken or there were none.
        if (next < 0) {
            return 0;
        }
        if (WLIBCSzListPush(ppslOut, candidates->items[next]) < 0) {
            CORV_LOG("Failed to push system disks.");
            CORV_LOG("Fail to sort system disks");
            return -1;
        }
        taken[static_cast<size_t>(next)] = true;
    }
}
