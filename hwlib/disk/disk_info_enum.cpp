// The live enumeration: every device of a port type, each with its record
// and, where reading it wakes no sleeping disk, its temperature.
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "hwlib/disk_enum.h"
#include "hwlib/ebox.h"
#include "hwlib/port.h"

#include <cstring>

namespace {

// Walks the linked name list and compares each whole path exactly; a null list holds no names and
// gives false.
bool Listed(const DISK_NAME_NODE *list, const char *szPath)
{
    for (; list != nullptr; list = list->next) {
        if (strcmp(list->szPath, szPath) == 0) {
            return true;
        }
    }
    return false;
}

// A result of 0 stands for no reading. On a virtual machine every port gives 0. With a check,
// skipAll gives 0, expansion-unit disks are read unless named in unitDisks, and USB gives 0. Any
// other port falls through to the rules used without a check: USB and "other" ports give 0 and
// every remaining port is read.
int32_t Temperature(int portType, const DISK_HIBERNATION_CHECK *pCheck, const char *szPath)
{
    if (WLIBCConfIsVirtualMachine()) {
        return 0;
    }
    if (pCheck != nullptr) {
        if (pCheck->skipAll == 1) {
            return 0;
        }
        if (portType == DISK_PORT_EUNIT) {
            return Listed(pCheck->unitDisks, szPath) ? 0 : CORVDiskTemperatureGet(szPath);
        }
        if (portType == DISK_PORT_USB) {
            return 0;
        }
    }
    if (portType == DISK_PORT_USB || portType == DISK_PORT_OTHER) {
        return 0;
    }
    return CORVDiskTemperatureGet(szPath);
}

// The port types of each container bit, in the order they are listed.
constexpr struct {
    int32_t container;
    int portType;
} kPortOrder[] = {
    {DISK_CONTAINER_INTERNAL, DISK_PORT_INTERNAL}, {DISK_CONTAINER_EUNIT, DISK_PORT_EUNIT},
    {DISK_CONTAINER_CACHE, DISK_PORT_CACHE},       {DISK_CONTAINER_USB, DISK_PORT_USB},
    {DISK_CONTAINER_ESATA, DISK_PORT_ESATA},       {DISK_CONTAINER_SYSTEM, DISK_PORT_SYSTEM},
};

} // namespace

// Appends to whatever *ppList already holds and returns how many records it handed on. It returns
// 0 when the port type is unsupported or has no devices, and -1 on failure. A device whose record
// can't be read is skipped and not counted.
int CORVDiskInfoEnumByType(DISK_LIST **ppList, int portType, const DISK_HIBERNATION_CHECK *pCheck)
{
    if (ppList == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // Expansion units are enumerated only with expansion-box unit support or SAS support; without
    // either, 0 is returned and nothing is added.
    if (portType == DISK_PORT_EUNIT && !CORVEBoxUnitSupported() && !WLIBCConfSupportSas()) {
        return 0;
    }
    corv::SzListPtr names(WLIBCSzListAlloc(512));
    if (!names || corv::Lend(names, [&](SzList **raw) { return CORVExternalDiskPortEnum(portType, raw); }) != 0) {
        CORV_LOG("unable to enum internal sata devices, errno=0x%X", WLIBCErrCodeGet());
        return -1;
    }
    if (names->count == 0) {
        // Boards whose data disks may all be elsewhere.
        if (portType == DISK_PORT_INTERNAL && !WLIBCConfIsYes("plugbox") && !WLIBCConfSupportDualHead() &&
            !WLIBCConfRootOnIsolatedDisk()) {
            // An internal port with no devices counts as a failure unless the board is of one of
            // these three kinds. Through DiskInfoEnum, that failure discards the whole list.
            return -1;
        }
        return 0;
    }
    int count = 0;
    for (int i = 0; i < names->count; ++i) {
        DISK_INFO *info = nullptr;
        if (CORVDiskInfoGet(names->items[i], &info) < 0 || info == nullptr) {
            CORV_LOG("Failed to get disk information %s", names->items[i]);
            continue;
        }
        info->temperature = Temperature(portType, pCheck, info->szPath);
        CORVDiskListPush(ppList, info);
        ++count;
    }
    return count;
}

// Makes one call per entry of kPortOrder, skipping port types whose container bit is not in the
// filter mask. A null filter or mask enumerates all six. For example, a mask of INTERNAL|USB makes
// two calls. Any failure frees everything gathered and leaves *ppList untouched. The null check
// argument makes temperatures follow the no-check rules.
int DiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList)
{
    if (ppList == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    const bool masked = pFilter != nullptr && pFilter->pContainer != nullptr;
    DISK_LIST *list = nullptr;
    int total = 0;
    for (const auto &port : kPortOrder) {
        if (masked && (*pFilter->pContainer & port.container) == 0) {
            continue;
        }
        const int count = CORVDiskInfoEnumByType(&list, port.portType, nullptr);
        if (count < 0) {
            CORVDiskListFree(list);
            return -1;
        }
        total += count;
    }
    *ppList = list;
    return total;
}
