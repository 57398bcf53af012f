// The enumeration as the hardware monitor daemon last saved it, while that
// daemon runs; the live enumeration otherwise.
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk_enum.h"
#include "shared_dir.h"
#include "shared/disk_enum_cache.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// A text field of the file, ended within its width whatever the file holds.
template <size_t N>
void CopyField(char (&dest)[N], const char (&src)[N])
{
    memcpy(dest, src, N);
    dest[N - 1] = '\0';
}

DISK_INFO *RecordToInfo(const DISK_ENUM_RECORD &record)
{
    auto *info = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
    if (info == nullptr) {
        return nullptr;
    }
    info->location.index = record.index;
    info->location.container = record.container;
    info->location.unit = record.unit;
    info->location.partition = record.partition;
    info->location.pciSlot = record.pciSlot;
    CopyField(info->szName, record.szName);
    CopyField(info->szPath, record.szPath);
    CopyField(info->szModel, record.szModel);
    info->size = record.size;
    info->temperature = record.temperature;
    info->logicalBlockSize = record.logicalBlockSize;
    info->secureErasing = CORVDiskIsSecureErasing(info->szPath);
    return info;
}

// The kept records of the cache: their number (0 when none, so the caller
// enumerates live), or -1 on a read error.
int ReadCache(FILE *fp, const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) {
        return 0;
    }
    const bool masked = pFilter != nullptr && pFilter->pContainer != nullptr;
    const long long records = static_cast<long long>(st.st_size) / static_cast<long long>(sizeof(DISK_ENUM_RECORD));
    DISK_LIST *list = nullptr;
    DISK_LIST **tail = &list;
    int kept = 0;
    for (long long i = 0; i < records; ++i) {
        DISK_ENUM_RECORD record;
        if (fread(&record, sizeof record, 1, fp) != 1) {
            if (ferror(fp) != 0) {
                CORV_LOG("fread fail");
                CORVDiskListFree(list);
                return -1;
            }
            break;
        }
        if (masked && (record.container & *pFilter->pContainer) == 0) {
            continue;
        }
        DISK_INFO *info = RecordToInfo(record);
        auto *node = static_cast<DISK_LIST *>(calloc(1, sizeof(DISK_LIST)));
        if (info == nullptr || node == nullptr) {
            CORV_LOG("Failed to allocate, errno=%m");
            free(info);
            free(node);
            CORVDiskListFree(list);
            return -1;
        }
        node->info = info;
        *tail = node;
        tail = &node->next;
        ++kept;
    }
    *ppList = list;
    return kept;
}

} // namespace

int CORVDiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList)
{
    if (ppList == nullptr) {
        CORV_LOG("Bad parameters");
        return -1;
    }
    // A cache left behind by a daemon that has stopped may be stale.
    if (!WLIBCProcIsProcAlive("hwevd")) {
        const int count = DiskInfoEnum(pFilter, ppList);
        if (count < 0) {
            CORV_LOG("DiskInfoEnum failed");
        }
        return count;
    }
    // Any local user can create a file in "/tmp": a FIFO there would hold
    // the reader for ever, and records of someone else's making would send
    // disk commands as root to whatever devices they name. Only root's own
    // file that no one else may write is read (one that others may write
    // could hold anyone's records).
    corv::UniqueFd cache = corv::OpenRegularNoFollow(corv::disk::kEnumCache, O_RDONLY, nullptr, corv::FileOwner::Root);
    corv::FilePtr fp(cache.valid() ? fdopen(cache.get(), "rb") : nullptr);
    if (fp) {
        cache.release();
    }
    if (!fp) {
        const int count = DiskInfoEnum(pFilter, ppList);
        if (count < 0) {
            CORV_LOG("can't find enumlist_det, try to diskInfoEnum failed");
        }
        return count;
    }
    DISK_LIST *list = nullptr;
    const int kept = ReadCache(fp.get(), pFilter, &list);
    if (kept < 0) {
        return -1;
    }
    if (kept == 0) {
        const int count = DiskInfoEnum(pFilter, ppList);
        if (count < 0) {
            CORV_LOG("SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed");
        }
        return count;
    }
    *ppList = list;
    return kept;
}
