/*
 * These tests cover how a block or network device name is turned into the M.2 adapter card model
 * of the PCI bridge above it, and how the bridge is matched against card rows. Some rows match on
 * vendor and device ids plus a bit field read from the bridge's configuration space. Others match
 * on subsystem vendor and device ids. The tests also cover the card name table and the hardware
 * model string. Each case lays sysfs entries through the DiskTest fixture and reads the verdict
 * back from the library.
 */
#include "disk_fixture.h"
#include "hwlib.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using disktest::DiskTest;

// LayDevicesBehindTheCard puts a SATA disk, an NVMe disk and a network port under
// disktest::kCardBridge. A test can then re-add the bridge with other ids or configuration words,
// and the next lookup sees the latest one.
class M2Cards : public DiskTest {
protected:
    // A SATA disk, an NVMe disk and a network port behind the card's bridge.
    static void LayDevicesBehindTheCard()
    {
        AddM2SataDisk("nvc1", 1);
        appliance::AddNvmeDisk("nvme0n1", disktest::kCardNvme);
        appliance::AddNetworkDevice("eth2", disktest::kCardNvme);
    }
};

TEST_F(M2Cards, CardsZeroAndOneDifferInTheConfigurationWord)
{
    struct Case {
        uint32_t word420;
        int card;
    } cases[] = {
        {0u << 7, M2_CARD_KQ410},
        {1u << 7, M2_CARD_KQ420},
        {2u << 7, M2_CARD_ON_BOARD},        // neither row
        {0xFFFFF87Fu, M2_CARD_KQ410},       // only bits 7-10 count
        {(1u << 7) | 0x7F, M2_CARD_KQ420},
    };
    // The devices are laid once, before the loop. Each case only replaces the bridge's PCI record.
    LayDevicesBehindTheCard();
    for (const auto &c : cases) {
        // The row for these ids reads the word at offset 0x420 under mask 0x780 (bits 7-10) and
        // shifts it right by 7. For example, (1u << 7) | 0x7F gives 1, which is KQ420. 0xFFFFF87F
        // & 0x780 is 0, which is KQ410. 2u << 7 gives 2, which no row has, so the answer is
        // ON_BOARD.
        appliance::AddPciDevice({disktest::kCardBridge, "0x111d", "0x806e", "0x0000", "0x0000", c.word420});
        EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvc1"), c.card) << std::hex << c.word420;
        // A partition name is cut at its 'p' to reach the disk, so nvme0n1p2 resolves like
        // nvme0n1.
        EXPECT_EQ(CORVM2AdapterCardModelGet("nvme0n1p2"), c.card) << std::hex << c.word420;
        // The network port's depth is -1 on these cards.
        EXPECT_EQ(CORVM2AdapterCardModelGet("eth2"), M2_CARD_ON_BOARD);
    }
}

// This row needs the maker's subsystem vendor. Subsystem device 0x2002 names the card for all
// three device kinds, while 0x3001 names KQ430 only for the NVMe disk.
TEST_F(M2Cards, CardsTwoAndThreeBySubsystemIds)
{
    LayDevicesBehindTheCard();
    appliance::AddPciDevice(
        {disktest::kCardBridge, "0x1b21", "0x2824", CORV_MAKER_PCI_SUBSYSTEM_VENDOR, "0x2002"});
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvc1"), M2_CARD_HW60R2_K5);
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvme0n1"), M2_CARD_HW60R2_K5);
    EXPECT_EQ(CORVM2AdapterCardModelGet("eth2"), M2_CARD_HW60R2_K5);

    appliance::AddPciDevice(
        {disktest::kCardBridge, "0x1b21", "0x2824", CORV_MAKER_PCI_SUBSYSTEM_VENDOR, "0x3001"});
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvme0n1"), M2_CARD_KQ430);
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvc1"), M2_CARD_ON_BOARD); // no SATA on this card
    EXPECT_EQ(CORVM2AdapterCardModelGet("eth2"), M2_CARD_ON_BOARD);

    // Another maker's card with the same chip.
    appliance::AddPciDevice({disktest::kCardBridge, "0x1b21", "0x2824", "0x1849", "0x3001"});
    // With a different subsystem vendor, the same chip and subsystem device no longer match any
    // row.
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvme0n1"), M2_CARD_ON_BOARD);
}

