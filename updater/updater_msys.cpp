// The fixed-layout flash: the driver keeps the eight partitions' sizes
// itself, so planning reads them from the driver, a partition that an image
// outgrows is made room for by formatting the whole flash anew, and every
// partition is written with dd (the driver takes care of erasing).
#include "exception_barrier.h"
#include "updater_msys.h"

#include "corv_conventions.h"
#include "corv_platform.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_held_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kFlashDevice = "/dev/mtd0";
constexpr const char *kBackupDir = "b@ckup";
constexpr uint32_t kDdBlock = 16384;
// Large enough for a dd command with the longest patch directory quoted
// (each of its 255 bytes may take four).
constexpr size_t kCmdSize = 4096;

corv::UniqueFd OpenFlash(const char *caller)
{
    corv::UniqueFd fd(open(kFlashDevice, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", caller, __LINE__, errno);
    }
    return fd;
}

uint32_t BlocksOf(uint32_t bytes)
{
    return static_cast<uint32_t>((uint64_t{bytes} + UPDT_MSYS_ERASE_BLOCK - 1) / UPDT_MSYS_ERASE_BLOCK);
}

// The rows up to the first empty one.
int WorkingRows()
{
    int rows = 0;
    while (rows < gPatchInfoCount && gPatchInfo[rows].part != nullptr) {
        ++rows;
    }
    return rows;
}

std::string ImagePath(const PATCHINFO &row)
{
    return std::string(gszPatchDir) + "/" + (row.file != nullptr ? row.file : "");
}

std::string BackupPath(const FIS_ENTRY &entry)
{
    return std::string(gszPatchDir) + "/" + kBackupDir + "/mtd_" + UPDTFisEntryName(entry);
}

bool ImagePresent(const PATCHINFO &row)
{
    return row.file != nullptr && access(ImagePath(row).c_str(), F_OK) == 0;
}

// The dd of one partition, its paths quoted; maxBlocks (when not 0) keeps a
// source longer than the partition from running past its end. A command
// that would not fit is never run cut short.
bool FormatDd(char (&szCmd)[kCmdSize], const std::string &source, int partition, uint32_t maxBlocks)
{
    const std::string from = corv::ShellQuote(source);
    const std::string to = corv::ShellQuote("/dev/mtd" + std::to_string(partition));
    const bool whole =
        maxBlocks != 0
            ? corv::FormatWhole(szCmd, sizeof szCmd, "/bin/dd if=%s of=%s bs=%u count=%u", from.c_str(), to.c_str(),
                                kDdBlock, maxBlocks)
            : corv::FormatWhole(szCmd, sizeof szCmd, "/bin/dd if=%s of=%s bs=%u", from.c_str(), to.c_str(), kDdBlock);
    if (!whole) {
        CORV_LOG("dd to /dev/mtd%d not run: its command would not fit in %zu bytes", partition, sizeof szCmd);
    }
    return whole;
}

// Copies one partition from a file with dd and reports it done.
bool CopyPartition(int partition, const std::string &source, uint32_t maxBlocks, const char *caller, bool rollBack)
{
    char szCmd[kCmdSize];
    if (!FormatDd(szCmd, source, partition, maxBlocks)) {
        return false;
    }
    if (rollBack) {
        syslog(LOG_ERR, "%s(%d): command=[%s]", caller, __LINE__, UPDTShownName(szCmd).c_str());
    } else {
        syslog(LOG_ERR, "szCmd=[%s]", UPDTShownName(szCmd).c_str());
    }
    if (UPDTExecute(szCmd) != 0) {
        return false;
    }
    UPDTProgressSet('P', 65 + 5 * partition);
    syslog(LOG_ERR, "%s: Finish updating [%s]", caller, gPatchInfo[partition].part);
    return true;
}

// Re-partitions the flash with each partition's size in erase blocks.
bool Repartition(const std::vector<uint32_t> &sizes)
{
    std::vector<uint32_t> blocks;
    for (uint32_t size : sizes) {
        blocks.push_back(BlocksOf(size));
    }
    return UPDTMSysFormat(blocks.data(), static_cast<int>(blocks.size())) == 0;
}

} // namespace

