// The flash as the appliance's kernel and MTD driver present it, over the
// sandbox's "/dev/mtdN" files. Each file holds the partition's bytes; the
// geometry is where the kernel publishes it ("/sys/class/mtd/mtdN/size",
// "erasesize", "offset", ...), so that ordinary tools and the requests below
// agree on it.
//
// The fixed-layout boards have no flash directory: their driver cuts one
// flash of 967 erase blocks of 16 KiB into exactly eight partitions
// "/dev/mtd0".."/dev/mtd7" and answers three requests on "/dev/mtd0" (read
// the partitions' sizes and data lengths, format, partition). A partition's
// data length is what the driver counts as programmed: the bytes up to the
// last one that is not erased, whoever wrote them (dd included). Each of
// those eight partitions holds no more than its size: "/dev/mtdN" leads to
// a file in a file system of exactly that size, so that a write past the
// end fails with ENOSPC, as it does on the board's device. The format wipes
// the flash and forgets its layout: until a partition request lays one out,
// every partition has the size 0. Every format and partition request
// carried out is logged, one line each, in "/sim/platform/msys_format.log".
#include "corv_platform.h"
#include "fixed_flash.h"
#include "sim_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <climits>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO fills 32 bytes");

namespace {

using corv::sim::PlannedFault;
using corv::sim::ReadValue;
using corv::sim::WriteValue;

constexpr size_t kFisEntrySize = sizeof(FIS_ENTRY);
constexpr uint8_t kErased = 0xFF;

struct Partition {
    std::string name;  // "mtd3"
    std::string sysDir;
    uint32_t size;
    uint32_t eraseSize;
};

// Where the fixed-layout board's partitions keep their bytes:
// "/sim/mtd/mtdN/flash", in a file system of the partition's size.
constexpr std::string_view kFixedStoreRoot = "/sim/mtd/";
constexpr std::string_view kFixedStoreFile = "/flash";

std::optional<Partition> PartitionOf(int fd)
{
    std::string path = corv::sim::PathOfDescriptor(fd);
    // A fixed-layout partition's device leads to its bytes.
    if (path.size() > kFixedStoreRoot.size() + kFixedStoreFile.size() && path.starts_with(kFixedStoreRoot) &&
        path.ends_with(kFixedStoreFile)) {
        path = "/dev/" + path.substr(kFixedStoreRoot.size(),
                                     path.size() - kFixedStoreRoot.size() - kFixedStoreFile.size());
    }
    constexpr std::string_view kPrefix = "/dev/mtd";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) {
        return std::nullopt;
    }
    Partition part;
    part.name = path.substr(5);
    part.sysDir = "/sys/class/mtd/" + part.name + "/";
    auto size = ReadValue(part.sysDir + "size");
    auto eraseSize = ReadValue(part.sysDir + "erasesize");
    if (!size || !eraseSize) {
        return std::nullopt;
    }
    part.size = static_cast<uint32_t>(strtoul(size->c_str(), nullptr, 0));
    part.eraseSize = static_cast<uint32_t>(strtoul(eraseSize->c_str(), nullptr, 0));
    return part;
}

std::string LockFile(const Partition &part)
{
    return corv::sim::StatePath(part.name + ".locked");
}

bool IsLocked(const Partition &part)
{
    return access(LockFile(part).c_str(), F_OK) == 0;
}

bool OpenedForWriting(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

int Fail(int err)
{
    errno = err;
    return -1;
}

bool FillBytes(int fd, uint64_t offset, uint64_t length, uint8_t value)
{
    std::vector<uint8_t> block(64 * 1024, value);
    while (length > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, block.size()));
        ssize_t done = pwrite(fd, block.data(), chunk, static_cast<off_t>(offset));
        if (done <= 0) {
            return false;
        }
        offset += static_cast<uint64_t>(done);
        length -= static_cast<uint64_t>(done);
    }
    return true;
}

int GetInfo(const Partition &part, mtd_info_user *info)
{
    memset(info, 0, sizeof *info);
    auto type = ReadValue(part.sysDir + "type").value_or("nor");
    info->type = type == "nand" ? MTD_NANDFLASH : MTD_NORFLASH;
    info->flags = static_cast<uint32_t>(strtoul(ReadValue(part.sysDir + "flags").value_or("0xc00").c_str(), nullptr, 0));
    info->size = part.size;
    info->erasesize = part.eraseSize;
    info->writesize = static_cast<uint32_t>(strtoul(ReadValue(part.sysDir + "writesize").value_or("1").c_str(), nullptr, 0));
    info->oobsize = 0;
    return 0;
}

