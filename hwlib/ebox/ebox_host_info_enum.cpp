// The expansion units of the appliance, one record per chain head.
#include "ebox_internal.h"
#include "sorted_dir.h"

#include <cstdlib>
#include <fnmatch.h>
#include <string>

namespace {
constexpr size_t kNameMax = 255;
} // namespace

int CORVEBoxHostInfoEnum(EBOX_HOST_INFO **pList)
{
    if (pList == nullptr) {
        return -1;
    }
    EBOX_HOST_INFO **tail = pList;
    while (*tail != nullptr) {
        tail = &(*tail)->Next;
    }
    {
        // Collation order of the names: host10 comes before host2.
        corv::SortedDir hosts(corv::ebox::kScsiHostDir);
        if (hosts.Count() < 0) {
            return -1;
        }
        for (int i = 0; i < hosts.Count(); ++i) {
            const std::string name = std::string(hosts.Name(i)).substr(0, kNameMax);
            if (fnmatch("host*", name.c_str(), 0) != 0) {
                continue;
            }
            EBOX_HOST_INFO *record = corv::ebox::NewHostInfo();
            if (record == nullptr) {
                continue;
            }
            if (!CORVEBoxHostInfoGet(name.c_str(), record)) {
                CORVEBoxHostInfoFree(record);
                continue;
            }
            *tail = record;
            tail = &record->Next;
        }
    }
    EBOX_HOST_INFO *units = CORVEBoxHostInfoMerge(*pList);
    if (units == nullptr) {
        return 0;
    }
    CORVEBoxHostInfoFree(*pList);
    *pList = units;
    int count = 0;
    for (EBOX_HOST_INFO *unit = units; unit != nullptr; unit = unit->Next) {
        ++count;
    }
    return count;
}
