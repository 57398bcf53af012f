// Which of the maker's M.2 adapter cards a device sits on, from the PCI
// identity of the card's bridge above the device in sysfs.
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef CORV_MAKER_PCI_SUBSYSTEM_VENDOR
#error "CORV_MAKER_PCI_SUBSYSTEM_VENDOR: the maker's PCI subsystem vendor id, a build setting"
#endif

namespace {

// Rows are tried in order and the first match wins. The first two rows share one bridge identity
// and no subsystem ids, so only the field read from configuration space tells them apart; the last
// two differ in subsystem device id. A negative depth means the row never matches that kind of
// device.
constexpr M2_CARD_ROW kCards[] = {
    {M2_CARD_KQ410, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 0},
    {M2_CARD_KQ420, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1},
    {M2_CARD_HW60R2_K5, 8, 5, 2, "0x1b21", "0x2824", CORV_MAKER_PCI_SUBSYSTEM_VENDOR, "0x2002", 0, 0, 0, 0},
    {M2_CARD_KQ430, -1, 5, -1, "0x1b21", "0x2824", CORV_MAKER_PCI_SUBSYSTEM_VENDOR, "0x3001", 0, 0, 0, 0},
};

// CORVM2AdapterCardNameGet indexes this by id directly, so entries must stay in id order with
// M2_CARD_KQ410 at index 0 and M2_CARD_ON_BOARD last.
constexpr const char *kCardNames[] = {"KQ410", "KQ420", "HW60R2-K5", "KQ430", "ON-BOARD"};

bool IdFileMatches(const char *szDir, const char *szFile, const char *szText)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", szDir, szFile);
    return M2CardIdFileMatch(path, szText) == 1;
}

// Names containing nvc or sata are checked first, then nvme; anything else, such as an eth
// interface, uses the network depth.
int DepthFor(const char *szName, const M2_CARD_ROW &row)
{
    if (strstr(szName, "nvc") != nullptr || strstr(szName, "sata") != nullptr) {
        return row.depthSata;
    }
    if (strstr(szName, "nvme") != nullptr) {
        return row.depthNvme;
    }
    return row.depthEth;
}

// Cuts the last `depth` components off a path; false when it has fewer.
bool Climb(char *szPath, int depth)
{
    // Each pass cuts at the last slash: Climb("/sys/devices/pci0/a/b", 2) leaves
    // "/sys/devices/pci0".
    for (int i = 0; i < depth; ++i) {
        char *slash = strrchr(szPath, '/');
        if (slash == nullptr) {
            return false;
        }
        *slash = '\0';
    }
    return true;
}

} // namespace

// Resolves the device's sysfs path and, for each row, climbs that row's depth toward the bridge
// and checks its ids. Names without nvc, sata, nvme or eth are unknown; a recognised name that no
// row matches is on-board.
int CORVM2AdapterCardModelGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_LOG("Bad Parameters");
        return M2_CARD_UNKNOWN;
    }
    if (strstr(szDevice, "nvc") == nullptr && strstr(szDevice, "sata") == nullptr &&
        strstr(szDevice, "nvme") == nullptr && strstr(szDevice, "eth") == nullptr) {
        return M2_CARD_UNKNOWN;
    }
    const char *device = corv::disk::StripDev(szDevice);
    char name[256];
    // The name is cut before its first 'p', so "nvme0n1p2" gives "nvme0n1"; a name without 'p' is
    // used whole.
    if (strchr(device, 'p') != nullptr) {
        if (sscanf(device, "%255[^p]p*", name) != 1) {
            CORV_LOG("Failed to parse device name from %s", szDevice);
            return M2_CARD_ON_BOARD;
        }
    } else {
        snprintf(name, sizeof name, "%s", device);
    }
    const bool network = strstr(name, "eth") != nullptr;
    char sysfs[4096];
    // Interfaces are found through their device link under /sys/class/net, block devices under
    // /sys/block.
    snprintf(sysfs, sizeof sysfs, network ? "/sys/class/net/%s/device" : "/sys/block/%s", name);
    for (const auto &row : kCards) {
        char real[PATH_MAX];
        // realpath runs again for each row because Climb shortens the buffer in place.
        if (realpath(sysfs, real) == nullptr) {
            CORV_LOG("Fail to get real path of %s", sysfs);
            continue;
        }
        const int depth = DepthFor(name, row);
        if (depth < 0 || !Climb(real, depth)) {
            continue;
        }
        if (M2CardRowMatch(real, &row) == 1) {
            return row.id;
        }
    }
    return M2_CARD_ON_BOARD;
}