// Only a null name gives M2_CARD_UNKNOWN here besides a disk that is not behind an adapter. Names
// that fail to parse or have no sysfs entry fall back to ON_BOARD, and each is logged.
TEST_F(M2Cards, OtherDevicesAndBadNames)
{
    AddInternalDisk(1);
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/sda"), M2_CARD_UNKNOWN);
    EXPECT_EQ(CORVM2AdapterCardModelGet(nullptr), M2_CARD_UNKNOWN);
    EXPECT_TRUE(appliance::SyslogHas("Bad Parameters"));
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/pnvc1"), M2_CARD_ON_BOARD);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse device name from /dev/pnvc1"));
    EXPECT_EQ(CORVM2AdapterCardModelGet("/dev/nvc7"), M2_CARD_ON_BOARD);
    EXPECT_TRUE(appliance::SyslogHas("Fail to get real path of /sys/block/nvc7"));
    // A long name before its 'p' is cut, not written past the buffer.
    const std::string longName = "/dev/nvme" + std::string(400, '1') + "p1";
    // The part before 'p' is 409 characters long, which is longer than the buffer it is copied
    // into. The call must still return ON_BOARD.
    EXPECT_EQ(CORVM2AdapterCardModelGet(longName.c_str()), M2_CARD_ON_BOARD);
}

TEST_F(M2Cards, BridgeDirectoryAndRows)
{
    appliance::AddPciDevice({disktest::kCardBridge, "0x111d", "0x806e", "0x0000", "0x0000", 1u << 7});
    const std::string bridge = std::string("/sys/devices/") + disktest::kCardBridge;
    EXPECT_EQ(CORVM2AdapterCardModelGetByDir(bridge.c_str()), M2_CARD_KQ420);
    EXPECT_EQ(CORVM2AdapterCardModelGetByDir("/sys/devices/pci0000:00"), M2_CARD_ON_BOARD);
    EXPECT_EQ(CORVM2AdapterCardModelGetByDir(nullptr), M2_CARD_UNKNOWN);

    M2_CARD_ROW row{M2_CARD_KQ420, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1};
    EXPECT_EQ(M2CardRowMatch(bridge.c_str(), &row), 1);
    // Offset 8192 lies past the end of the simulated config file, so fscanf fails and the row does
    // not match.
    row.configOffset = 8192; // past the configuration space
    EXPECT_EQ(M2CardRowMatch(bridge.c_str(), &row), 0);
    EXPECT_TRUE(appliance::SyslogHas("fscanf failed"));
    appliance::Remove(bridge + "/config");
    EXPECT_EQ(M2CardRowMatch(bridge.c_str(), &row), 0);
    EXPECT_TRUE(appliance::SyslogHas("/config could not be opened"));
    EXPECT_EQ(M2CardRowMatch(nullptr, &row), 0);

    // The first word of an id file, compared over the expected text.
    EXPECT_EQ(M2CardIdFileMatch((bridge + "/vendor").c_str(), "0x111d"), 1);
    EXPECT_EQ(M2CardIdFileMatch((bridge + "/vendor").c_str(), "0x111"), 1);
    EXPECT_EQ(M2CardIdFileMatch((bridge + "/vendor").c_str(), "0x111d0"), 0);
    EXPECT_EQ(M2CardIdFileMatch((bridge + "/none").c_str(), "0x111d"), 0);
    EXPECT_EQ(M2CardIdFileMatch(nullptr, "0x111d"), 0);
}

TEST(M2CardNames, ById)
{
    const char *names[] = {"KQ410", "KQ420", "HW60R2-K5", "KQ430", "ON-BOARD"};
    for (int id = 0; id <= 4; ++id) {
        // Ids 0 to 4 map to the names in this order. Ids outside that range return nullptr.
        EXPECT_STREQ(CORVM2AdapterCardNameGet(id), names[id]);
    }
    EXPECT_EQ(CORVM2AdapterCardNameGet(5), nullptr);
    EXPECT_EQ(CORVM2AdapterCardNameGet(-1), nullptr);
}

TEST_F(DiskTest, HardwareModelDropsTheJSuffix)
{
    char model[32];
    EXPECT_EQ(CORVHwModelGet(model, sizeof model), 0);
    EXPECT_STREQ(model, "QX200");
    // A value without the suffix is returned unchanged, with its trailing newline.
    appliance::SetKernelValue("corv_hw_version", "QX200\n");
    EXPECT_EQ(CORVHwModelGet(model, sizeof model), 0);
    EXPECT_STREQ(model, "QX200\n");
    // An empty kernel value and a null buffer both give -1.
    appliance::SetKernelValue("corv_hw_version", "");
    EXPECT_EQ(CORVHwModelGet(model, sizeof model), -1);
    EXPECT_EQ(CORVHwModelGet(nullptr, 32), -1);
}

} // namespace
