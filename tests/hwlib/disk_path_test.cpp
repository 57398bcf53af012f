/*
 * Tests how disk names and paths turn into numbers and locations: the letter index, partition
 * splits, container bits, M.2 slot lookup, whole-disk info records, list filtering and
 * expansion-unit naming. The DiskNames tests use a bare fixture because they only parse strings.
 * The others build a board through DiskTest or UnitDisks and check what the library reads from the
 * simulated sysfs and config files. Many failures are checked both by the -1 return and by the
 * exact syslog line or error code they leave behind.
 */
#include "disk_fixture.h"
#include "hwlib.h"
#include "simulated_board.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using disktest::DiskTest;

// Deleter that releases InfoOf's result with CORVDiskInfoFree.
struct InfoFree {
    void operator()(DISK_INFO *info) const { CORVDiskInfoFree(info); }
};
using InfoPtr = std::unique_ptr<DISK_INFO, InfoFree>;

// Checks the call's return against expected and hands the record to an InfoPtr, which holds null
// when the call failed.
InfoPtr InfoOf(const char *path, int expected = 1)
{
    DISK_INFO *info = nullptr;
    EXPECT_EQ(CORVDiskInfoGet(path, &info), expected) << path;
    return InfoPtr(info);
}

// Joins index/container/unit/partition/pciSlot so that a whole location compares as one string.
std::string Location(const DISK_LOCATION &l)
{
    return std::to_string(l.index) + "/" + std::to_string(l.container) + "/" + std::to_string(l.unit) + "/" +
           std::to_string(l.partition) + "/" + std::to_string(l.pciSlot);
}

using DiskNames = ::testing::Test;

TEST_F(DiskNames, IndexFromLettersCountsInBijectiveBase26)
{
    // Letters after sd count in bijective base 26, minus one. So sdz is 26-1=25, sdaa is
    // 1*26+1-1=26, sdba is 2*26+1-1=52 and sdaz is 1*26+26-1=51. Trailing digits and /dev/ are
    // ignored, and a name with no letters or with an uppercase letter gives -1.
    struct Case {
        const char *name;
        int index;
    } cases[] = {
        {"sda", 0},  {"/dev/sdz", 25}, {"sdaa", 26}, {"sdab", 27}, {"sdba", 52}, {"sda3", 0},   {"/dev/sdaz1", 51},
        {"sd", -1},  {"sd1", -1},      {"", -1},     {"sdA", -1},  {"/dev/", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskIndexFromName(c.name), c.index) << c.name;
    }
}

TEST_F(DiskNames, LongNameFailsInsteadOfOverflowing)
{
    // 6 letters still fit; far more would overflow any integer.
    EXPECT_EQ(CORVDiskIndexFromName("sdzzzzzz"), 321272405);
    EXPECT_EQ(CORVDiskIndexFromName("sdzzzzzzz"), -1);
    EXPECT_EQ(CORVDiskIndexFromName(("/dev/sd" + std::string(200, 'q')).c_str()), -1);
}