// szDir itself is checked against each row with no climbing, so the caller must pass the bridge's
// own sysfs directory.
int CORVM2AdapterCardModelGetByDir(const char *szDir)
{
    if (szDir == nullptr) {
        CORV_LOG("Bad Parameters");
        return M2_CARD_UNKNOWN;
    }
    for (const auto &row : kCards) {
        if (M2CardRowMatch(szDir, &row) == 1) {
            return row.id;
        }
    }
    return M2_CARD_ON_BOARD;
}

// Out-of-range ids give nullptr rather than a name, so callers must check before printing.
const char *CORVM2AdapterCardNameGet(int id)
{
    if (id < M2_CARD_KQ410 || id > M2_CARD_ON_BOARD) {
        CORV_LOG("Bad Parameter m2cModelID: %d", id);
        return nullptr;
    }
    return kCardNames[id];
}

// Vendor and device ids must match first; rows with both subsystem ids then need those to match
// too, and the other rows compare one field of the bridge's configuration space instead.
int M2CardRowMatch(const char *szDir, const M2_CARD_ROW *pRow)
{
    if (szDir == nullptr || pRow == nullptr) {
        CORV_LOG("Bad Parameters");
        return 0;
    }
    if (!IdFileMatches(szDir, "vendor", pRow->szVendor) || !IdFileMatches(szDir, "device", pRow->szDevice)) {
        return 0;
    }
    if (pRow->szSubsystemVendor != nullptr && pRow->szSubsystemDevice != nullptr) {
        return IdFileMatches(szDir, "subsystem_vendor", pRow->szSubsystemVendor) &&
                       IdFileMatches(szDir, "subsystem_device", pRow->szSubsystemDevice)
                   ? 1
                   : 0;
    }
    char config[4096];
    snprintf(config, sizeof config, "%s/config", szDir);
    corv::FilePtr fp(fopen(config, "r"));
    if (!fp) {
        CORV_LOG("%s could not be opened", config);
        return 0;
    }
    // The field is read as four bytes at configOffset in the bridge's config file.
    if (fseek(fp.get(), pRow->configOffset, SEEK_SET) != 0) {
        CORV_LOG("fseek failed");
        return 0;
    }
    uint8_t bytes[4];
    if (fread(bytes, 1, sizeof bytes, fp.get()) != sizeof bytes) {
        CORV_LOG("fscanf failed");
        return 0;
    }
    // PCI configuration space is little-endian.
    const uint32_t word = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    // Mask, then shift: bytes 10 32 54 76 make 0x76543210, and a mask of 0xFF00 with a shift of 8
    // gives 0x32.
    const uint32_t field = (word & static_cast<uint32_t>(pRow->configMask)) >> pRow->configShift;
    return field == static_cast<uint32_t>(pRow->configValue) ? 1 : 0;
}

int M2CardIdFileMatch(const char *szFile, const char *szText)
{
    if (szFile == nullptr || szText == nullptr) {
        CORV_LOG("Bad Parameters");
        return 0;
    }
    // A missing or unreadable id file is a plain non-match, left unlogged.
    corv::FilePtr fp(fopen(szFile, "r"));
    if (!fp) {
        return 0;
    }
    char word[32] = {};
    if (fscanf(fp.get(), "%31s", word) != 1) {
        return 0;
    }
    // %31s drops the trailing newline, and the word is compared only over szText's length, so text
    // that starts with szText also matches.
    return strncmp(word, szText, strlen(szText)) == 0 ? 1 : 0;
}
