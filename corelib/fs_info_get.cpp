/*
 * Builds filesystem records for a list of mount points by walking the mount table once.
 * FSInfoGetAll matches each mount entry to an unfilled slot whose wanted path equals the mount
 * directory. It then fills in device, status, sizes and inode counts, and picks a type from the
 * mount type name or, failing that, from the statfs magic number. The result array has one slot
 * per list item, in list order, and unmatched or untyped slots stay null. CORVFSInfoGet wraps this
 * for one path, and CORVFSInfoFree releases one record.
 */
#include "container_ptr.h"
#include "corelib/fs.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"
#include "mount_table.h"

#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Pairs a mount-table type name with its filesystem type code.
struct NamedType {
    const char *szName;
    int type;
};

// The mount table's type name decides before the magic number.
constexpr NamedType kTypeNames[] = {
    {"ext4", FS_TYPE_EXT4},
    {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
    {"fuse.corvarcvvfs", FS_TYPE_ARCVFS},
    {"fuseblk.ntfs", FS_TYPE_NTFS},
    {"fuse.ntfs", FS_TYPE_NTFS},
    {"fuse.corvdedup-fused", FS_TYPE_DEDUP},
};

// Pairs a statfs magic number with the type code used when the name gives none.
struct MagicType {
    uint32_t magic;
    int type;
};

// Several magics map to one type; the lookup is a linear scan.
constexpr MagicType kTypeMagics[] = {
    {0x5346544E, FS_TYPE_NTFS},    {0x4D44, FS_TYPE_VFAT},        {0xEF53, FS_TYPE_EXT3},
    {0x01021994, FS_TYPE_EXT3},    {0x9123683E, FS_TYPE_BTRFS},   {0xFE534D42, FS_TYPE_CIFS},
    {0xFF534D42, FS_TYPE_CIFS},    {0x482B, FS_TYPE_HFSPLUS},     {0x9660, FS_TYPE_ISO9660},
    {0x15013346, FS_TYPE_UDF},     {0x24051905, FS_TYPE_UBIFS},   {0x61756673, FS_TYPE_AUFS},
    {0x6969, FS_TYPE_NFS},         {0x2011BAB0, FS_TYPE_EXFAT},
};

// Exact, case-sensitive match; -1 for an unlisted name sends the caller on to the magic number.
int TypeFromName(const char *szType)
{
    for (const auto &entry : kTypeNames) {
        if (std::strcmp(szType, entry.szName) == 0) {
            return entry.type;
        }
    }
    return -1;
}

// -1 for an unlisted magic makes the caller leave the slot empty.
int TypeFromMagic(uint32_t magic)
{
    for (const auto &entry : kTypeMagics) {
        if (entry.magic == magic) {
            return entry.type;
        }
    }
    return -1;
}

// Options starting with "ro", or holding "corrupt" anywhere, flag the filesystem: "ro,relatime"
// and "rw,corrupt" are flagged, "rw,relatime" is normal.
int StatusFromOptions(const char *szOptions)
{
    return std::strncmp(szOptions, "ro", 2) == 0 || std::strstr(szOptions, "corrupt") != nullptr
               ? FS_STATUS_RO_OR_CORRUPT
               : FS_STATUS_NORMAL;
}

// The records made so far and their array, released together on failure.
struct Slots {
    // count is the array's full length, so the destructor walks every slot; free of a null slot
    // does nothing.
    FS_INFO **rg = nullptr;
    int count = 0;
    ~Slots()
    {
        if (rg != nullptr) {
            for (int i = 0; i < count; ++i) {
                CORVFSInfoFree(rg[i]);
            }
            std::free(rg);
        }
    }
    // Hands the array to the caller, after which the destructor frees nothing.
    FS_INFO **Release()
    {
        FS_INFO **result = rg;
        rg = nullptr;
        return result;
    }
};

} // namespace

