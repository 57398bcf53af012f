// The disk status debug overrides: "/tmp/.disk_status_debug", one section per
// disk named by its serial number.
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "hwlib/smartctl.h"
#include "shared_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kDebugFile = "/tmp/.disk_status_debug";
// CORVDiskStatusDebugGet writes up to this many bytes into szValue, so every caller's buffer must
// hold at least 128 bytes.
constexpr int kValueBytes = 128;

} // namespace

int CORVDiskStatusDebugGet(const char *szDevice, const char *szKey, char *szValue)
{
    if (szDevice == nullptr || szKey == nullptr || szValue == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // With the feature off, the result is 0, the same as "no override".
    if (!WLIBCConfSupportDiskStatusDebug()) {
        return 0;
    }
    corv::SzHashPtr section(WLIBCSzHashAlloc(512));
    if (!section) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char firm[32];
    char serial[32];
    // The serial number names this disk's section; the firmware string is read alongside it.
    if (SmartFirmAndSerialRead(szDevice, firm, sizeof firm, serial, sizeof serial) != 0) {
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    // Overrides are root's to give: anything but root's own file at the name
    // in the shared "/tmp" counts as no file, and is never opened.
    if (!corv::IsRootTrustedFile(kDebugFile)) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    // The count is of entries in the serial's section: 0 means no section and a negative value is
    // an error, and both are passed on unchanged.
    const int count = corv::Lend(section, [&](SzHash **hash) { return WLIBCFileGetSection(kDebugFile, serial, hash); });
    if (count <= 0) {
        return count;
    }
    const char *value = WLIBCSzHashGetValue(section.get(), szKey);
    if (value == nullptr) {
        return 0;
    }
    // Longer values are cut to 127 characters plus the terminator.
    snprintf(szValue, kValueBytes, "%s", value);
    return 1;
}

namespace {

// The override of one key for a typed reader whose own arguments were
// checked (argumentsOk): 1 with the text in szValue, 0, or -1.
int TypedOverride(const char *szDevice, bool argumentsOk, const char *szKey, char *szValue)
{
    // Each typed reader's own output arguments are checked here before the file is read, so a bad
    // argument gives -1, not 0.
    if (szDevice == nullptr || !argumentsOk) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return CORVDiskStatusDebugGet(szDevice, szKey, szValue);
}

// A numeric override: a signed decimal number in the 32-bit range.
int NumberOverride(const char *szDevice, const char *szKey, int *pNumber)
{
    char value[kValueBytes];
    const int found = TypedOverride(szDevice, pNumber != nullptr, szKey, value);
    if (found != 1) {
        return found;
    }
    // errno is cleared so that an ERANGE can only come from this conversion. A value such as
    // "3000000000" fits a long long but exceeds INT_MAX, so it is treated as no override (0).
    errno = 0;
    const long long number = strtoll(value, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return 0;
    }
    *pNumber = static_cast<int>(number);
    return 1;
}

// Duplicates the fields a smart_info item had into its record.
bool FillRecord(DISK_STATUS_DEBUG_SMART_INFO *record, char (*fields)[32], int scanned)
{
    // Scanned fields go to slots 1, 2, 3 and 5 in order; slots 0 and 4 stay null from calloc.
    // scanned never exceeds 4, so the table is never overrun.
    constexpr int kSlots[] = {1, 2, 3, 5};
    for (int i = 0; i < scanned; ++i) {
        record->szField[kSlots[i]] = strdup(fields[i]);
        // Copies made before a failed strdup stay in the record, which the caller frees through
        // the list.
        if (record->szField[kSlots[i]] == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

int CORVDiskStatusDebugTempGet(const char *szDevice, int *pTemp)
{
    return NumberOverride(szDevice, "temp", pTemp);
}

int CORVDiskStatusDebugUncGet(const char *szDevice, int *pUnc)
{
    return NumberOverride(szDevice, "unc", pUnc);
}

int CORVDiskStatusDebugLifeGet(const char *szDevice, int *pLife)
{
    return NumberOverride(szDevice, "life", pLife);
}

int CORVDiskStatusDebugSmartTestGet(const char *szDevice, int *pCode)
{
    char value[kValueBytes];
    const int found = TypedOverride(szDevice, pCode != nullptr, "smart_test", value);
    if (found != 1) {
        return found;
    }
    static const struct {
        const char *word;
        int code;
    } kResults[] = {{"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6}};
    for (const auto &result : kResults) {
        if (strcmp(value, result.word) == 0) {
            *pCode = result.code;
            return 1;
        }
    }
    *pCode = 0;
    return 0;
}

int CORVDiskStatusDebugAdvCodeGet(const char *szDevice, char *szCode, int cbCode)
{
    char value[kValueBytes];
    const int found = TypedOverride(szDevice, szCode != nullptr && cbCode > 0, "adv_code", value);
    if (found == 1) {
        // The text is cut to cbCode - 1 characters.
        snprintf(szCode, static_cast<size_t>(cbCode), "%s", value);
    }
    return found;
}

int CORVDiskStatusDebugSmartInfoGet(const char *szDevice, DISK_STATUS_DEBUG_SMART_INFO **ppList)
{
    char value[kValueBytes];
    const int found = TypedOverride(szDevice, ppList != nullptr, "smart_info", value);
    if (found != 1) {
        return found;
    }
    DISK_STATUS_DEBUG_SMART_INFO *head = nullptr;
    DISK_STATUS_DEBUG_SMART_INFO **tail = &head;
    char *cursor = value;
    // strsep splits the local copy in place at each ';'; empty entries from ";;" or a trailing ';'
    // are skipped.
    while (char *entry = strsep(&cursor, ";")) {
        if (entry[0] == '\0') {
            continue;
        }
        // Each entry on its own: a field it lacks stays unset rather than
        // repeating the previous entry's.
        char fields[4][32] = {};
        // For example, "#5, Reallocated, 100, 10" scans four fields, and the space in the format
        // skips blanks after each comma. An entry not starting with '#' scans nothing (a negative
        // result is clamped to 0) yet still yields an empty record.
        const int scanned = sscanf(entry, "#%31[^,], %31[^,], %31[^,], %31[^,]", fields[0], fields[1], fields[2],
                                   fields[3]);
        auto *record = static_cast<DISK_STATUS_DEBUG_SMART_INFO *>(calloc(1, sizeof(DISK_STATUS_DEBUG_SMART_INFO)));
        // The record is linked before it is filled, so the cleanup after a failed copy also frees
        // it and any fields already copied.
        if (record != nullptr) {
            *tail = record;
            tail = &record->next;
        }
        if (record == nullptr || !FillRecord(record, fields, scanned > 0 ? scanned : 0)) {
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            CORVDiskStatusDebugSmartInfoFree(head);
            return -1;
        }
    }
    *ppList = head;
    return 1;
}

void CORVDiskStatusDebugSmartInfoFree(DISK_STATUS_DEBUG_SMART_INFO *pList)
{
    while (pList != nullptr) {
        DISK_STATUS_DEBUG_SMART_INFO *next = pList->next;
        // Unset slots are null, and free ignores them.
        for (char *field : pList->szField) {
            free(field);
        }
        free(pList);
        pList = next;
    }
}
