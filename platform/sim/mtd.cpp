// The flash as the appliance's kernel and MTD driver present it, over the
// sandbox's "/dev/mtdN" files. Each file holds the partition's bytes; the
// geometry is where the kernel publishes it ("/sys/class/mtd/mtdN/size",
// "erasesize", "offset", ...), so that ordinary tools and the requests below
// agree on it.
#include "corv_platform.h"
#include "sim_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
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

std::optional<Partition> PartitionOf(int fd)
{
    std::string path = corv::sim::PathOfDescriptor(fd);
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
    default:
        return nullptr;
    }
}

} // namespace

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
