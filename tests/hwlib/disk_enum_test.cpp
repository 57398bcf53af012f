/*
 * Tests the disk enumeration calls against a simulated board: the live scan, the cache of fixed
 * 312-byte records and how it is read back, filtering by container mask, and scans that must leave
 * sleeping disks alone. Enumerate and Entries reduce each returned list to path, container and
 * temperature, so whole lists compare with EXPECT_EQ, and they free the list after copying it. The
 * cache is read only while a hwevd process runs. Tests that want the cache start that process
 * after the fixture has added its disks, and kCache is the file they write, read or remove.
 */
#include "appliance_system.h"
#include "disk_fixture.h"
#include "hwlib.h"
#include "simulated_board.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using disktest::DiskTest;

constexpr const char *kCache = "/tmp/enumlist_det";
// Raw value given to SMART attribute 194 on each disk. Disks whose temperature is read report 42
// from it, as kLive expects.
constexpr uint64_t kRaw42 = 0x320014002AULL;

// One enumerated disk as the test compares it.
struct Entry {
    std::string path;
    int container;
    int temperature;
    bool operator==(const Entry &) const = default;
};
// Lets gtest print an Entry as its three fields in failure messages.
void PrintTo(const Entry &entry, std::ostream *os)
{
    *os << "{" << entry.path << " " << entry.container << " " << entry.temperature << "}";
}

// Walks the list from its head to the null next pointer and keeps its order. A null list gives an
// empty vector.
std::vector<Entry> Entries(const DISK_LIST *list)
{
    std::vector<Entry> entries;
    for (; list != nullptr; list = list->next) {
        entries.push_back({list->info->szPath, list->info->location.container, list->info->temperature});
    }
    return entries;
}

struct Enumeration {
    int count;
    std::vector<Entry> entries;
};

// Passes no filter when mask is null, otherwise a filter pointing at a local copy of *mask, so a
// mask of 0 still passes a filter that selects nothing. The count is the call's own return, kept
// apart from the entries so that -1 can be checked. The list is freed only after its entries are
// copied.
Enumeration Enumerate(int (*enumerate)(const DISK_ENUM_FILTER *, DISK_LIST **), const int32_t *mask)
{
    int32_t containers = mask != nullptr ? *mask : 0;
    DISK_ENUM_FILTER filter = {&containers};
    DISK_LIST *list = nullptr;
    Enumeration result;
    result.count = enumerate(mask != nullptr ? &filter : nullptr, &list);
    result.entries = Entries(list);
    CORVDiskListFree(list);
    return result;
}

