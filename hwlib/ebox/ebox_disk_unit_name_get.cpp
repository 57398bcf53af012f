// A disk's expansion unit by name: the unit's model without the company
// prefix and its number in the unit sequence ("Gorse-1").
#include "ebox_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Frees the enumerated list on every return from UnitNameGet.
struct HostInfoFree {
    void operator()(EBOX_HOST_INFO *list) const { CORVEBoxHostInfoFree(list); }
};

// Returns the device's position in the first unit whose DevList holds it. The name is the model
// plus "-" and UnitSeq, with the company prefix stripped when present. A failed enumeration or an
// unmatched device gives -1.
int UnitNameGet(const char *szDevice, char *szOut, int cbOut)
{
    EBOX_HOST_INFO *raw = nullptr;
    int units = CORVEBoxHostInfoEnum(&raw);
    std::unique_ptr<EBOX_HOST_INFO, HostInfoFree> list(raw);
    if (units <= 0) {
        return -1;
    }
    for (EBOX_HOST_INFO *unit = list.get(); unit != nullptr; unit = unit->Next) {
        const int position = unit->DevList != nullptr ? WLIBCSzListFind(unit->DevList, szDevice) : -1;
        if (position < 0) {
            continue;
        }
        const char *display =
            unit->Handle.Ops.UniqueGet != nullptr ? unit->Handle.Ops.UniqueGet(&unit->Handle) : corv::ebox::kUnknownModel;
        char name[EBOX_ID_SIZE];
        // Limited to EBOX_ID_SIZE, so a long name is cut before the prefix is stripped.
        snprintf(name, sizeof name, "%s-%u", display, static_cast<unsigned>(unit->UnitSeq));
        const size_t prefix = strlen(corv::ebox::kCompanyPrefix);
        const char *shown = strncmp(name, corv::ebox::kCompanyPrefix, prefix) == 0 ? name + prefix : name;
        snprintf(szOut, static_cast<size_t>(cbOut), "%s", shown);
        return position;
    }
    return -1;
}

} // namespace

int CORVEBoxDiskUnitNameGet(const char *szDevice, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szOut == nullptr || cbOut < 1 || !CORVEBoxUnitSupported()) {
        return -1;
    }
    return UnitNameGet(szDevice, szOut, cbOut);
}

// Same as CORVEBoxDiskUnitNameGet but without the CORVEBoxUnitSupported check.
int CORVEBoxDiskUnitNameGetNoCheck(const char *szDevice, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szOut == nullptr || cbOut < 1) {
        return -1;
    }
    return UnitNameGet(szDevice, szOut, cbOut);
}