// The kernel refuses ranges outside the partition or not on erase blocks.
bool RangeValid(const Partition &part, const erase_info_user &range)
{
    if (range.length == 0 || range.start >= part.size || range.length > part.size - range.start) {
        return false;
    }
    return part.eraseSize == 0 || (range.start % part.eraseSize == 0 && range.length % part.eraseSize == 0);
}

int Erase(int fd, const Partition &part, const erase_info_user &range)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    if (!RangeValid(part, range)) {
        return Fail(EINVAL);
    }
    if (IsLocked(part)) {
        return Fail(EROFS);
    }
    // The device node was opened by path; write through a descriptor of our
    // own so the caller's file offset stays where it was.
    int own = open(("/dev/" + part.name).c_str(), O_WRONLY | O_CLOEXEC);
    if (own < 0) {
        return Fail(EIO);
    }
    bool ok = FillBytes(own, range.start, range.length, kErased);
    close(own);
    return ok ? 0 : Fail(EIO);
}

int SetLock(int fd, const Partition &part, const erase_info_user &range, bool lock)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    if (!RangeValid(part, range)) {
        return Fail(EINVAL);
    }
    if (lock) {
        return WriteValue(LockFile(part), "1") ? 0 : Fail(EIO);
    }
    unlink(LockFile(part).c_str());
    return 0;
}

// The vendor driver moves the partition's window in the flash; the file
// follows its new size, new space reading as erased flash.
int MovePartition(int fd, const Partition &part, const MTD_PARTITION_SIZE &request)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    if (request.size == 0 || (part.eraseSize != 0 && request.size % part.eraseSize != 0)) {
        return Fail(EINVAL);
    }
    const std::string device = "/dev/" + part.name;
    if (request.size > part.size) {
        int own = open(device.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = own >= 0 && FillBytes(own, part.size, request.size - part.size, kErased);
        if (own >= 0) {
            close(own);
        }
        if (!ok) {
            return Fail(EIO);
        }
    } else if (truncate(device.c_str(), request.size) != 0) {
        return Fail(EIO);
    }
    if (!WriteValue(part.sysDir + "size", std::to_string(request.size)) ||
        !WriteValue(part.sysDir + "offset", std::to_string(request.start))) {
        return Fail(EIO);
    }
    return 0;
}

void PutWord(uint8_t *p, uint32_t value)
{
    memcpy(p, &value, sizeof value);
}

int RewriteDirectoryEntry(int fd, const Partition &part, const MTD_FIS_ENTRY &request)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    int own = open(("/dev/" + part.name).c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) {
        return Fail(EIO);
    }
    uint8_t entry[kFisEntrySize];
    int result = Fail(ENOENT);
    for (off_t at = 0; pread(own, entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) && entry[0] != kErased;
         at += static_cast<off_t>(sizeof entry)) {
        if (strncmp(reinterpret_cast<const char *>(entry), request.name, sizeof request.name) != 0) {
            continue;
        }
        PutWord(entry + offsetof(FIS_ENTRY, flash_base), request.flash_base);
        PutWord(entry + offsetof(FIS_ENTRY, size), request.size);
        PutWord(entry + offsetof(FIS_ENTRY, data_length), request.data_length);
        result = pwrite(own, entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) ? 0 : Fail(EIO);
        break;
    }
    close(own);
    return result;
}

constexpr uint32_t kMSysBlock = 0x4000;
constexpr uint32_t kMSysUnits = 967;

std::string MSysDevice(int n)
{
    return "/dev/mtd" + std::to_string(n);
}

std::string MSysSysDir(int n)
{
    return "/sys/class/mtd/mtd" + std::to_string(n) + "/";
}

// Only the fixed-layout driver knows these requests, and only on the
// flash's first device; a board with fewer partitions has another driver.
bool IsMSysFlash(const Partition &part)
{
    return part.name == "mtd0" && access(MSysSysDir(CORV_MSYS_PARTITIONS - 1).c_str(), F_OK) == 0;
}

void LogMSys(const std::string &line)
{
    std::ofstream log(corv::sim::StatePath("msys_format.log"), std::ios::app);
    log << line << '\n';
}

// Bytes up to and including the last programmed (not erased) one.
std::optional<uint32_t> ProgrammedLength(const std::string &device)
{
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    }
    std::vector<uint8_t> block(64 * 1024);
    const std::vector<uint8_t> erased(block.size(), kErased);
    uint64_t end = static_cast<uint64_t>(st.st_size);
    std::optional<uint32_t> length = 0;
    while (end > 0 && length == 0u) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(end, block.size()));
        end -= chunk;
        if (pread(fd, block.data(), chunk, static_cast<off_t>(end)) != static_cast<ssize_t>(chunk)) {
            length = std::nullopt;
            break;
        }
        if (memcmp(block.data(), erased.data(), chunk) == 0) {
            continue;
        }
        for (size_t i = chunk; i > 0; --i) {
            if (block[i - 1] != kErased) {
                length = static_cast<uint32_t>(end + i);
                break;
            }
        }
    }
    close(fd);
    return length;
}