int UPDTMSysGetPartitionInfo(FIS_ENTRY *pEntries)
{
    if (pEntries == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    corv::UniqueFd fd = OpenFlash(__func__);
    if (!fd.valid()) {
        return -1;
    }
    MSYS_PARTITION_TABLE table{};
    if (CORVPlatformMtdIoctl(fd.get(), CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table) != 0) {
        CORV_LOG_FUNC("fail to get partition information, errno = %d", errno);
        return -1;
    }
    uint32_t base = 0;
    for (int i = 0; i < CORV_MSYS_PARTITIONS; ++i) {
        FIS_ENTRY &entry = pEntries[i];
        memset(&entry, 0, sizeof entry);
        const char *szName = i < gPatchInfoCount ? gPatchInfo[i].part : nullptr;
        if (szName != nullptr) {
            memcpy(entry.name, szName, strnlen(szName, sizeof entry.name));
        }
        entry.flash_base = base;
        entry.size = table.partition[i].size;
        entry.data_length = table.partition[i].data_length;
        base += entry.size;
    }
    return CORV_MSYS_PARTITIONS;
}

int UPDTMSysInitPatchInfo(const FIS_ENTRY *pEntries, int cEntries)
try {
    if (pEntries == nullptr || cEntries <= 0) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }
    gEraseBlockSize = UPDT_MSYS_ERASE_BLOCK;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_FLASH_BLOCKS,
           static_cast<int>(UPDT_MSYS_ERASE_BLOCK));

    const int rows = WorkingRows();
    int64_t totalBlocks = 0;
    for (int i = 0; i < rows; ++i) {
        PATCHINFO &row = gPatchInfo[i];
        if (i >= cEntries) {
            CORV_LOG_FUNC("get idx of partition %d [%s] fail", i, row.part);
            return -1;
        }
        // A partition without an image keeps its data, which must still fit
        // once the flash is re-partitioned.
        // The same place the write takes the image from, whatever the
        // current directory.
        struct stat st;
        const bool present = row.file != nullptr && stat(ImagePath(row).c_str(), &st) == 0;
        if (!present) {
            CORV_LOG_FUNC("file [%s] not included in the patch package ", row.file != nullptr ? row.file : "");
        }
        const int64_t nblock = UPDTPlanPatchRow(&row, &pEntries[i], present ? 1 : 0,
                                                present ? static_cast<uint64_t>(st.st_size) : 0, gEraseBlockSize);
        syslog(LOG_ERR,
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               row.part, row.file != nullptr ? row.file : "", row.start, static_cast<int>(row.size),
               static_cast<unsigned long>(row.datalen), static_cast<int>(nblock), row.balance, row.fneedupdate);
        totalBlocks += nblock;
    }
    if (totalBlocks > UPDT_MSYS_FLASH_BLOCKS) {
        CORV_LOG_FUNC("the binary size exceeds flash size limit(total = %d blocks)", static_cast<int>(totalBlocks));
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTMSysFormat(const uint32_t *pBlocks, int cBlocks)
{
    if (pBlocks == nullptr || cBlocks != CORV_MSYS_PARTITIONS) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    corv::UniqueFd fd = OpenFlash(__func__);
    if (!fd.valid()) {
        return -1;
    }
    uint32_t units = UPDT_MSYS_FLASH_BLOCKS;
    if (CORVPlatformMtdIoctl(fd.get(), CORV_MTD_REQ_MSYS_FORMAT, &units) != 0) {
        CORV_LOG_FUNC("failed to format, errno = %d", errno);
        return -1;
    }
    MSYS_PARTITION_BLOCKS request{};
    memcpy(request.blocks, pBlocks, sizeof request.blocks);
    if (CORVPlatformMtdIoctl(fd.get(), CORV_MTD_REQ_MSYS_PARTITION, &request) != 0) {
        CORV_LOG_FUNC("failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

int UPDTMSysDoPatch(const FIS_ENTRY *pEntries, int cEntries, int *pfRepartitioned)
try {
    const int rows = WorkingRows();
    if (pEntries == nullptr || cEntries <= 0 || pfRepartitioned == nullptr || cEntries < rows) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }
    if (rows == 0) {
        return 0;
    }

    bool outgrown = false;
    for (int i = 0; i < rows; ++i) {
        outgrown = outgrown || gPatchInfo[i].balance < 0;
    }
    if (outgrown) {
        CORV_LOG_FUNC("NEED RE-PARTITION!!");
        // A group update keeps no backup to refill the partitions from.
        for (int i = 0; gIsGroupUpdate && i < rows; ++i) {
            if (!ImagePresent(gPatchInfo[i])) {
                CORV_LOG_FUNC("failed to update. [%s] does not exist", UPDTShownName(ImagePath(gPatchInfo[i])).c_str());
                return -1;
            }
        }
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) != 0) {
            CORV_LOG_FUNC("fail to resize");
            return -1;
        }
        // A partition that keeps its size (the fixed ones) may still hold
        // less than its new image: the format would wipe the flash for an
        // update whose write cannot succeed.
        for (int i = 0; i < rows; ++i) {
            const PATCHINFO &row = gPatchInfo[i];
            if (ImagePresent(row) && row.datalen > row.size) {
                CORV_LOG_FUNC("[%s] of %u bytes does not fit partition [%s] of %u bytes",
                              UPDTShownName(ImagePath(row)).c_str(), row.datalen, row.part, row.size);
                CORV_LOG_FUNC("fail to resize");
                return -1;
            }
        }
        std::vector<uint32_t> sizes;
        for (int i = 0; i < rows; ++i) {
            sizes.push_back(gPatchInfo[i].size);
        }
        // The format wipes the whole flash and forgets its layout before the
        // partition request lays the new one out: from here on only the old
        // sizes laid out again bring the backups back, whichever of the two
        // requests fails.
        *pfRepartitioned = 1;
        if (!Repartition(sizes)) {
            CORV_LOG_FUNC("fail to resize");
            return -1;
        }
    }

    for (int i = 0; i < rows; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (*pfRepartitioned == 0 && row.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, row.part);
            continue;
        }
        // The backup holds the whole old partition, which a re-partition
        // may have made smaller than that: only the new size is copied.
        std::string source = ImagePath(row);
        uint32_t maxBlocks = 0;
        if (!ImagePresent(row)) {
            source = BackupPath(pEntries[i]);
            maxBlocks = BlocksOf(row.size);
        }
        if (!CopyPartition(i, source, maxBlocks, __func__, false)) {
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTMSysRollBack(const FIS_ENTRY *pEntries, int cEntries, int fRepartitioned)
try {
    const int rows = WorkingRows();
    if (pEntries == nullptr || cEntries <= 0 || cEntries < rows) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }
    if (fRepartitioned == 1) {
        std::vector<uint32_t> sizes;
        for (int i = 0; i < cEntries; ++i) {
            sizes.push_back(pEntries[i].size);
        }
        if (!Repartition(sizes)) {
            CORV_LOG_FUNC("fail to resize");
            return -1;
        }
    }

    for (int i = 0; i < rows; ++i) {
        if (!CopyPartition(i, BackupPath(pEntries[i]), 0, __func__, true)) {
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)
