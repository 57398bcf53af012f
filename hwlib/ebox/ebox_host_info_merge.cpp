// Per-host records into one record per chain head: heads (EMID "0") get a
// unit handle and their number in the unit sequence; chained units are
// attached to the head that shares their SATA host, else their port.
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "ebox_internal.h"
#include "shared_dir.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using corv::ebox::NewHandle;

constexpr const char *kUnitSeqFile = "/tmp/eunitseq";
constexpr const char *kUnitSeqKey = "eunitseq";
constexpr std::string_view kDevPrefix = "/dev/";

EBOX_HOST_INFO *CopyIdentity(const EBOX_HOST_INFO *pSource)
{
    EBOX_HOST_INFO *record = corv::ebox::NewHostInfo();
    if (record == nullptr) {
        return nullptr;
    }
    memcpy(record->VendorId, pSource->VendorId, sizeof record->VendorId);
    memcpy(record->DeviceId, pSource->DeviceId, sizeof record->DeviceId);
    memcpy(record->HostDir, pSource->HostDir, sizeof record->HostDir);
    record->HostNo = pSource->HostNo;
    record->DeepSleep = pSource->DeepSleep;
    return record;
}

// The unit's 1-based place in the sequence: the entry naming its first disk
// exactly, empty entries never matching; 0 when none does.
int UnitSeqOf(const char *szFirstDisk, const SzList *seqList)
{
    std::string_view name = szFirstDisk;
    if (name.substr(0, kDevPrefix.size()) == kDevPrefix) {
        name.remove_prefix(kDevPrefix.size());
    }
    for (int i = 0; i < seqList->count; ++i) {
        const char *entry = WLIBCSzListGet(seqList, i);
        if (entry != nullptr && entry[0] != '\0' && name == entry) {
            return i + 1;
        }
    }
    return 0;
}

// The sequence as the service that writes it left it: read only from
// root's own file. Anything else at the name in the shared "/tmp" is taken
// for no file at all, and never opened (a FIFO would hold us).
bool UnitSeqRead(char *szSequence, int cbSequence)
{
    if (!corv::IsRootTrustedFile(kUnitSeqFile)) {
        CORV_ERR_SET(ERR_OPEN);
        return false;
    }
    return WLIBCFileGetKeyValue(kUnitSeqFile, kUnitSeqKey, szSequence, cbSequence, 0) > 0;
}

bool FillHead(EBOX_HOST_INFO *pRecord, const SzList *seqList)
{
    EBOX_HANDLE *unit = &pRecord->Handle;
    if (!CORVEBoxUnitHandleGet(pRecord->HostDir, unit, pRecord->HostNo) ||
        !CORVEBoxHandleGet(pRecord->HostDir, unit->Next, pRecord->HostNo)) {
        return false;
    }
    char disks[EBOX_DEVICE_LIST_SIZE];
    pRecord->DevList = WLIBCSzListAlloc(0);
    if (pRecord->DevList == nullptr || !unit->Ops.DiskPathGet(unit, disks, sizeof disks) ||
        WLIBCStrSep(disks, ",", &pRecord->DevList) < 0) {
        return false;
    }
    if (seqList == nullptr) {
        pRecord->UnitSeq = 1;
        return true;
    }
    if (pRecord->DevList->count < 1) {
        return false;
    }
    pRecord->UnitSeq = UnitSeqOf(WLIBCSzListGet(pRecord->DevList, 0), seqList);
    return true;
}

bool EmidOf(EBOX_HOST_INFO *pRecord, long *pEmid)
{
    char emid[EBOX_ID_SIZE];
    if (!CORVEBoxHostInfoDeviceEMIDGet(&pRecord->Handle, emid, sizeof emid)) {
        CORV_LOG("Failed to get EMID of %s", pRecord->HostDir);
        return false;
    }
    *pEmid = strtol(emid, nullptr, 10);
    return true;
}

// Chained units stay ordered by their place in the chain.
bool InsertChained(EBOX_HOST_INFO **pTarget, EBOX_HOST_INFO *pRecord)
{
    if (!CORVEBoxHandleGet(pRecord->HostDir, &pRecord->Handle, pRecord->HostNo)) {
        return false;
    }
    long emid = 0;
    if (!EmidOf(pRecord, &emid)) {
        return false;
    }
    EBOX_HOST_INFO **at = pTarget;
    for (; *at != nullptr; at = &(*at)->Next) {
        long listed = 0;
        if (!EmidOf(*at, &listed)) {
            return false;
        }
        if (listed > emid) {
            break;
        }
    }
    pRecord->Next = *at;
    *at = pRecord;
    return true;
}