int ReadMSysTable(MSYS_PARTITION_TABLE *table)
{
    memset(table, 0, sizeof *table);
    for (int n = 0; n < CORV_MSYS_PARTITIONS; ++n) {
        auto size = ReadValue(MSysSysDir(n) + "size");
        auto length = ProgrammedLength(MSysDevice(n));
        if (!size || !length) {
            return Fail(EIO);
        }
        table->partition[n].size = static_cast<uint32_t>(strtoul(size->c_str(), nullptr, 0));
        table->partition[n].data_length = *length;
    }
    return 0;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

bool WriteWhole(const std::string &path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = WriteAll(fd, bytes);
    return close(fd) == 0 && ok;
}

bool IsMountPoint(const std::string &dir)
{
    struct stat self;
    struct stat parent;
    return stat(dir.c_str(), &self) == 0 && stat((dir + "/..").c_str(), &parent) == 0 && self.st_dev != parent.st_dev;
}

// Lays a partition out with the given size, every byte erased.
bool LayErased(int n, uint64_t size)
{
    return corv::sim::LayFixedPartition(n, std::string(static_cast<size_t>(size), static_cast<char>(kErased))) &&
           WriteValue(MSysSysDir(n) + "size", std::to_string(size));
}

int FormatMSys(int fd, uint32_t units)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    if (units == 0 || units > kMSysUnits) {
        return Fail(EINVAL);
    }
    // Nothing of the old layout is left: every partition is empty until
    // the partition request.
    for (int n = 0; n < CORV_MSYS_PARTITIONS; ++n) {
        if (!LayErased(n, 0) || !WriteValue(MSysSysDir(n) + "offset", "0")) {
            return Fail(EIO);
        }
    }
    LogMSys("format " + std::to_string(units));
    return 0;
}

int PartitionMSys(int fd, const MSYS_PARTITION_BLOCKS &request)
{
    if (!OpenedForWriting(fd)) {
        return Fail(EPERM);
    }
    uint64_t total = 0;
    for (uint32_t blocks : request.blocks) {
        total += blocks;
    }
    if (total > kMSysUnits) {
        return Fail(EINVAL);
    }
    std::string line = "partition";
    uint64_t offset = 0;
    for (int n = 0; n < CORV_MSYS_PARTITIONS; ++n) {
        const uint64_t size = uint64_t{request.blocks[n]} * kMSysBlock;
        if (!LayErased(n, size) || !WriteValue(MSysSysDir(n) + "offset", std::to_string(offset)) ||
            !WriteValue(MSysSysDir(n) + "erasesize", std::to_string(kMSysBlock))) {
            return Fail(EIO);
        }
        offset += size;
        line += " " + std::to_string(request.blocks[n]);
    }
    LogMSys(line);
    return 0;
}

const char *KindOf(unsigned long request)
{
    switch (request) {
    case MEMGETINFO:
        return "MEMGETINFO";
    case MEMERASE:
        return "MEMERASE";
    case MEMLOCK:
        return "MEMLOCK";
    case MEMUNLOCK:
        return "MEMUNLOCK";
    case CORV_MTD_REQ_PARTITION_SIZE:
        return "PARTITION_SIZE";
    case CORV_MTD_REQ_FIS_ENTRY:
        return "FIS_ENTRY";
    case CORV_MTD_REQ_MSYS_GET_PARTITIONS:
        return "MSYS_GET_PARTITIONS";
    case CORV_MTD_REQ_MSYS_FORMAT:
        return "MSYS_FORMAT";
    case CORV_MTD_REQ_MSYS_PARTITION:
        return "MSYS_PARTITION";
    default:
        return nullptr;
    }
}

} // namespace

