// Flash planning: which partitions the patch rewrites, where they lie, and
// whether they fit; the boot loader is left alone when its image already
// matches the flash; spare erase blocks move to images that outgrew their
// partitions.
#include "exception_barrier.h"
#include "updater_flash.h"

#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each row pairs a flash partition name with the patch file that is written to it. TemplateRowOf
// looks rows up by that file name, and UPDTImageRoom uses this table only when
// gBootPartitionsExist is false.
const PATCHINFO gMtdPatchInfoTemplate[UPDT_MTD_PATCHINFO_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
};

// UPDTImageRoom bounds any file listed here by the size of the boot partition, when boot
// partitions exist or gSupportEmmcBoot is set.
const PATCHINFO gBootPatchInfoTemplate[UPDT_BOOT_PATCHINFO_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

// The rows UPDTInitPatchInfo plans. It walks the first gPatchInfoCount rows and stops early at a
// row whose part is null. UPDTPatchInfoLoad always leaves such a zeroed row after the copied ones.
PATCHINFO gPatchInfo[UPDT_PATCHINFO_ROWS] = {};
int gPatchInfoCount = 0;
PATCHINFO gEmmcPatchInfo[UPDT_PATCHINFO_ROWS] = {};
int gEmmcPatchInfoCount = 0;

// Empty until UPDTMtdDeviceTableInit runs. Before then, SzUPDTGetDeviceByName finds a null first
// name and returns nullptr for every name.
UPDT_MTD_DEVICE gMtdDeviceTable[UPDT_MTD_DEVICE_SLOTS] = {};
char gszDevMtdPartition[UPDT_DEV_PATH_SIZE] = "";
// Set by UPDTInitPatchInfo from the FIS directory device. ErrUPDTAdjustPartitionSize multiplies
// block deltas by it, so that call needs a successful UPDTInitPatchInfo first.
uint32_t gEraseBlockSize = 0;

namespace {

// The board's partitions and their devices; the first empty slot ends it.
constexpr UPDT_MTD_DEVICE kMtdDevices[] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"},
    {"FIS directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

constexpr const char *kFisDirectoryName = "FIS directory";
constexpr const char *kBootLoaderName = "RedBoot";
constexpr const char *kBootLoaderFile = "RedBoot.msys";
// The boot loader image padded to the flash's length, in the run's own
// directory: a name in "/tmp" would let another account plant the buffer.
constexpr const char *kImageBuffer = "imgbuff.tmp";

uint64_t BlocksFor(uint64_t bytes, uint32_t eraseSize)
{
    // Rounds up to whole erase blocks. For example, 0x250000 bytes with 0x20000 blocks gives 19,
    // and 0 bytes gives 0. eraseSize must not be zero.
    return (bytes + eraseSize - 1) / eraseSize;
}

// Creates the buffer afresh in the run's directory; empty when it cannot.
std::string CreateImageBuffer()
{
    std::string buffer = UPDTRunFile(kImageBuffer);
    // Anything left at the name is removed first. O_EXCL with O_NOFOLLOW then makes the open fail
    // if a file or link reappears there, which yields the empty result.
    if (buffer.empty() || (unlink(buffer.c_str()) != 0 && errno != ENOENT)) {
        return {};
    }
    corv::UniqueFd fd(open(buffer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.valid() ? buffer : std::string();
}

// Fills the buffer file with erased-flash bytes up to the device's length.
void PadWithErasedFlash(int fd, int64_t count)
{
    // A count of zero or less writes nothing. A short write moves on by what was written. A
    // failure other than EINTR stops the padding early, without a report.
    std::vector<unsigned char> block(64 * 1024, 0xFF);
    while (count > 0) {
        size_t chunk = count < static_cast<int64_t>(block.size()) ? static_cast<size_t>(count) : block.size();
        ssize_t done = write(fd, block.data(), chunk);
        if (done <= 0) {
            if (done < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        count -= done;
    }
}

// kRewrite means the image is written. kOnFlash means the flash already holds it. kUnknown leaves
// the row neither rewritten nor marked as on flash in UPDTInitPatchInfo.
enum class BootLoader { kRewrite, kOnFlash, kUnknown };

// Whether the boot loader image (read from szSource) differs from the flash
// once both have the device's length; kUnknown when the checksums could not
// be taken.
BootLoader CompareBootLoader(const char *szFile, const char *szSource, uint32_t datalen)
{
    char szDevice[32];
    // mtd0 is the device kMtdDevices lists for "RedBoot". The second field cksum prints, its byte
    // count, becomes szSize0: the device length the image is padded to.
    snprintf(szDevice, sizeof szDevice, "/dev/mtd%d", 0);
    char szCrc0[16] = "";
    char szSize0[16] = "";
    if (UPDTDeviceCksum(szDevice, szCrc0, szSize0) != 0) {
        return BootLoader::kUnknown;
    }

    char szCmd[4096];
    int status = -1;
    const std::string source = corv::ShellQuote(szSource);
    const std::string buffer = CreateImageBuffer();
    if (!buffer.empty() && corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp %s %s", source.c_str(),
                                             corv::ShellQuote(buffer).c_str())) {
        status = UPDTShellStatus(szCmd);
    }
    // A failed copy counts as a difference, so the boot loader is written rather than skipped. Any
    // buffer that was made is removed.
    if (status != 0) {
        CORV_LOG("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, status);
        if (!buffer.empty()) {
            unlink(buffer.c_str());
        }
        return BootLoader::kRewrite;
    }

    BootLoader result = BootLoader::kUnknown;
    {
        // O_APPEND puts the padding after the copied image. For example, a 0x40000-byte device and
        // a 0x3A000-byte image get 0x6000 bytes of 0xFF. The descriptor closes at the end of this
        // block, before cksum reads the file.
        corv::UniqueFd fd(open(buffer.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            CORV_LOG("fail to open %s", buffer.c_str());
            unlink(buffer.c_str());
            return BootLoader::kUnknown;
        }
        PadWithErasedFlash(fd.get(), strtoll(szSize0, nullptr, 10) - static_cast<int64_t>(datalen));
    }
    char szCrc1[16] = "";
    char szSize1[16] = "";
    if (UPDTDeviceCksum(buffer.c_str(), szCrc1, szSize1) == 0) {
        // Only the CRC strings are compared. Both inputs have the device's length once padded.
        result = strcmp(szCrc0, szCrc1) != 0 ? BootLoader::kRewrite : BootLoader::kOnFlash;
    }
    // The buffer is removed on every way out once it has been made.
    unlink(buffer.c_str());
    return result;
}

} // namespace

// Copies the template and zeroes the remaining rows. It requires cTemplate < cRows, so a null-part
// row always follows the copied ones. For example, 6 template rows into 8 rows zero rows 6 and 7
// and return 6. On bad arguments it returns -1 and leaves pArray untouched.
int UPDTPatchInfoLoad(PATCHINFO *pArray, int cRows, const PATCHINFO *pTemplate, int cTemplate)
{
    if (pArray == nullptr || pTemplate == nullptr || cTemplate < 0 || cTemplate >= cRows) {
        return -1;
    }
    for (int i = 0; i < cRows; ++i) {
        pArray[i] = i < cTemplate ? pTemplate[i] : PATCHINFO{};
    }
    return cTemplate;
}

void UPDTMtdDeviceTableInit(void)
{
    // Every slot is cleared first, so slots past the board's list stay zeroed and end the lookups.
    for (int i = 0; i < UPDT_MTD_DEVICE_SLOTS; ++i) {
        gMtdDeviceTable[i] = UPDT_MTD_DEVICE{};
    }
    for (int i = 0; i < UPDT_MTD_DEVICE_SLOTS && kMtdDevices[i].szName != nullptr; ++i) {
        gMtdDeviceTable[i] = kMtdDevices[i];
    }
}

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (szName == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return nullptr;
    }
    for (int i = 0; i < UPDT_MTD_DEVICE_SLOTS && gMtdDeviceTable[i].szName != nullptr; ++i) {
        // The match ignores case: "redboot" yields "/dev/mtd0".
        if (strcasecmp(gMtdDeviceTable[i].szName, szName) == 0) {
            return gMtdDeviceTable[i].szDevice;
        }
    }
    CORV_LOG_FUNC("unknown partition name [%s]", szName);
    return nullptr;
}

// Returns the index of the first FIS entry whose name matches, ignoring case. It returns -1 when
// there is no match, on null arguments, and from the CORV_FAIL_ON_EXCEPTION(-1) handler of the
// function-try-block.
int GetIdxByName(const char *szName, const FIS_ENTRY *pFisEntries, int cEntries)
try {
    if (szName == nullptr || pFisEntries == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        if (strcasecmp(UPDTFisEntryName(pFisEntries[i]).c_str(), szName) == 0) {
            return i;
        }
    }
    CORV_LOG_FUNC("unknown partition name [%s]", szName);
    return -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTIsFixedPartition(const char *szName)
{
    if (szName == nullptr) {
        return 0;
    }
    // Partitions matched here never donate blocks or move in ErrUPDTAdjustPartitionSize. FlashRoom
    // gives them only their own size.
    for (const char *fixed : {"vendor", "RedBoot Config", kFisDirectoryName}) {
        if (strcasecmp(szName, fixed) == 0) {
            return 1;
        }
    }
    return 0;
}

// Reads the first two whitespace-separated fields cksum prints, the CRC and the byte count, at
// most 15 characters each. A field that cannot be read is left empty, and the result is still 0.
int UPDTDeviceCksum(const char *szPath, char szCrc[16], char szSize[16])
{
    if (szPath == nullptr || szCrc == nullptr || szSize == nullptr) {
        return -1;
    }
    // Started by path with the device as one argument: no shell sees it.
    FILE *pipe = WLIBCPopen("/usr/bin/cksum", "re", szPath, static_cast<char *>(nullptr));
    if (pipe == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    szCrc[0] = '\0';
    szSize[0] = '\0';
    if (fscanf(pipe, "%15s", szCrc) != 1) {
        szCrc[0] = '\0';
        CORV_LOG("Fail to get checksum, err=%m");
    }
    if (fscanf(pipe, "%15s", szSize) != 1) {
        szSize[0] = '\0';
        CORV_LOG("Fail to get file size, err=%m");
    }
    WLIBCPclose(pipe);
    return 0;
}

namespace {

const PATCHINFO *TemplateRowOf(const char *szFile, const PATCHINFO *pTemplate, int count)
{
    for (int i = 0; i < count; ++i) {
        if (pTemplate[i].file != nullptr && strcmp(pTemplate[i].file, szFile) == 0) {
            return &pTemplate[i];
        }
    }
    return nullptr;
}

// Room for an image of the flash row: 0 when the flash directory cannot
// tell.
uint64_t FlashRoom(const PATCHINFO &row)
{
    const char *szDirectory = nullptr;
    // The directory device is taken from kMtdDevices, not gMtdDeviceTable, so this works before
    // UPDTMtdDeviceTableInit.
    for (const UPDT_MTD_DEVICE &device : kMtdDevices) {
        if (device.szName != nullptr && strcasecmp(device.szName, kFisDirectoryName) == 0) {
            szDirectory = device.szDevice;
        }
    }
    int cbDirectory = 0;
    // The first call, with no buffer, is used for the entry count and directory size. The second
    // call fills entries sized from that count.
    const int count = CORVMTDGetPartitionInfo(szDirectory, nullptr, 0, &cbDirectory);
    if (count <= 0 || cbDirectory <= 0) {
        return 0;
    }
    std::vector<FIS_ENTRY> entries(static_cast<size_t>(count));
    const int read = CORVMTDGetPartitionInfo(szDirectory, entries.data(),
                                             static_cast<int>(entries.size() * sizeof(FIS_ENTRY)), &cbDirectory);
    if (read <= 0) {
        return 0;
    }
    uint64_t own = 0;
    uint64_t bootBase = 0;
    uint64_t directoryEnd = 0;
    for (int i = 0; i < read; ++i) {
        const std::string name = UPDTFisEntryName(entries[static_cast<size_t>(i)]);
        const FIS_ENTRY &entry = entries[static_cast<size_t>(i)];
        if (strcasecmp(name.c_str(), row.part) == 0) {
            own = entry.size;
        }
        if (strcasecmp(name.c_str(), kBootLoaderName) == 0) {
            bootBase = entry.flash_base;
        } else if (strcasecmp(name.c_str(), kFisDirectoryName) == 0) {
            directoryEnd = static_cast<uint64_t>(entry.flash_base) + entry.size;
        }
    }
    // A fixed partition the directory does not list gets 0 here, which the bound in UPDTImageRoom
    // ignores.
    if (UPDTIsFixedPartition(row.part)) {
        return own;
    }
    // The boot loader lies first and the directory last: the span between
    // is what the balance can hand out.
    return directoryEnd > bootBase ? directoryEnd - bootBase : 0;
}

// The boot partition the images go to on this board: 0 when its size cannot
// be read.
uint64_t BootPartitionRoom()
{
    // With boot partitions, the regional edition uses /dev/sda2 and other editions /dev/corvboot2.
    // Otherwise UPDT_EMMC_BOOT_DEVICE is used.
    const char *szDevice = gBootPartitionsExist ? (WLIBCConfIsRegionalEdition() ? "/dev/sda2" : "/dev/corvboot2")
                                                : UPDT_EMMC_BOOT_DEVICE;
    uint64_t size = 0;
    return CORVPlatformBlockDeviceSize(szDevice, &size) == 0 ? size : 0;
}

} // namespace

uint64_t UPDTImageRoom(const char *szFile)
try {
    // Starts at UINT32_MAX and only ever lowers. Zero results are ignored, so a file in neither
    // template, or a size nothing can tell, returns UINT32_MAX.
    uint64_t room = UINT32_MAX;
    if (szFile == nullptr) {
        return room;
    }
    const auto bound = [&](uint64_t place) {
        if (place > 0 && place < room) {
            room = place;
        }
    };
    if (!gBootPartitionsExist) {
        if (const PATCHINFO *row = TemplateRowOf(szFile, gMtdPatchInfoTemplate, UPDT_MTD_PATCHINFO_COUNT)) {
            bound(FlashRoom(*row));
        }
    }
    if ((gBootPartitionsExist || gSupportEmmcBoot) &&
        TemplateRowOf(szFile, gBootPatchInfoTemplate, UPDT_BOOT_PATCHINFO_COUNT) != nullptr) {
        bound(BootPartitionRoom());
    }
    return room;
} CORV_FAIL_ON_EXCEPTION(static_cast<uint64_t>(UINT32_MAX))

int UPDTInitPatchInfo(const FIS_ENTRY *pFisEntries, int cEntries)
try {
    if (pFisEntries == nullptr || cEntries <= 0) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }

    mtd_info_user info{};
    // The device comes from gMtdDeviceTable, so UPDTMtdDeviceTableInit must run before this.
    const char *szFisDevice = SzUPDTGetDeviceByName(kFisDirectoryName);
    if (szFisDevice == nullptr || CORVMTDGetDeviceInfo(szFisDevice, &info, sizeof info) != 0) {
        CORV_LOG_FUNC("fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        CORV_LOG_FUNC("gEraseBlockSize == 0");
        return -1;
    }
    const uint32_t eraseSize = gEraseBlockSize;

    uint32_t addrFis = 0;
    uint32_t sizeFis = 0;
    uint32_t addrBoot = 0;
    for (int i = 0; i < cEntries; ++i) {
        const std::string name = UPDTFisEntryName(pFisEntries[i]);
        if (strcasecmp(name.c_str(), kFisDirectoryName) == 0) {
            addrFis = pFisEntries[i].flash_base;
            sizeFis = pFisEntries[i].size;
        } else if (strcasecmp(name.c_str(), kBootLoaderName) == 0) {
            addrBoot = pFisEntries[i].flash_base;
        }
    }
    // This rejects a missing directory entry and a directory that does not lie past the boot
    // loader, since flashSize below is the span from the loader's base to the directory's end.
    if (sizeFis == 0 || addrBoot >= addrFis) {
        CORV_LOG_FUNC("ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(addrFis),
                      static_cast<unsigned long>(addrBoot), static_cast<unsigned long>(sizeFis));
        CORV_LOG_FUNC("flashsize == 0");
        return -1;
    }
    const uint32_t flashSize = sizeFis + addrFis - addrBoot;
    if (flashSize == 0) {
        CORV_LOG_FUNC("flashsize == 0");
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, eraseSize);

    int64_t totalBlocks = 0;
    // A partition name missing from the FIS entries ends the plan with -1. Rows already planned
    // keep their new values.
    for (int i = 0; i < gPatchInfoCount && gPatchInfo[i].part != nullptr; ++i) {
        PATCHINFO &entry = gPatchInfo[i];
        const int idx = GetIdxByName(entry.part, pFisEntries, cEntries);
        if (idx < 0) {
            CORV_LOG_FUNC("get idx of partition %d [%s] fail", i, entry.part);
            return -1;
        }
        const FIS_ENTRY &fis = pFisEntries[idx];

        bool rewrite = false;
        // The flash already holds the boot loader image: its directory entry
        // must still describe the image (a run may have stopped between the
        // two writes).
        bool onFlash = false;
        uint64_t fileSize = 0;
        struct stat st;
        // The image as the patch check took it.
        const std::string source = UPDTImageSource(entry.file);
        // Without the image, the row is not rewritten, fileSize stays 0, and the partition keeps
        // its recorded data_length.
        if (entry.file == nullptr || source.empty() || stat(source.c_str(), &st) != 0) {
            CORV_LOG_FUNC("file [%s] not included in the patch package ", entry.file != nullptr ? entry.file : "");
        } else {
            fileSize = static_cast<uint64_t>(st.st_size);
            // Every image except the boot loader is rewritten. The boot loader is rewritten only
            // when CompareBootLoader says kRewrite.
            if (strcmp(entry.file, kBootLoaderFile) != 0) {
                rewrite = true;
            } else {
                const BootLoader state =
                    CompareBootLoader(entry.file, source.c_str(), static_cast<uint32_t>(fileSize));
                rewrite = state == BootLoader::kRewrite;
                onFlash = state == BootLoader::kOnFlash;
            }
            if (!rewrite && strcmp(entry.file, kBootLoaderFile) == 0) {
                CORV_LOG("Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                         entry.file);
            }
        }

        FIS_ENTRY planned = fis;
        // Only the local copy's data_length changes, so datalen records the image already on
        // flash. pFisEntries is left as it was.
        if (onFlash) {
            planned.data_length = static_cast<uint32_t>(fileSize);
        }
        const int64_t blocks = UPDTPlanPatchRow(&entry, &planned, rewrite ? 1 : 0, fileSize, eraseSize);
        // Only rewritten rows count toward the flash total. Rows left alone still get their
        // balance from the data they hold.
        const int64_t nblock = rewrite ? blocks : 0;
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
               "fneedupdate[%d]",
               entry.part, entry.file != nullptr ? entry.file : "", entry.start, static_cast<int>(entry.size),
               static_cast<unsigned long>(entry.datalen), static_cast<int>(nblock), entry.balance, entry.fneedupdate);
        totalBlocks += nblock;
    }

    // For example, a 0x1000000 flash with 0x20000 erase blocks allows at most 128 blocks across
    // all rewritten images.
    if (static_cast<uint64_t>(totalBlocks) > flashSize / eraseSize) {
        CORV_LOG_FUNC("the binary size exceeds flash size limit(total = %d)", static_cast<int>(totalBlocks));
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int64_t UPDTPlanPatchRow(PATCHINFO *pEntry, const FIS_ENTRY *pFis, int rewrite, uint64_t cbImage, uint32_t eraseSize)
{
    // Balance is the partition's erase blocks minus those needed. For example, size 0x200000 with
    // 0x20000 blocks is 16. An image of 0x250000 needs 19, giving balance -3. The block count is
    // returned whether or not the row is rewritten.
    PATCHINFO &entry = *pEntry;
    entry.size = pFis->size;
    entry.start = pFis->flash_base;
    entry.delta = 0;
    entry.fneedupdate = rewrite ? 1 : 0;
    // A rewritten partition needs room for the image; one left alone keeps
    // the data it holds.
    entry.datalen = rewrite ? static_cast<uint32_t>(cbImage) : pFis->data_length;
    const int64_t blocks = static_cast<int64_t>(BlocksFor(rewrite ? cbImage : entry.datalen, eraseSize));
    entry.balance = static_cast<int32_t>(entry.size / eraseSize - blocks);
    return blocks;
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *pEntries, int cEntries)
{
    if (pEntries == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }

    // Phase 1: one erase block at a time from the richest donor.
    for (int i = 0; i < cEntries; ++i) {
        // Each pass moves one block from the eligible row with the highest balance until row i
        // reaches zero. If no row has at least 1 to spare, the result is -1. For example, a row at
        // -2 and a donor at 5 end at 0 and 3, with deltas +2 and -2.
        while (pEntries[i].balance < 0) {
            int donor = 0;
            int32_t best = pEntries[0].balance;
            for (int j = 0; j < cEntries; ++j) {
                if (j == i || UPDTIsFixedPartition(pEntries[j].part) ||
                    (pEntries[j].part != nullptr && strcasecmp(pEntries[j].part, kBootLoaderFile) == 0)) {
                    continue;
                }
                if (pEntries[j].balance > best) {
                    donor = j;
                    best = pEntries[j].balance;
                }
            }
            if (best < 1) {
                CORV_LOG_FUNC("negative balance");
                return -1;
            }
            pEntries[donor].balance -= 1;
            pEntries[donor].delta -= 1;
            pEntries[i].balance += 1;
            pEntries[i].delta += 1;
        }
    }

    // Phase 2: the new layout; fixed partitions neither move nor resize.
    int64_t shift = 0;
    // shift adds up the deltas of the rows before, in blocks. For example, zImage with +2 keeps
    // its start, grows 2 blocks, and sets shift to 2. rd.gz with -2 then starts 2 blocks later,
    // shrinks 2 blocks, and shift returns to 0.
    for (int i = 0; i < cEntries && pEntries[i].part != nullptr; ++i) {
        PATCHINFO &entry = pEntries[i];
        if (UPDTIsFixedPartition(entry.part)) {
            continue;
        }
        if (shift == 0 && entry.delta == 0) {
            continue;
        }
        entry.fneedupdate = 1;
        // gEraseBlockSize must already be set by UPDTInitPatchInfo, or no row moves or resizes.
        entry.start = static_cast<uint32_t>(entry.start + shift * gEraseBlockSize);
        entry.size = static_cast<uint32_t>(entry.size + static_cast<int64_t>(entry.delta) * gEraseBlockSize);
        shift += entry.delta;
    }
    return 0;
}