bool IsHead(EBOX_HOST_INFO *pRecord)
{
    char emid[EBOX_ID_SIZE];
    return CORVEBoxHostInfoDeviceEMIDGet(&pRecord->Handle, emid, sizeof emid) && strcmp(emid, "0") == 0;
}

using KeyReader = int (*)(EBOX_HANDLE *, char *, int);

// The first head whose own chip reads the same key as the chip; attached
// there.
bool AttachByKey(EBOX_HOST_INFO *heads, EBOX_HANDLE *pChip, KeyReader read)
{
    char wanted[EBOX_ID_SIZE];
    if (!read(pChip, wanted, sizeof wanted)) {
        return false;
    }
    for (EBOX_HOST_INFO *head = heads; head != nullptr; head = head->Next) {
        char value[EBOX_ID_SIZE];
        if (read(head->Handle.Next, value, sizeof value) && strcmp(value, wanted) == 0) {
            return CORVEBoxHostInfoChainAppend(head, pChip) != 0;
        }
    }
    return false;
}

void AttachChained(EBOX_HOST_INFO *heads, EBOX_HOST_INFO *chained)
{
    for (EBOX_HOST_INFO *unit = chained; unit != nullptr; unit = unit->Next) {
        EBOX_HANDLE *chip = NewHandle();
        if (chip == nullptr) {
            continue;
        }
        if (!CORVEBoxHandleGet(unit->HostDir, chip, unit->HostNo) ||
            (!AttachByKey(heads, chip, CORVEBoxSataHostGet) && !AttachByKey(heads, chip, CORVEBoxPortNoGet))) {
            // Its disks belong to no unit.
            CORVEBoxHandleFree(chip);
        }
    }
}

} // namespace

int CORVEBoxHostInfoMergeOne(EBOX_HOST_INFO **pTarget, EBOX_HOST_INFO *pSource, const SzList *seqList)
{
    if (pTarget == nullptr || pSource == nullptr) {
        return 0;
    }
    EBOX_HOST_INFO *record = CopyIdentity(pSource);
    if (record == nullptr) {
        return 0;
    }
    bool merged = false;
    if (IsHead(pSource)) {
        merged = FillHead(record, seqList);
        if (merged) {
            EBOX_HOST_INFO **tail = pTarget;
            while (*tail != nullptr) {
                tail = &(*tail)->Next;
            }
            *tail = record;
        }
    } else {
        merged = InsertChained(pTarget, record);
    }
    if (!merged) {
        CORVEBoxHostInfoFree(record);
        return 0;
    }
    return 1;
}

int CORVEBoxHostInfoChainAppend(EBOX_HOST_INFO *pHead, EBOX_HANDLE *pChip)
{
    if (pHead == nullptr || pChip == nullptr) {
        return 0;
    }
    char disks[EBOX_DEVICE_LIST_SIZE];
    if (!CORVEBoxDiskPathGet(pChip, disks, sizeof disks) || WLIBCStrSep(disks, ",", &pHead->DevList) < 0) {
        return 0;
    }
    EBOX_HANDLE *last = &pHead->Handle;
    while (last->Next != nullptr) {
        last = last->Next;
    }
    pChip->Next = nullptr;
    last->Next = pChip;
    return 1;
}

EBOX_HOST_INFO *CORVEBoxHostInfoMerge(EBOX_HOST_INFO *list)
{
    corv::SzListPtr seqList;
    char sequence[EBOX_DEVICE_LIST_SIZE];
    if (UnitSeqRead(sequence, sizeof sequence)) {
        SzList *raw = WLIBCSzListAlloc(0);
        if (raw == nullptr) {
            CORV_LOG("no mem space available.");
            return nullptr;
        }
        // The split may move the list: own it again afterwards.
        int split = WLIBCStrSep(sequence, ",", &raw);
        seqList.reset(raw);
        if (split < 0) {
            CORV_LOG("failed to parse host sequence.");
            return nullptr;
        }
    }

    EBOX_HOST_INFO *heads = nullptr;
    EBOX_HOST_INFO *chained = nullptr;
    for (EBOX_HOST_INFO *record = list; record != nullptr; record = record->Next) {
        const bool head = IsHead(record);
        if (!CORVEBoxHostInfoMergeOne(head ? &heads : &chained, record, head ? seqList.get() : nullptr)) {
            CORV_LOG("failed to merge host %u", static_cast<unsigned>(record->HostNo));
        }
    }
    if (heads != nullptr && chained != nullptr) {
        AttachChained(heads, chained);
    }
    CORVEBoxHostInfoFree(chained);
    return heads;
}