TEST_F(DiskNames, PartitionNumberSplitsByNameKind)
{
    // size is the disk buffer's size. sd names split before their trailing digits, while nvc,
    // mmcblk and sysd names split at a p followed by digits, so nvc1 alone is partition 0. A
    // 3-byte buffer truncates sda3 to sd and fails. The x fill would show through if no terminator
    // were written.
    struct Case {
        const char *name;
        int size;
        int partition;
        const char *disk;
    } cases[] = {
        {"sda3", 32, 3, "sda"},        {"sda", 32, 0, "sda"},           {"sdaa12", 32, 12, "sdaa"},
        {"nvc1p2", 32, 2, "nvc1"},     {"nvc1", 32, 0, "nvc1"},         {"mmcblk0p1", 32, 1, "mmcblk0"},
        {"sysd1p2", 32, 2, "sysd1"},   {"sysd1", 32, 0, "sysd1"},       {"/dev/sda3", 32, 3, "/dev/sda"},
        {"sda3", 3, -1, "sd"},         {"", 32, -1, ""},
    };
    for (const auto &c : cases) {
        char disk[64];
        memset(disk, 'x', sizeof disk);
        EXPECT_EQ(CORVDiskPartitionNumGet(c.name, disk, c.size), c.partition) << c.name;
        EXPECT_STREQ(disk, c.disk) << c.name;
    }
    char disk[8];
    // A null name fails with -1 and sets ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVDiskPartitionNumGet(nullptr, disk, sizeof disk), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(DiskNames, DevicePartitionAndNameDropDevAndNumber)
{
    struct Case {
        const char *name;
        int partition;
        const char *disk;
    } cases[] = {
        {"/dev/sda3", 3, "sda"}, {"sdb", 0, "sdb"},           {"isd1", 1, "isd"},
        {"nvme0n1p2", 2, "nvme0n1"}, {"mmcblk0p1", 1, "mmcblk0"}, {"md0", 0, "md0"},
    };
    for (const auto &c : cases) {
        char disk[32];
        EXPECT_EQ(CORVDevPartitionGet(c.name, disk, sizeof disk), c.partition) << c.name;
        EXPECT_STREQ(disk, c.disk) << c.name;
    }
    char name[32];
    // /dev/sdc12 is 10 characters long, so a 10-byte buffer has no room for its terminator.
    EXPECT_EQ(CORVDevNameGet("/dev/sdc12", name, sizeof name), 0);
    EXPECT_STREQ(name, "sdc");
    EXPECT_EQ(CORVDevNameGet("/dev/sdc12", name, 10), -1); // shorter than the path
    EXPECT_TRUE(appliance::SyslogHas("cbDevName should be longer than string length of szPath"));
    // An empty name, a null name and a zero-size buffer each fail with -1 and leave their own log
    // line.
    EXPECT_EQ(CORVDevPartitionGet("", name, sizeof name), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to scanf partition number from "));
    EXPECT_EQ(CORVDevPartitionGet(nullptr, name, sizeof name), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szDevPartName)=[0]"));
    EXPECT_EQ(CORVDevPartitionGet("sda", name, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (0 < cbDevName)=[0]"));
}

TEST_F(DiskNames, ScansNeverWritePastTheBuffer)
{
    // Each buffer sits between guards that must stay untouched.
    struct Guarded {
        char before[8];
        char buffer[8];
        char after[8];
    };
    // Names far longer than the 8-byte buffer, one per name style. The buffer must come back
    // holding 7 characters and a terminator.
    const std::string longName = "sd" + std::string(100, 'x') + "1";
    const std::string longP = "nvc" + std::string(100, 'x') + "p1";
    for (const auto &name : {longName, longP, "/dev/" + longName}) {
        Guarded g;
        memset(&g, '#', sizeof g);
        CORVDiskPartitionNumGet(name.c_str(), g.buffer, sizeof g.buffer);
        EXPECT_EQ(std::string(g.after, sizeof g.after), std::string(8, '#')) << name;
        EXPECT_EQ(strlen(g.buffer), 7u);
        memset(&g, '#', sizeof g);
        CORVDevPartitionGet(name.c_str(), g.buffer, sizeof g.buffer);
        EXPECT_EQ(std::string(g.after, sizeof g.after), std::string(8, '#')) << name;
        EXPECT_EQ(strlen(g.buffer), 7u);
    }
    Guarded g;
    memset(&g, '#', sizeof g);
    // A one-byte buffer receives only the terminator, and nothing past it changes.
    CORVDevPartitionGet("sda1", g.buffer, 1);
    EXPECT_EQ(g.buffer[0], '\0');
    EXPECT_EQ(g.buffer[1], '#');
}

TEST_F(DiskNames, PartitionRemoveCutsTheNumber)
{
    struct Case {
        const char *path;
        const char *disk;
    } cases[] = {
        {"sda3", "sda"},           {"/dev/sda12", "/dev/sda"}, {"nvc1p2", "nvc1"}, {"/dev/mmcblk0p1", "/dev/mmcblk0"},
        {"mmcblk0", "mmcblk0"},    {"sysd1p", "sysd1p"},       {"sdb", "sdb"},     {"/dev/sysd2p1", "/dev/sysd2"},
    };
    for (const auto &c : cases) {
        char disk[32];
        EXPECT_EQ(CORVDiskPartitionNumRemove(c.path, disk, sizeof disk), 0) << c.path;
        EXPECT_STREQ(disk, c.disk) << c.path;
    }
    char disk[4];
    // The 4-byte buffer equals strlen of sda3, so the call fails even though sda alone would fit.
    EXPECT_EQ(CORVDiskPartitionNumRemove("sda3", disk, sizeof disk), -1);
    EXPECT_TRUE(appliance::SyslogHas("buffer size of szDiskPath should be longer than string length of szPartPath"));
    // Only the exact /dev/ prefix, slash included, is stripped, and null gives null.
    EXPECT_STREQ(CORVDiskPathStripDev("/dev/sda"), "sda");
    EXPECT_STREQ(CORVDiskPathStripDev("sda"), "sda");
    EXPECT_STREQ(CORVDiskPathStripDev("/devsda"), "/devsda");
    EXPECT_EQ(CORVDiskPathStripDev(nullptr), nullptr);
    // CORVDiskIsSysdPath gives 1 for a sysd path, 2 for another path and 0 for null.
    EXPECT_EQ(CORVDiskIsSysdPath("/dev/sysd1"), 1);
    EXPECT_EQ(CORVDiskIsSysdPath("/dev/sda"), 2);
    EXPECT_EQ(CORVDiskIsSysdPath(nullptr), 0);
}

TEST_F(DiskTest, ParsesEveryContainer)
{
    // DiskTest's port masks put sda-sdd in internal bays, sde on eSATA and sdq among the USB
    // ports, which gives the containers below.
    AddInternalDisk(1, {.partitions = {3}});
    AddInternalDisk(4);
    appliance::SimulatedDisk esata;
    esata.name = "sde";
    esata.ataPort = 5;
    appliance::AddDisk(esata);
    AddUsbDisk("sdq");
    appliance::AddDisk({.name = "sysd1", .ataPort = 6, .partitions = {2}});
    appliance::AddDisk({.name = "mmcblk0", .busPath = "platform/f1000000.sdhci", .ataPort = 0});

    // The index is the letter's position counted from 1, so sdq is 17. The container is the bit of
    // the disk's port type, and sdf, in no port mask, parses into the USB container. The 0x55 fill
    // exposes any field the parse leaves unset.
    struct Case {
        const char *path;
        const char *location; // index/container/unit/partition/slot
    } cases[] = {
        {"/dev/sda3", "1/1/0/3/-1"}, {"sda3", "1/1/0/3/-1"},    {"/dev/sdd", "4/1/0/0/-1"},
        {"/dev/sde", "5/8/0/0/-1"},  {"/dev/sdq", "17/4/0/0/-1"}, {"/dev/sysd1p2", "1/128/0/2/-1"},
        {"/dev/sdf", "6/4/0/0/-1"}, // in no mask: another external disk
    };
    for (const auto &c : cases) {
        DISK_LOCATION location;
        memset(&location, 0x55, sizeof location);
        ASSERT_EQ(CORVDiskPathParse(c.path, &location), 0) << c.path;
        EXPECT_EQ(Location(location), c.location) << c.path;
    }
    DISK_LOCATION location{};
    // mmcblk names count as USB, and their partition is split at the p.
    EXPECT_EQ(CORVDiskPathParse("/dev/mmcblk0p1", &location), 0);
    EXPECT_EQ(location.container, DISK_CONTAINER_USB);
    EXPECT_EQ(location.partition, 1);

    // hd names are not recognised, and a null path sets ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVDiskPathParse("/dev/hda", &location), -1);
    EXPECT_TRUE(appliance::SyslogHas("bad paramters: unknown device, disk path: /dev/hda"));
    EXPECT_EQ(CORVDiskPathParse(nullptr, &location), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

    // Ports without a container bit still parse, as internal.
    EXPECT_EQ(CORVDiskPathParse("/dev/corvboot1", &location), 0);
    EXPECT_EQ(location.container, DISK_CONTAINER_INTERNAL);
    EXPECT_TRUE(appliance::SyslogHas("Unknown diskType"));
}

TEST_F(DiskTest, ContainerOfPortTypes)
{
    struct Case {
        int port;
        int result;
        int container;
    } cases[] = {
        {DISK_PORT_INTERNAL, 0, 0x01}, {DISK_PORT_EUNIT, 0, 0x02}, {DISK_PORT_USB, 0, 0x04},
        {DISK_PORT_OTHER, 0, 0x04},    {DISK_PORT_SD, 0, 0x04},    {DISK_PORT_ESATA, 0, 0x08},
        {DISK_PORT_CACHE, 0, 0x20},    {DISK_PORT_SYSTEM, 0, 0x80}, {DISK_PORT_UNKNOWN, -1, -7},
        {DISK_PORT_BOOT, -1, -7},      {DISK_PORT_ISOLATED, -1, -7}, {DISK_PORT_BLOCKED, -1, -7},
        {12, -1, -7},
    };
    for (const auto &c : cases) {
        int container = -7;
        EXPECT_EQ(CORVDiskPortToContainer(c.port, &container), c.result) << c.port;
        EXPECT_EQ(container, c.container) << c.port;
    }
    AddUsbDisk("sdr");
    int container = 0;
    // Resolves the container from a path. A null path is rejected and logged.
    EXPECT_EQ(CORVDiskContainerGet("/dev/sdr", &container), 0);
    EXPECT_EQ(container, DISK_CONTAINER_USB);
    EXPECT_EQ(CORVDiskContainerGet(nullptr, &container), -1);
    EXPECT_TRUE(appliance::SyslogHas("bad paramters"));
}

TEST_F(DiskTest, M2SataDiskTakesIndexFromItsPortAndSlotFromTheBoard)
{
    // The card sits in slot pci2 and its disk on ATA port 3. The location is therefore index 3,
    // container 0x20, partition 2 from p2, and slot 2 from the key's number.
    AddM2Card(M2_CARD_KQ410, 2);
    AddM2SataDisk("nvc1", 3);
    DISK_LOCATION location{};
    ASSERT_EQ(CORVDiskPathParse("/dev/nvc1p2", &location), 0);
    EXPECT_EQ(Location(location), "3/32/0/2/2");

    int index = 0;
    int slot = 0;
    EXPECT_EQ(CORVDiskIndexAndSlotGet("nvc1", &index, &slot), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(slot, 2);
}

TEST_F(DiskTest, M2SlotNeedsAKeyThatNamesTheCard)
{
    // No key names a device on the disk's path: an empty component of the
    // path must not count as a match for the first key.
    AddM2Card(M2_CARD_KQ420, 1);
    AddM2SataDisk("nvc1", 1);
    // Both keys name bridges that are not on the disk's path, so the lookup fails and slot stays
    // at -5.
    appliance::SetExtensionPorts({{"pci1", "0000:05:00.0"}, {"pci2", "0000:06:00.0"}});
    int index = 0;
    int slot = -5;
    EXPECT_EQ(CORVDiskIndexAndSlotGet("/dev/nvc1", &index, &slot), -1);
    EXPECT_EQ(slot, -5);
    EXPECT_TRUE(appliance::SyslogHas("Fail to get disk PCI slot: nvc1"));

    // This key matches the bridge but is not named pci followed by a number, so no slot number can
    // be read from it.
    appliance::SetExtensionPorts({{"slotA", "0000:01:00.0"}});
    EXPECT_EQ(CORVDiskIndexAndSlotGet("/dev/nvc1", &index, &slot), -1);
    EXPECT_TRUE(appliance::SyslogHas("Fail to paring pci slot from slotA"));

    // Without the ports file, no slot can be found at all.
    appliance::Remove("/etc.defaults/extensionPorts");
    EXPECT_EQ(CORVDiskIndexAndSlotGet("/dev/nvc1", &index, &slot), -1);
    EXPECT_TRUE(appliance::SyslogHas("fail to get all pci device Ids from /etc.defaults/extensionPorts"));
}

TEST_F(DiskTest, M2SataDiskInAnOnBoardSlotCannotBeParsed)
{
    // An nvc disk on the board's own controller, not behind a card, has no slot to remap, so
    // parsing fails.
    appliance::SimulatedDisk disk;
    disk.name = "nvc1";
    disk.ataPort = 7;
    appliance::AddDisk(disk);
    DISK_LOCATION location{};
    EXPECT_EQ(CORVDiskPathParse("/dev/nvc1", &location), -1);
    EXPECT_TRUE(appliance::SyslogHas("disk index and slot remap failed"));
    EXPECT_TRUE(appliance::SyslogHas("get disk index and slot fail"));

    int index = 0;
    int slot = 0;
    // A disk with no sysfs entry fails at the host port lookup, whose glob climbs from
    // /sys/block/nvc9 to the ata_port directory.
    EXPECT_EQ(CORVDiskIndexAndSlotGet("/dev/nvc9", &index, &slot), -1);
    EXPECT_TRUE(appliance::SyslogHas("glob found nothing: /sys/block/nvc9/../../../../../ata_port/ata*/port_no"));
    EXPECT_TRUE(appliance::SyslogHas("Fail to get disk host port: nvc9"));
    EXPECT_EQ(CORVDiskIndexAndSlotGet(nullptr, &index, &slot), -1);
    EXPECT_TRUE(appliance::SyslogHas("Bad Parameters"));
}

TEST_F(DiskTest, RecordOfAPartitionDescribesTheWholeDisk)
{
    AddInternalDisk(1, {.sectors = 1000, .logicalBlockSize = 4096, .model = "ST4000VN008-2DR166  ",
                        .partitions = {3}});
    // A partition path, a bare partition name and the disk path all give the whole disk's name,
    // path and size. Only the partition field differs.
    for (const char *path : {"/dev/sda3", "sda3", "/dev/sda"}) {
        InfoPtr info = InfoOf(path);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->szName, "sda");
        EXPECT_STREQ(info->szPath, "/dev/sda");
        // sysfs shows the first 16 characters of the model, blank-padded.
        EXPECT_STREQ(info->szModel, "ST4000VN008-2DR1");
        // 1000 sectors * 512 = 512000. Size counts 512-byte sectors whatever the 4096-byte logical
        // block size.
        EXPECT_EQ(info->size, 512000u);
        EXPECT_EQ(info->logicalBlockSize, 4096);
        EXPECT_EQ(info->secureErasing, 0);
        EXPECT_EQ(info->temperature, 0);
        EXPECT_EQ(info->location.index, 1);
        EXPECT_EQ(info->location.partition, std::string(path) == "/dev/sda" ? 0 : 3);
    }
}

TEST_F(DiskTest, DiskBeingErasedHasNoBlockSize)
{
    AddInternalDisk(2);
    // The erasing file names sdb together with the pid of this running process.
    appliance::WriteFile("/tmp/diskerasingpid", "/dev/sdb=" + std::to_string(getpid()) + "\n");
    InfoPtr info = InfoOf("/dev/sdb");
    ASSERT_NE(info, nullptr);
    // An erasing disk reports secureErasing 1 and a logical block size of 0.
    EXPECT_EQ(info->secureErasing, 1);
    EXPECT_EQ(info->logicalBlockSize, 0);
}

TEST_F(DiskTest, RecordFailsWholeOrNotAtAll)
{
    AddInternalDisk(1);
    AddInternalDisk(2);
    // Removing either sysfs file makes the whole call fail, so no partial record is returned.
    appliance::Remove("/sys/block/sda/size");
    appliance::Remove("/sys/block/sdb/queue/logical_block_size");
    DISK_INFO *info = nullptr;
    EXPECT_EQ(CORVDiskInfoGet("/dev/sda", &info), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to open /sys/block/sda/size"));
    EXPECT_EQ(CORVDiskInfoGet("/dev/sdb", &info), -1);
    EXPECT_TRUE(appliance::SyslogHas("Fail to get disk logical block size"));
    EXPECT_EQ(CORVDiskInfoGet("/dev/hda", &info), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse disk path /dev/hda"));
    // info is still null after every failing call.
    EXPECT_EQ(CORVDiskInfoGet(nullptr, &info), -1);
    EXPECT_EQ(info, nullptr);

    // A model that cannot be read leaves the field empty.
    AddInternalDisk(3);
    appliance::Remove("/sys/block/sdc/device/model");
    InfoPtr sdc = InfoOf("/dev/sdc");
    ASSERT_NE(sdc, nullptr);
    EXPECT_STREQ(sdc->szModel, "");
}

TEST_F(DiskTest, SysdFilterLeavesOnlyDataDisks)
{
    DISK_LIST *list = nullptr;
    // Nodes stay in the order they were pushed, as the filtered result shows.
    for (const char *path : {"/dev/sda", "/dev/sysd1", "/dev/sdb", "/dev/sysd2"}) {
        auto *info = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
        snprintf(info->szPath, sizeof info->szPath, "%s", path);
        CORVDiskListPush(&list, info);
    }
    CORVDiskListPush(&list, nullptr);
    CORVDiskListPush(nullptr, nullptr);
    // CORVDiskListSysdFilter leaves only sda and sdb, in pushed order. A null callback or a null
    // list gives 0.
    EXPECT_EQ(CORVDiskListFilter(&list, CORVDiskListSysdFilter), 2);
    std::vector<std::string> left;
    for (DISK_LIST *node = list; node != nullptr; node = node->next) {
        left.push_back(node->info->szPath);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    EXPECT_EQ(CORVDiskListFilter(&list, nullptr), 0);
    EXPECT_EQ(CORVDiskListFilter(nullptr, CORVDiskListSysdFilter), 0);
    DISK_LIST empty{};
    // The callback gives 1 for a node with no info record.
    EXPECT_EQ(CORVDiskListSysdFilter(&empty), 1);
    CORVDiskListFree(list);
    // Freeing a null list is accepted.
    CORVDiskListFree(nullptr);
}

TEST_F(DiskTest, ModelIsTrimmed)
{
    // Blanks on both sides of the sysfs model are trimmed.
    AddInternalDisk(1, {.model = "  WD40  "});
    char model[32];
    EXPECT_EQ(CORVDiskLnxDiskModelGet("/dev/sda", model, sizeof model), 0);
    EXPECT_STREQ(model, "WD40");
    // A missing disk fails on its model file, and a zero-size buffer is rejected with a parameter
    // log.
    EXPECT_EQ(CORVDiskLnxDiskModelGet("/dev/sdz", model, sizeof model), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to open /sys/block/sdz/device/model"));
    EXPECT_EQ(CORVDiskLnxDiskModelGet("/dev/sda", model, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameters."));
}

} // namespace

namespace {

// Expansion units on the eSATA port of bit 1 ("sdb"): their disks are named
// after the port's letter.
class UnitDisks : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // esataportcfg 0x2 moves the eSATA port to sdb, and one expansion chip on host 5 lists
        // three disks in that order.
        appliance::SetBoardKeys({{"esataportcfg", "0x2"}});
        appliance::LayOutPlatformDriver(1);
        appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba", "sdbb", "sdbc"}, "0", "ata2"));
    }
};

TEST_F(UnitDisks, IndexIsThePositionInTheUnitsList)
{
    // Each disk's index is its 1-based place in the chip's list, and every disk here has container
    // 0x02 and unit 2. sdbz, which no unit lists, gets index 0.
    struct Case {
        const char *path;
        const char *location;
    } cases[] = {
        {"/dev/sdba", "1/2/2/0/-1"},
        {"/dev/sdbb", "2/2/2/0/-1"},
        {"sdbc3", "3/2/2/3/-1"}, // a partition: its disk's place
        {"/dev/sdbz", "0/2/2/0/-1"}, // on the port, in no unit's list
    };
    for (const auto &c : cases) {
        DISK_LOCATION location{};
        ASSERT_EQ(CORVDiskPathParse(c.path, &location), 0) << c.path;
        EXPECT_EQ(Location(location), c.location) << c.path;
    }
}

TEST_F(UnitDisks, SingleLetterDiskOfAUnitTakesTheUnitAsIndex)
{
    // A second chip on host 6 lists the bare port disk sdb, which then parses with index 2.
    appliance::AddScsiHost(appliance::ExpansionChip(6, "3726", "Gorse", {"sdb"}, "0", "ata3"));
    DISK_LOCATION location{};
    ASSERT_EQ(CORVDiskPathParse("/dev/sdb", &location), 0);
    EXPECT_EQ(Location(location), "2/2/2/0/-1");
}

TEST_F(UnitDisks, HostNameOfAUnitDisk)
{
    char host[32] = {};
    // A listed disk gets Gorse-1 from both calls, whichever last argument is passed.
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sdbb", host, sizeof host, 0), 0);
    EXPECT_STREQ(host, "Gorse-1");
    EXPECT_EQ(CORVDiskLocateHostModelGet("/dev/sdbb", host, sizeof host, 1), 0);
    EXPECT_STREQ(host, "Gorse-1");
    // A disk of the port that no unit lists.
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sdbz", host, sizeof host, 0), 0);
    // An unlisted disk falls back to Enclosure-2 and logs that no unit name was found.
    EXPECT_STREQ(host, "Enclosure-2");
    EXPECT_TRUE(appliance::SyslogHas("Failed to get ebox name of disk: /dev/sdbz"));
}

TEST_F(UnitDisks, WithoutUnitSupportNoUnitIsNamed)
{
    // Layout 0 turns unit support off, so the listed disk gets index 0 and the Enclosure-2
    // fallback name.
    appliance::LayOutPlatformDriver(0);
    DISK_LOCATION location{};
    ASSERT_EQ(CORVDiskPathParse("/dev/sdbb", &location), 0);
    EXPECT_EQ(Location(location), "0/2/2/0/-1");
    char host[32] = {};
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sdbb", host, sizeof host, 0), 0);
    EXPECT_STREQ(host, "Enclosure-2");
    // Nor does the host enumeration find units then.
    EXPECT_EQ(CORVDiskLocateHostModelGet("/dev/sdbb", host, sizeof host, 0), 0);
    EXPECT_STREQ(host, "Enclosure-2");
}

} // namespace