namespace corv::sim {

bool LayFixedPartition(int number, std::string_view bytes)
{
    if (number < 0 || number >= CORV_MSYS_PARTITIONS) {
        return false;
    }
    const std::string store = std::string(kFixedStoreRoot) + "mtd" + std::to_string(number);
    const std::string data = store + std::string(kFixedStoreFile);
    std::error_code ec;
    std::filesystem::create_directories(store, ec);
    if (ec) {
        return false;
    }
    // One page more than the partition, taken by a file of its own: tmpfs
    // reads a size of 0 as no bound at all.
    constexpr uint64_t kPage = 4096;
    const uint64_t bound = ((uint64_t{bytes.size()} + kPage - 1) / kPage + 1) * kPage;
    const std::string options = "size=" + std::to_string(bound) + ",mode=0700";
    if (IsMountPoint(store)) {
        // Emptied first: a bound below what the file system holds is refused.
        if ((truncate(data.c_str(), 0) != 0 && errno != ENOENT) ||
            mount("mtd", store.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) != 0) {
            return false;
        }
    } else if (mount("mtd", store.c_str(), "tmpfs", 0, options.c_str()) != 0 ||
               !WriteWhole(store + "/.held", std::string(kPage, '\0'))) {
        return false;
    }
    // The same file rewritten: a descriptor of the device stays valid.
    if (!WriteWhole(data, bytes)) {
        return false;
    }
    const std::string device = MSysDevice(number);
    char target[PATH_MAX];
    const ssize_t n = readlink(device.c_str(), target, sizeof target - 1);
    if (n < 0 || std::string_view(target, static_cast<size_t>(n)) != data) {
        std::filesystem::remove(device, ec);
        if (symlink(data.c_str(), device.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace corv::sim

int CORVPlatformMtdIoctl(int fd, unsigned long request, void *arg)
{
    if (fcntl(fd, F_GETFD) < 0) {
        return Fail(EBADF);
    }
    auto part = PartitionOf(fd);
    const char *kind = KindOf(request);
    if (!part || kind == nullptr) {
        return Fail(ENOTTY);
    }
    if (arg == nullptr) {
        return Fail(EFAULT);
    }
    const bool msysRequest = request == CORV_MTD_REQ_MSYS_GET_PARTITIONS || request == CORV_MTD_REQ_MSYS_FORMAT ||
                             request == CORV_MTD_REQ_MSYS_PARTITION;
    if (msysRequest && !IsMSysFlash(*part)) {
        return Fail(ENOTTY);
    }
    if (auto fault = PlannedFault(kind); fault && *fault != 0) {
        return Fail(*fault);
    }
    switch (request) {
    case MEMGETINFO:
        return GetInfo(*part, static_cast<mtd_info_user *>(arg));
    case MEMERASE:
        return Erase(fd, *part, *static_cast<const erase_info_user *>(arg));
    case MEMLOCK:
    case MEMUNLOCK:
        return SetLock(fd, *part, *static_cast<const erase_info_user *>(arg), request == MEMLOCK);
    case CORV_MTD_REQ_PARTITION_SIZE:
        return MovePartition(fd, *part, *static_cast<const MTD_PARTITION_SIZE *>(arg));
    case CORV_MTD_REQ_MSYS_GET_PARTITIONS:
        return ReadMSysTable(static_cast<MSYS_PARTITION_TABLE *>(arg));
    case CORV_MTD_REQ_MSYS_FORMAT:
        return FormatMSys(fd, *static_cast<const uint32_t *>(arg));
    case CORV_MTD_REQ_MSYS_PARTITION:
        return PartitionMSys(fd, *static_cast<const MSYS_PARTITION_BLOCKS *>(arg));
    default:
        return RewriteDirectoryEntry(fd, *part, *static_cast<const MTD_FIS_ENTRY *>(arg));
    }
}

ssize_t CORVPlatformDeviceWrite(int fd, const void *buf, size_t count)
{
    auto part = PartitionOf(fd);
    if (!part) {
        return write(fd, buf, count);
    }
    if (auto fault = PlannedFault("write:/dev/" + part->name); fault && *fault != 0) {
        return Fail(*fault);
    }
    if (IsLocked(*part)) {
        return Fail(EROFS);
    }
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
        return -1;
    }
    if (static_cast<uint64_t>(at) >= part->size) {
        return Fail(ENOSPC);
    }
    count = static_cast<size_t>(std::min<uint64_t>(count, part->size - static_cast<uint64_t>(at)));
    // Programming flash only clears bits: what was not erased first keeps
    // its zeros.
    std::vector<uint8_t> merged(count, kErased);
    int reader = open(("/dev/" + part->name).c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t have = reader >= 0 ? pread(reader, merged.data(), count, at) : -1;
    if (reader >= 0) {
        close(reader);
    }
    if (have < 0) {
        return Fail(EIO);
    }
    const auto *bytes = static_cast<const uint8_t *>(buf);
    for (size_t i = 0; i < count; ++i) {
        merged[i] &= bytes[i];
    }
    ssize_t done = pwrite(fd, merged.data(), count, at);
    if (done > 0) {
        lseek(fd, at + done, SEEK_SET);
    }
    return done;
}
