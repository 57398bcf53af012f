/*
 * Maps a disk to numbers. One function turns an "sd" name into a zero-based index. The other finds
 * the disk's ATA port number through sysfs, and the PCI slot of the adapter it sits on from the
 * [pci] section of the extension ports file. The slot search walks the disk's resolved sysfs path
 * component by component, and for each component checks the keys in enumeration order. The lists
 * and hashes are freed through owning pointers, and an exception leaving the index-and-slot
 * function becomes -1.
 */
#include "container_ptr.h"
#include "corelib/hash.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"
#include "glob_result.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char *kExtensionPorts = "/etc.defaults/extensionPorts";

// The 1-based number of the ATA port the disk hangs off.
bool AtaPortNumber(const char *szName, int *pIndex)
{
    corv::SzListPtr lines(WLIBCSzListAlloc(512));
    if (!lines) {
        CORV_LOG("fail to allocate pslAtaPortNo");
        return false;
    }
    // Climbs five levels from the block entry to the ATA port's port_no file; only the first glob
    // match is read.
    const std::string glob = std::string("/sys/block/") + szName + "/../../../../../ata_port/ata*/port_no";
    const char *pattern = glob.c_str();
    corv::GlobResult matches(pattern);
    switch (matches.status()) {
    case 0:
        break;
    case GLOB_ABORTED:
        CORV_LOG("read error :%s", pattern);
        return false;
    case GLOB_NOSPACE:
        CORV_LOG("out of memory to alloc glob function when looking for:%s", pattern);
        return false;
    default:
        CORV_LOG("glob found nothing: %s", pattern);
        return false;
    }
    // Lend hands the owned list to the reader by address; only the first line of the first match
    // is used.
    const int read = corv::Lend(lines, [&](SzList **list) { return WLIBCFileReadLines(matches[0], list); });
    if (read != 0 || lines->count < 1) {
        CORV_LOG("Fail to read ata port_no of %s", szName);
        return false;
    }
    // A port_no of "3" gives 3; a first line that isn't a number gives false.
    return sscanf(lines->items[0], "%d", pIndex) == 1;
}

// The slot of the key of "/etc.defaults/extensionPorts" [pci] that names a
// PCI device on the disk's real sysfs path.
bool PciSlot(const char *szName, int *pSlot)
{
    corv::SzHashPtr ids(WLIBCSzHashAlloc(512));
    if (!ids) {
        CORV_LOG("fail to allocate pshPCIDeviceIds");
        return false;
    }
    corv::SzListPtr keys(WLIBCSzListAlloc(512));
    if (!keys) {
        CORV_LOG("fail to allocate pslPCIKeys");
        return false;
    }
    // An empty or missing [pci] section gives a count below 1 and fails.
    int count = corv::Lend(ids, [](SzHash **hash) { return WLIBCFileGetSection(kExtensionPorts, "pci", hash); });
    if (count < 1) {
        CORV_LOG("fail to get all pci device Ids from %s", kExtensionPorts);
        return false;
    }
    count = corv::Lend(keys, [&](SzList **list) { return WLIBCSzHashEnumKey(ids.get(), list); });
    if (count < 1) {
        CORV_LOG("fail to enum all pci device ports");
        return false;
    }
    const std::string block = std::string("/sys/block/") + szName;
    char real[PATH_MAX];
    if (realpath(block.c_str(), real) == nullptr) {
        CORV_LOG("Fail to get real path of %s", block.c_str());
        return false;
    }

    std::string_view rest(real);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string component(rest.substr(0, slash));
        // After the last component, rest becomes empty and the walk ends.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // An empty component would compare equal to any key.
        if (component.empty()) {
            continue;
        }
        for (int i = 0; i < keys->count; ++i) {
            const char *key = WLIBCSzListGet(keys.get(), i);
            if (key == nullptr) {
                CORV_LOG("fail to get pci device sequence");
                return false;
            }
            const char *value = WLIBCSzHashGetValue(ids.get(), key);
            if (value == nullptr) {
                CORV_LOG("find no pci device id");
                return false;
            }
            // A component matches when it is a prefix of a key's value: "0000:00:1c.0" matches a
            // value "0000:00:1c.0" stored under "pci1", giving slot 1.
            if (std::strncmp(component.c_str(), value, component.size()) != 0) {
                continue;
            }
            if (sscanf(key, "pci%d", pSlot) != 1) {
                CORV_LOG("Fail to paring pci slot from %s", key);
                return false;
            }
            return true;
        }
    }
    return false;
}

} // namespace

// Letters after an optional "sd" are read up to the first character that isn't a lowercase letter.
// "/dev/sdb3" gives 1, and a name with no letters there gives -1.
int CORVDiskIndexFromName(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    const char *name = corv::disk::StripDev(szPath);
    if (std::strncmp(name, "sd", 2) == 0) {
        name += 2;
    }
    // Letters count in bijective base 26: a 0, z 25, aa 26. A name too long
    // for the result is no disk of ours.
    long long index = -1;
    for (const char *c = name; *c >= 'a' && *c <= 'z'; ++c) {
        // For "aa": -1 becomes 0 + 0 * 26 = 0, then 0 + 1 * 26 = 26; "ab" gives 27.
        index = (*c - 'a') + (index + 1) * 26;
        if (index > INT_MAX) {
            return -1;
        }
    }
    return static_cast<int>(index);
}

int CORVDiskIndexAndSlotGet(const char *szPath, int *pIndex, int *pSlot)
try {
    if (szPath == nullptr || pIndex == nullptr || pSlot == nullptr) {
        CORV_LOG("Bad Parameters");
        return -1;
    }
    char disk[4096];
    // The partition number is removed first, so "/dev/sda3" is looked up as "sda".
    if (CORVDiskPartitionNumRemove(szPath, disk, sizeof disk) != 0) {
        CORV_LOG("Fail to remove the partition number of %s", szPath);
        return -1;
    }
    const char *name = corv::disk::StripDev(disk);
    if (!AtaPortNumber(name, pIndex)) {
        CORV_LOG("Fail to get disk host port: %s", name);
        return -1;
    }
    // The card is looked up from the path as passed, partition included.
    const int card = CORVM2AdapterCardModelGet(szPath);
    if (card == M2_CARD_UNKNOWN) {
        CORV_LOG("Unknown M2 card model: %s", szPath);
        return -1;
    }
    // *pIndex has already been written when this path returns -1.
    if (card == M2_CARD_ON_BOARD) {
        // No board of this system numbers its on-board M.2 slots differently;
        // the model is read for the remap that is not defined.
        char model[32];
        CORVHwModelGet(model, sizeof model);
        CORV_LOG("disk index and slot remap failed");
        return -1;
    }
    if (!PciSlot(name, pSlot)) {
        CORV_LOG("Fail to get disk PCI slot: %s", name);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)