// A cache record written by hand.
std::string Record(int index, int container, const std::string &name, const std::string &model = "CACHED MODEL")
{
    // Zeroing first gives unset fields and the bytes after each text fixed values.
    DISK_ENUM_RECORD record;
    memset(&record, 0, sizeof record);
    record.index = index;
    record.pciSlot = -1;
    record.container = container;
    snprintf(record.szName, sizeof record.szName, "%s", name.c_str());
    snprintf(record.szPath, sizeof record.szPath, "/dev/%s", name.c_str());
    snprintf(record.szModel, sizeof record.szModel, "%s", model.c_str());
    record.size = 4000787030016ULL;
    record.temperature = 33;
    record.logicalBlockSize = 512;
    // Returns the struct's raw bytes, the form in which the cache file holds its records one after
    // another.
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// Internal bays 1 and 2, a USB disk, an eSATA disk and a system disk.
class Enumerations : public DiskTest {
protected:
    // The bays are added in reverse, yet kLive lists sda before sdb, so the order of the result
    // does not follow the order in which disks were added.
    void SetUp() override
    {
        DiskTest::SetUp();
        AddInternalDisk(2, {.smart = {{194, kRaw42}}});
        AddInternalDisk(1, {.smart = {{194, kRaw42}}});
        AddUsbDisk("sdq", {.smart = {{194, kRaw42}}});
        appliance::AddDisk({.name = "sde", .ataPort = 5, .smart = {{194, kRaw42}}});
        appliance::AddDisk({.name = "sysd1", .ataPort = 9, .smart = {{194, kRaw42}}});
    }

    // True once any of the five disks has received a command. It shows that reading the cache does
    // not touch the disks.
    static bool AnyDiskAsked()
    {
        for (const char *disk : {"sda", "sdb", "sdq", "sde", "sysd1"}) {
            if (!appliance::DiskCommands(disk).empty()) {
                return true;
            }
        }
        return false;
    }
    // Clears the command logs so that commands sent by earlier calls are not counted.
    static void ForgetCommands()
    {
        for (const char *disk : {"sda", "sdb", "sdq", "sde", "sysd1"}) {
            appliance::ClearDiskCommands(disk);
        }
    }
};

// The USB disk reports temperature 0 despite its SMART attribute. Each container is its port
// type's bit: 0x01 internal, 0x04 USB, 0x08 eSATA, 0x80 system.
const std::vector<Entry> kLive = {{"/dev/sda", 0x01, 42}, {"/dev/sdb", 0x01, 42}, {"/dev/sdq", 0x04, 0},
                                  {"/dev/sde", 0x08, 42}, {"/dev/sysd1", 0x80, 42}};
// The cache lists system disks before the removable ones.
const std::vector<Entry> kCached = {{"/dev/sda", 0x01, 42}, {"/dev/sdb", 0x01, 42}, {"/dev/sysd1", 0x80, 42},
                                    {"/dev/sdq", 0x04, 0},  {"/dev/sde", 0x08, 42}};

TEST_F(Enumerations, LiveInPortOrderWithTemperatures)
{
    Enumeration live = Enumerate(DiskInfoEnum, nullptr);
    EXPECT_EQ(live.count, 5);
    EXPECT_EQ(live.entries, kLive);
    // Without hwevd the cache is not even looked at.
    appliance::WriteFile(kCache, Record(9, 0x01, "sdz"));
    // CORVDiskInfoEnum returns the five live disks, not the cached sdz.
    live = Enumerate(CORVDiskInfoEnum, nullptr);
    EXPECT_EQ(live.count, 5);
    EXPECT_EQ(live.entries, kLive);

    // Masks are ORed container bits. 0x88 keeps eSATA and system disks, 0x02 names a container no
    // disk here is in, and 0 keeps nothing, unlike passing no filter.
    struct Case {
        int32_t mask;
        std::vector<Entry> entries;
    } cases[] = {
        {0x04, {kLive[2]}},
        {0x88, {kLive[3], kLive[4]}},
        {0x02, {}},
        {0x00, {}},
    };
    for (const auto &c : cases) {
        Enumeration filtered = Enumerate(CORVDiskInfoEnum, &c.mask);
        EXPECT_EQ(filtered.count, static_cast<int>(c.entries.size())) << c.mask;
        EXPECT_EQ(filtered.entries, c.entries) << c.mask;
    }
    // A null output list makes both calls return -1, and the failure is logged.
    EXPECT_EQ(DiskInfoEnum(nullptr, nullptr), -1);
    EXPECT_EQ(CORVDiskInfoEnum(nullptr, nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameters"));
}

TEST_F(Enumerations, CacheWrittenAndReadWhileHwevdRuns)
{
    // Saving writes one 312-byte record per disk, with mode 0644.
    ASSERT_EQ(CORVDiskInfoEnumSave(nullptr), 0);
    EXPECT_EQ(appliance::ReadFile(kCache).size(), 5 * 312u);
    struct stat st;
    ASSERT_EQ(stat(kCache, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // With the pid file present, CORVDiskInfoEnum reads the cache. Commands from the save are
    // forgotten so that AnyDiskAsked sees only what the read does.
    appliance::StartProcess({"hwevd"}, "/var/run/hwevd.pid");
    ForgetCommands();
    // A disk being erased since the cache was written.
    appliance::WriteFile("/tmp/diskerasingpid", "/dev/sdb=" + std::to_string(getpid()) + "\n");
    DISK_LIST *list = nullptr;
    ASSERT_EQ(CORVDiskInfoEnum(nullptr, &list), 5);
    EXPECT_EQ(Entries(list), kCached);
    EXPECT_FALSE(AnyDiskAsked());
    // Every field comes back as the live record had it.
    DISK_LIST *live = nullptr;
    ASSERT_EQ(DiskInfoEnum(nullptr, &live), 5);
    // The cached first record (sda) matches the live one byte for byte across the whole DISK_INFO.
    EXPECT_EQ(memcmp(list->info, live->info, sizeof(DISK_INFO)), 0);
    // sdb, the second node, shows 1 even though the cache was saved before the erasing file
    // existed.
    EXPECT_EQ(list->next->info->secureErasing, 1);
    CORVDiskListFree(list);
    CORVDiskListFree(live);

    // 0x0C is USB plus eSATA. The filter keeps the cached records in their cached order.
    int32_t removable = 0x0C;
    DISK_ENUM_FILTER filter = {&removable};
    list = nullptr;
    ASSERT_EQ(CORVDiskInfoEnum(&filter, &list), 2);
    EXPECT_EQ(Entries(list), (std::vector<Entry>{kCached[3], kCached[4]}));
    CORVDiskListFree(list);
}

TEST_F(Enumerations, CacheThatHoldsNothingUsableFallsBackToTheLiveList)
{
    appliance::StartProcess({"hwevd"});
    const int32_t usb = 0x04;
    struct Case {
        const char *what;
        std::string content;
        const int32_t *mask;
        std::vector<Entry> entries;
    } cases[] = {
        {"no file", "", nullptr, kLive},
        {"311 bytes", Record(9, 0x01, "sdz").substr(0, 311), nullptr, kLive},
        {"no record of the containers", Record(9, 0x01, "sdz"), &usb, {kLive[2]}},
        {"a partial record after a whole one", Record(9, 0x01, "sdz") + std::string(100, 'x'), nullptr,
         {{"/dev/sdz", 0x01, 33}}},
    };
    // Each case starts with no cache file. A file shorter than one record, or one with no record
    // matching the mask, falls back to the live scan. Bytes after a whole record are ignored, and
    // that record's own temperature of 33 comes back.
    for (const auto &c : cases) {
        appliance::Remove(kCache);
        if (std::string(c.what) != "no file") {
            appliance::WriteFile(kCache, c.content);
        }
        Enumeration result = Enumerate(CORVDiskInfoEnum, c.mask);
        EXPECT_EQ(result.count, static_cast<int>(c.entries.size())) << c.what;
        EXPECT_EQ(result.entries, c.entries) << c.what;
    }
}

TEST_F(Enumerations, CachedTextsEndWithinTheirFields)
{
    appliance::StartProcess({"hwevd"});
    // Offsets 20, 36 and 164 are the name, path and model fields, 16, 128 and 128 bytes long, as
    // RecordLayout shows.
    std::string record = Record(1, 0x01, "sda");
    // No terminating byte anywhere in the three texts.
    memset(record.data() + 20, 'n', 16);
    memset(record.data() + 36, 'p', 128);
    memset(record.data() + 164, 'm', 128);
    appliance::WriteFile(kCache, record);
    DISK_LIST *list = nullptr;
    // Each text is cut one byte short of its field so that it ends in a terminator, giving 15, 127
    // and 127 characters. The numeric fields after them read unchanged.
    ASSERT_EQ(CORVDiskInfoEnum(nullptr, &list), 1);
    EXPECT_EQ(std::string(list->info->szName), std::string(15, 'n'));
    EXPECT_EQ(std::string(list->info->szPath), std::string(127, 'p'));
    EXPECT_EQ(std::string(list->info->szModel), std::string(127, 'm'));
    EXPECT_EQ(list->info->size, 4000787030016ULL);
    EXPECT_EQ(list->info->logicalBlockSize, 512);
    EXPECT_EQ(list->info->location.pciSlot, -1);
    CORVDiskListFree(list);
}

TEST_F(Enumerations, RecordLayout)
{
    DISK_INFO info = {};
    // Location fields in declaration order: index 3, container 0x20, unit 2, partition 0, slot 7.
    info.location = {3, 0x20, 2, 0, 7};
    snprintf(info.szName, sizeof info.szName, "nvc1");
    snprintf(info.szPath, sizeof info.szPath, "/dev/nvc1");
    snprintf(info.szModel, sizeof info.szModel, "SAT5210-480G");
    info.size = 0x0102030405060708ULL;
    info.temperature = -1;
    info.secureErasing = 1;
    info.logicalBlockSize = 4096;
    FILE *fp = fopen("/tmp/record", "wb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(CORVDiskEnumRecordWrite(fp, &info), 0);
    fclose(fp);
    const std::string bytes = appliance::ReadFile("/tmp/record");
    ASSERT_EQ(bytes.size(), 312u);
    // Reads a 32-bit value at any byte offset through memcpy, so no alignment is assumed.
    auto at = [&](size_t offset) {
        int32_t value;
        memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(at(0), 3);
    EXPECT_EQ(at(4), 7); // the slot comes second in the file
    EXPECT_EQ(at(8), 0x20);
    EXPECT_EQ(at(12), 2);
    EXPECT_EQ(at(16), 0);
    EXPECT_STREQ(bytes.data() + 20, "nvc1");
    EXPECT_STREQ(bytes.data() + 36, "/dev/nvc1");
    EXPECT_STREQ(bytes.data() + 164, "SAT5210-480G");
    uint64_t size;
    // The 64-bit size sits at offset 296. Temperature at 304 and logical block size at 308 close
    // the record at 312.
    memcpy(&size, bytes.data() + 296, sizeof size);
    EXPECT_EQ(size, 0x0102030405060708ULL);
    EXPECT_EQ(at(304), -1);
    EXPECT_EQ(at(308), 4096);
    // A null file is rejected with -1.
    EXPECT_EQ(CORVDiskEnumRecordWrite(nullptr, &info), -1);
}

TEST_F(Enumerations, FailedWriteKeepsTheOldCache)
{
    // A /tmp with room for the old cache only.
    appliance::MountVolume("/tmp", 4096);
    const std::string old = Record(9, 0x01, "sdz");
    appliance::WriteFile(kCache, old);
    // The save fails with -1 and the cache keeps its old bytes. The listing shows that no other
    // file was left in /tmp.
    EXPECT_EQ(CORVDiskInfoEnumSave(nullptr), -1);
    EXPECT_EQ(appliance::ReadFile(kCache), old);
    EXPECT_TRUE(appliance::SyslogHas("fail to save enumlist, device is busy...."));
    EXPECT_EQ(appliance::RunCommand("ls /tmp").output, "enumlist_det\n");
}

TEST_F(Enumerations, SleepingDisksKeepTheirRest)
{
    DISK_LIST *list = nullptr;
    // With the first field set, both internal disks report temperature 0 and sda receives no
    // command.
    DISK_HIBERNATION_CHECK all = {1, nullptr, nullptr};
    EXPECT_EQ(CORVDiskInfoEnumByType(&list, DISK_PORT_INTERNAL, &all), 2);
    EXPECT_EQ(Entries(list), (std::vector<Entry>{{"/dev/sda", 0x01, 0}, {"/dev/sdb", 0x01, 0}}));
    DISK_HIBERNATION_CHECK none = {0, nullptr, nullptr};
    // The call appends to the list it is given, so the eSATA disk becomes the third node. With the
    // first field clear, that disk is read and reports 42.
    EXPECT_EQ(CORVDiskInfoEnumByType(&list, DISK_PORT_ESATA, &none), 1);
    EXPECT_EQ(list->next->next->info->temperature, 42);
    CORVDiskListFree(list);
    EXPECT_FALSE(appliance::DiskCommands("sde").empty());
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    EXPECT_EQ(CORVDiskInfoEnumByType(nullptr, DISK_PORT_INTERNAL, nullptr), -1);
}

TEST_F(DiskTest, UnitDisksAsleepAreNotWoken)
{
    // Uses the same unit layout as the UnitDisks fixture, with two disks listed in the unit.
    appliance::SetBoardKeys({{"esataportcfg", "0x2"}});
    appliance::LayOutPlatformDriver(1);
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba", "sdbb"}, "0", "ata2"));
    appliance::AddDisk({.name = "sdba", .ataPort = 2, .smart = {{194, kRaw42}}});
    appliance::AddDisk({.name = "sdbb", .ataPort = 2, .smart = {{194, kRaw42}}});
    // The node stores its path in its trailing bytes, and calloc zeroes its other fields.
    auto *asleep = static_cast<DISK_NAME_NODE *>(calloc(1, sizeof(DISK_NAME_NODE) + sizeof "/dev/sdbb"));
    memcpy(asleep->szPath, "/dev/sdbb", sizeof "/dev/sdbb");
    DISK_HIBERNATION_CHECK check = {0, asleep, nullptr};
    DISK_LIST *list = nullptr;
    // Only the named disk is skipped: sdba is read and reports 42, while sdbb reports 0 and
    // receives no command.
    EXPECT_EQ(CORVDiskInfoEnumByType(&list, DISK_PORT_EUNIT, &check), 2);
    EXPECT_EQ(Entries(list), (std::vector<Entry>{{"/dev/sdba", 0x02, 42}, {"/dev/sdbb", 0x02, 0}}));
    EXPECT_TRUE(appliance::DiskCommands("sdbb").empty());
    CORVDiskListFree(list);
    free(asleep);
}

TEST_F(DiskTest, NoInternalDiskFailsUnlessTheBoardExpectsIt)
{
    AddUsbDisk("sdq");
    // With only a USB disk, an unfiltered scan fails with -1, while a USB-only mask succeeds.
    EXPECT_EQ(Enumerate(DiskInfoEnum, nullptr).count, -1);
    const int32_t usb = 0x04;
    EXPECT_EQ(Enumerate(DiskInfoEnum, &usb).count, 1);
}

TEST_F(DiskTest, NoInternalDiskOnAUsbApplianceEdition)
{
    // The plugbox board key lets an unfiltered scan succeed with no internal disk.
    appliance::SetBoardKeys({{"plugbox", "yes"}});
    AddUsbDisk("sdq");
    Enumeration result = Enumerate(DiskInfoEnum, nullptr);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.entries, (std::vector<Entry>{{"/dev/sdq", 0x04, 0}}));
}

TEST_F(DiskTest, VirtualMachineReadsNoTemperature)
{
    // With this board key, temperature is not read: sda reports 0 and receives no command.
    appliance::SetBoardKeys({{"corvbios", "hvbase"}});
    AddInternalDisk(1, {.smart = {{194, kRaw42}}});
    Enumeration result = Enumerate(DiskInfoEnum, nullptr);
    EXPECT_EQ(result.entries, (std::vector<Entry>{{"/dev/sda", 0x01, 0}}));
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
}

} // namespace