// Returns the number of slots filled, or -1 on bad input, an unreadable mount table or no memory;
// on success *rgpFSInfo owns an array of list->count pointers, even when none matched.
int FSInfoGetAll(SzList *list, FS_INFO ***rgpFSInfo)
{
    if (list == nullptr || rgpFSInfo == nullptr) {
        CORV_LOG("null input found in FSInfoGetAll()");
        if (rgpFSInfo != nullptr) {
            *rgpFSInfo = nullptr;
        }
        return -1;
    }
    *rgpFSInfo = nullptr;
    corv::MountTable table;
    if (!table.IsOpen()) {
        CORV_LOG("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    Slots slots;
    slots.count = list->count;
    // At least one element is allocated, so an empty list still hands back a non-null array.
    slots.rg = static_cast<FS_INFO **>(std::calloc(list->count > 0 ? list->count : 1, sizeof(FS_INFO *)));
    if (slots.rg == nullptr) {
        CORV_LOG("Failed to calloc for FS_INFO pointer array");
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }

    int made = 0;
    int next = 0; // where the previous slot search ended
    while (const struct mntent *entry = table.Next()) {
        if (std::strcmp(entry->mnt_type, "aufs") == 0) {
            continue;
        }
        int slot = -1;
        // The search starts at the last match and wraps, so mounts met in list order are found on
        // the first try; with a previous match at 1 in a two-item list, it tries 1 then 0. A
        // filled slot is never taken again, so the first mount entry for a path wins.
        for (int tried = 0; tried < slots.count; ++tried) {
            int i = (next + tried) % slots.count;
            const char *szWanted = WLIBCSzListGet(list, i);
            if (slots.rg[i] == nullptr && szWanted != nullptr && std::strcmp(szWanted, entry->mnt_dir) == 0) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            continue;
        }
        next = slot;

        corv::MallocPtr<FS_INFO> info(static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO))));
        if (!info) {
            CORV_LOG("Failed to calloc for %s", entry->mnt_dir);
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Mount point and device are cut to the record's fixed buffers by snprintf.
        std::snprintf(info->szMountPoint, sizeof info->szMountPoint, "%s", WLIBCSzListGet(list, slot));
        std::snprintf(info->szDevice, sizeof info->szDevice, "%s", entry->mnt_fsname);
        info->status = StatusFromOptions(entry->mnt_opts);

        int type = TypeFromName(entry->mnt_type);
        // The record keeps a cut copy of the name; the numbers must come from
        // the mount point itself, not from whatever the cut name reaches.
        struct statfs st;
        // A failed statfs drops the record through its owning pointer, leaving the slot null for a
        // later entry of the same directory.
        if (statfs(entry->mnt_dir, &st) != 0) {
            CORV_LOG("Failed to statfs %s", info->szMountPoint);
            continue;
        }
        // Sizes are block counts times block size in 64 bits: 1000 blocks of 4096 bytes give
        // 4096000.
        const auto blockSize = static_cast<uint64_t>(st.f_bsize);
        info->cbAvail = static_cast<uint64_t>(st.f_bavail) * blockSize;
        info->cbTotal = static_cast<uint64_t>(st.f_blocks) * blockSize;
        info->freeInodes = static_cast<uint64_t>(st.f_ffree);
        info->totalInodes = static_cast<uint64_t>(st.f_files);
        // Only a type the name left unknown falls back to the magic, and an unknown magic leaves
        // the slot null.
        if (type < 0) {
            type = TypeFromMagic(static_cast<uint32_t>(st.f_type));
            if (type < 0) {
                continue;
            }
        }
        info->type = type;
        slots.rg[slot] = info.release();
        ++made;
    }
    *rgpFSInfo = slots.Release();
    return made;
}

// Returns FSInfoGetAll's count; *ppFSInfo stays untouched on failure and otherwise gets rg[0],
// which is null when the path matched no mount.
int CORVFSInfoGet(const char *szMountPoint, FS_INFO **ppFSInfo)
{
    if (szMountPoint == nullptr || ppFSInfo == nullptr) {
        CORV_LOG("bad parameter");
        return -1;
    }
    SzList *raw = WLIBCSzListAlloc(1024);
    if (raw == nullptr || WLIBCSzListPush(&raw, szMountPoint) < 0) {
        WLIBCSzListFree(raw);
        return -1;
    }
    corv::SzListPtr list(raw);
    FS_INFO **rg = nullptr;
    int result = FSInfoGetAll(list.get(), &rg);
    // Only the array is freed, since its one record passes to the caller, who releases it with
    // CORVFSInfoFree.
    if (rg != nullptr) {
        *ppFSInfo = rg[0];
        std::free(rg);
    } else {
        CORV_LOG("FSInfoGetAll(): rgpFSInfo is NULL");
    }
    return result;
}

void CORVFSInfoFree(FS_INFO *pFSInfo)
{
    std::free(pFSInfo);
}
