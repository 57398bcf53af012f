// The expansion units of the appliance, one record per chain head.
#include "ebox_internal.h"
#include "sorted_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>

namespace {
// Directory entry names are copied up to this length, so longer names are cut.
constexpr size_t kNameMax = 255;
} // namespace

int CORVEBoxHostInfoEnum(EBOX_HOST_INFO **pList)
{
    if (pList == nullptr) {
        return -1;
    }
    // New records go after any already in the list, so the caller's records take part in the merge
    // too.
    EBOX_HOST_INFO **tail = pList;
    while (*tail != nullptr) {
        tail = &(*tail)->Next;
    }
    {
        // Collation order of the names: host10 comes before host2.
        corv::SortedDir hosts(corv::ebox::kScsiHostDir);
        // A negative count means the directory could not be read; the list is left unmerged.
        if (hosts.Count() < 0) {
            return -1;
        }
        for (int i = 0; i < hosts.Count(); ++i) {
            char name[kNameMax + 1];
            std::snprintf(name, sizeof name, "%.*s", static_cast<int>(kNameMax), hosts.Name(i));
            if (fnmatch("host*", name, 0) != 0) {
                continue;
            }
            EBOX_HOST_INFO *record = corv::ebox::NewHostInfo();
            if (record == nullptr) {
                continue;
            }
            // Hosts that are not expansion units fail here and are dropped along with their
            // record, so one bad host does not end the enumeration.
            if (!CORVEBoxHostInfoGet(name, record)) {
                CORVEBoxHostInfoFree(record);
                continue;
            }
            *tail = record;
            tail = &record->Next;
        }
    }
    // The merge builds a new list of chain heads. When it yields none, the per-host records stay
    // in *pList and 0 is returned.
    EBOX_HOST_INFO *units = CORVEBoxHostInfoMerge(*pList);
    if (units == nullptr) {
        return 0;
    }
    // The per-host records are freed only after the merge, which copies what it keeps from them.
    CORVEBoxHostInfoFree(*pList);
    *pList = units;
    // The result counts units, not hosts: for example, two heads with one chained host each give
    // 2.
    int count = 0;
    for (EBOX_HOST_INFO *unit = units; unit != nullptr; unit = unit->Next) {
        ++count;
    }
    return count;
}
