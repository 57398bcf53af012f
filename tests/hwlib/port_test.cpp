/*
 * Tests how disk device names are sorted into port types on a simulated board, and how the
 * enumerators fill a caller's string list with the disks of a type. A name gets its type from its
 * prefix, then from 64-bit hex masks in board keys (bit i stands for the i-th sd name), with
 * expansion units and M.2 cards taking part. The Ports fixture writes those mask keys. Enumerate
 * seeds a list, runs one enumerator and copies back its return value and the names, so each
 * expectation compares a single Listing. The adapter-card tests write a source conf file and check
 * the copy generated from it under /run.
 */
#include "container_ptr.h"
#include "disk_fixture.h"
#include "hwlib.h"
#include "simulated_board.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using disktest::DiskTest;

class Ports : public appliance::ApplianceTest {
protected:
    // Writes the four mask keys as hex strings. The usb default 0x30000 sets bits 16 and 17, which
    // are sdq and sdr. An empty cache leaves the cacheportcfg key out, so a board can have no
    // cache bays at all.
    static void Board(const std::string &esata, const std::string &internal, const std::string &usb = "0x30000",
                      const std::string &cache = "")
    {
        std::map<std::string, std::string> keys = {
            {"usbportcfg", usb}, {"esataportcfg", esata}, {"internalportcfg", internal}};
        if (!cache.empty()) {
            keys["cacheportcfg"] = cache;
        }
        appliance::SetBoardKeys(keys);
    }
};

// What an enumeration leaves in a list that held `before`.
struct Listing {
    int result;
    std::vector<std::string> names;
    bool operator==(const Listing &) const = default;
};
// Allocates a list, pushes the before names, and hands the enumerator the list's address. The list
// is read back only through that pointer, so a list the enumerator reallocates or replaces is
// still the one copied and freed.
Listing Enumerate(const std::function<int(SzList **)> &enumerate, const std::vector<std::string> &before = {})
{
    SzList *list = WLIBCSzListAlloc(512);
    for (const auto &name : before) {
        WLIBCSzListPush(&list, name.c_str());
    }
    // The braced members are initialised in order, so enumerate runs before names is filled from
    // the list it may have replaced.
    Listing listing{enumerate(&list), {}};
    for (int i = 0; i < list->count; ++i) {
        listing.names.emplace_back(list->items[i]);
    }
    WLIBCSzListFree(list);
    return listing;
}

Listing PortEnum(int type)
{
    return Enumerate([type](SzList **out) { return CORVExternalDiskPortEnum(type, out); });
}

// gtest finds this overload to print a Listing in failure messages, as "result: name name".
void PrintTo(const Listing &listing, std::ostream *os)
{
    *os << listing.result << ":";
    for (const auto &name : listing.names) {
        *os << " " << name;
    }
}

TEST_F(Ports, ClassifiesByNameAndTheBoardsMasks)
{
    // eSATA 0x1 holds sda, internal 0xff holds sda to sdh, USB 0x30000 holds sdq and sdr, and
    // cache 0x100 (bit 8) holds sdi. sda is in two masks and resolves to eSATA. sdj is index 9 and
    // sits in no mask, so it is OTHER.
    Board("0x1", "0xff", "0x30000", "0x100");
    struct Case {
        const char *device;
        int port;
    } cases[] = {
        {"sda", DISK_PORT_ESATA}, // no unit lists it
        {"/dev/sda3", DISK_PORT_ESATA},
        {"sdab", DISK_PORT_EUNIT}, // bit 0 of the eSATA mask, no unit asked
        {"sdb", DISK_PORT_INTERNAL},
        {"/dev/sdb2", DISK_PORT_INTERNAL},
        {"sdq", DISK_PORT_USB},
        {"sdi", DISK_PORT_CACHE},
        {"sdj", DISK_PORT_OTHER},
        {"/dev/corvboot1", DISK_PORT_BOOT},
        {"/dev/mmcblk0p1", DISK_PORT_SD},
        {"/dev/isd1", DISK_PORT_ISOLATED},
        {"/dev/sysd1p2", DISK_PORT_SYSTEM},
        {"/dev/hda", DISK_PORT_UNKNOWN},
        {nullptr, DISK_PORT_UNKNOWN},
    };
    for (const auto &c : cases) {
        // A null device yields UNKNOWN and leaves the syslog line checked below.
        EXPECT_EQ(CORVExternalDiskPortCheck(c.device), c.port) << (c.device ? c.device : "(null)");
    }
    EXPECT_TRUE(appliance::SyslogHas("device path should not be NULL"));
    // The cfg check takes a bare name rather than a /dev path.
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdq"), DISK_PORT_USB);
}

TEST_F(Ports, EsataDiskListedByAUnitIsAUnitDisk)
{
    // eSATA 0x3 covers sda and sdb. Both are then looked up in the units' disk lists.
    Board("0x3", "0xff");
    appliance::LayOutPlatformDriver(1);
    appliance::AddScsiHost(appliance::ExpansionChip(4, "3726", "Gorse", {"sda", "sdc"}, "0", "ata1"));
    // The unit's list is searched for the name as a substring.
    appliance::AddScsiHost(appliance::ExpansionChip(6, "9705", "Caddis", {"sdbx"}, "0", "ata2"));
    EXPECT_EQ(ExternalDiskPortCfgCheck("sda"), DISK_PORT_EUNIT);
    // sdb is never listed by itself, but it is a substring of "sdbx" on the second unit, so it
    // counts as a unit disk.
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdb"), DISK_PORT_EUNIT);
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/sda1"), DISK_PORT_EUNIT);
}

TEST_F(Ports, FirstMaskWinsInTheOrderEsataInternalUsbCache)
{
    // sda is in all four masks and sdd only in cache. Each name takes the first mask that holds
    // it.
    Board("0x1", "0x3", "0x7", "0xf");
    EXPECT_EQ(ExternalDiskPortCfgCheck("sda"), DISK_PORT_ESATA);
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdb"), DISK_PORT_INTERNAL);
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdc"), DISK_PORT_USB);
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdd"), DISK_PORT_CACHE);
}

TEST_F(Ports, IndexBeyondTheMasksIsInNone)
{
    // sdbm is index 64: a shift by 64 would wrap to bit 0.
    Board("0x0", "0xffffffffffffffff", "0xffffffffffffffff", "0xffffffffffffffff");
    // With eSATA at 0, sdbl (26 + 26 + 11 = 63) takes the top bit of the internal mask. sdbm (64)
    // and sdzz (701) lie past every mask.
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdbl"), DISK_PORT_INTERNAL); // index 63
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdbm"), DISK_PORT_OTHER);
    EXPECT_EQ(ExternalDiskPortCfgCheck("sdzz"), DISK_PORT_OTHER);
}

TEST_F(Ports, MissingUsbKeyClassifiesNothing)
{
    // Only the internal mask is present. The missing usbportcfg key alone makes even sda UNKNOWN.
    appliance::SetBoardKeys({{"internalportcfg", "0xf"}});
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/sda"), DISK_PORT_UNKNOWN);
    EXPECT_TRUE(appliance::SyslogHas("Get usbportcfg key from /etc.defaults/corvinfo.conf Error"));
    // The masks stay unread: the key counts as soon as it is there.
    Board("0x0", "0xf");
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/sda"), DISK_PORT_INTERNAL);
    // Names that do not start with "sd", or that have no letter after it, are UNKNOWN before any
    // mask is read.
    EXPECT_EQ(ExternalDiskPortCfgCheck("hda"), DISK_PORT_UNKNOWN);
    EXPECT_EQ(ExternalDiskPortCfgCheck("sd"), DISK_PORT_UNKNOWN);
    EXPECT_TRUE(appliance::SyslogHas("error or not supported disk path sd."));
}

TEST_F(DiskTest, GlobKeepsTheWantedPortTypes)
{
    AddInternalDisk(1);
    AddInternalDisk(2);
    AddUsbDisk("sdq");
    AddM2Card(M2_CARD_KQ410, 1, false);
    AddM2SataDisk("nvc1", 1); // blocked: the card does not take SATA here

    // Pushing may reallocate the list. So the pointer is released to a raw one for the pushes and
    // then handed back to the owner.
    corv::SzListPtr patterns(WLIBCSzListAlloc(512));
    SzList *raw = patterns.release();
    WLIBCSzListPush(&raw, "/sys/block/sd*");
    WLIBCSzListPush(&raw, "/sys/block/nvc*");
    WLIBCSzListPush(&raw, "/sys/block/none*");
    patterns.reset(raw);
    const int types[] = {DISK_PORT_USB, DISK_PORT_BLOCKED};
    auto glob = [&](const int *rgTypes, int cTypes) {
        return Enumerate([&](SzList **out) { return CORVDiskPathGlobAndPortCheck(patterns.get(), rgTypes, cTypes, out); });
    };
    // With no type filter, only sd disks come back: nvc1 is blocked and is dropped, and none*
    // matches nothing.
    EXPECT_EQ(glob(nullptr, 0), (Listing{0, {"sda", "sdb", "sdq"}}));
    EXPECT_EQ(glob(types, 2), (Listing{0, {"sdq", "nvc1"}}));
    // Types given with a count of 0, a null type list with a nonzero count, null patterns and a
    // null output list each return -1.
    EXPECT_EQ(glob(types, 0), (Listing{-1, {}}));
    EXPECT_EQ(glob(nullptr, 1), (Listing{-1, {}}));
    EXPECT_EQ(Enumerate([](SzList **out) { return CORVDiskPathGlobAndPortCheck(nullptr, nullptr, 0, out); }),
              (Listing{-1, {}}));
    SzList *none = nullptr;
    EXPECT_EQ(CORVDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, &none), -1);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameter"));
}

TEST_F(DiskTest, EnumeratesAPortTypeSorted)
{
    // Disks are added out of order, and every listing below is expected sorted.
    AddInternalDisk(3);
    AddInternalDisk(1);
    AddUsbDisk("sdr");
    AddUsbDisk("sdq");
    appliance::SimulatedDisk system;
    system.name = "sysd1";
    system.ataPort = 9;
    appliance::AddDisk(system);
    appliance::AddDisk({.name = "corvboot", .ataPort = 10});

    struct Case {
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {DISK_PORT_INTERNAL, {"sda", "sdc"}},
        {DISK_PORT_USB, {"sdq", "sdr"}},
        {DISK_PORT_SYSTEM, {"sysd1"}},
        {DISK_PORT_BOOT, {"corvboot"}},
        {DISK_PORT_ESATA, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PortEnum(c.type), (Listing{0, c.names})) << c.type;
    }
    // Types that cannot be enumerated, and the out-of-range 12, return -1 with an empty list.
    for (int type : std::initializer_list<int>{DISK_PORT_UNKNOWN, DISK_PORT_OTHER, DISK_PORT_SD, DISK_PORT_BLOCKED, 12}) {
        EXPECT_EQ(PortEnum(type), (Listing{-1, {}})) << type;
    }
    EXPECT_TRUE(appliance::SyslogHas("disk port type doesn't exist"));
    SzList *none = nullptr;
    // A pointer to a null list is refused with its own syslog line.
    EXPECT_EQ(CORVExternalDiskPortEnum(DISK_PORT_INTERNAL, &none), -1);
    EXPECT_TRUE(appliance::SyslogHas("device name list can not be NULL"));
}

TEST_F(DiskTest, CacheBaysIncludeM2SataDisks)
{
    // Cache mask 0x20 is bit 5, which is sdf.
    appliance::SetBoardKeys({{"cacheportcfg", "0x20"}});
    AddInternalDisk(1);
    appliance::AddDisk({.name = "sdf", .ataPort = 6});
    AddM2Card(M2_CARD_KQ420, 1);
    AddM2SataDisk("nvc1", 1);
    // The M.2 SATA disk on the card joins the cache bays, and nvc1 sorts before sdf.
    EXPECT_EQ(PortEnum(DISK_PORT_CACHE), (Listing{0, {"nvc1", "sdf"}}));
    EXPECT_EQ(Enumerate(CORVExternalM2SataDiskEnum), (Listing{0, {"nvc1"}}));
}

TEST_F(DiskTest, BlockedM2SataLeavesOnlyTheSdCacheBays)
{
    // blockm2sata drops nvc1 from both the cache enumeration and the M.2 enumeration.
    appliance::SetBoardKeys({{"cacheportcfg", "0x20"}, {"blockm2sata", "yes"}});
    appliance::AddDisk({.name = "sdf", .ataPort = 6});
    AddM2Card(M2_CARD_KQ420, 1);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(PortEnum(DISK_PORT_CACHE), (Listing{0, {"sdf"}}));
    EXPECT_EQ(Enumerate(CORVExternalM2SataDiskEnum), (Listing{0, {}}));
}

TEST_F(DiskTest, InternalAndInstallDisks)
{
    AddInternalDisk(3);
    AddInternalDisk(1);
    AddInternalDisk(2);
    EXPECT_EQ(Enumerate(CORVExternalInternalDiskEnum), (Listing{0, {"sda", "sdb", "sdc"}}));
    // Install order: unit, then index; names already listed stay first.
    EXPECT_EQ(Enumerate(CORVExternalInstallDiskEnum, {"sdb"}), (Listing{0, {"sdb", "sda", "sdc"}}));
    // The disk-list enumerator leaves the list as it was and returns 0, even for a null list.
    EXPECT_EQ(Enumerate(CORVExternalDiskListEnum, {"keep"}), (Listing{0, {"keep"}}));
    EXPECT_EQ(CORVExternalDiskListEnum(nullptr), 0);
}

TEST_F(DiskTest, InstallDisksIntoAListOfAnyOrder)
{
    AddInternalDisk(3);
    AddInternalDisk(1);
    AddInternalDisk(2);
    struct Case {
        const char *what;
        int mode;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {"unsorted", SZLIST_UNSORTED, {"sdb"}, {"sdb", "sda", "sdc"}},
        {"sorted", SZLIST_SORT_STRCMP, {"sdb"}, {"sda", "sdb", "sdc"}},
        // A name listed in another case is the same name in this order.
        {"sorted case-insensitively", SZLIST_SORT_CASE, {"SDB"}, {"sda", "SDB", "sdc"}},
        {"sorted case-insensitively, empty", SZLIST_SORT_CASE, {}, {"sda", "sdb", "sdc"}},
    };
    for (const auto &c : cases) {
        const Listing listing = Enumerate(
            [&c](SzList **out) {
                // The sort mode is set before the call, so each name the enumerator pushes lands
                // in that order.
                WLIBCSzListSort(*out, c.mode);
                return CORVExternalInstallDiskEnum(out);
            },
            c.before);
        EXPECT_EQ(listing, (Listing{0, c.after})) << c.what;
    }
}

TEST_F(DiskTest, InstallDisksNeedAList)
{
    AddInternalDisk(1);
    EXPECT_EQ(CORVExternalInstallDiskEnum(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    // Clears the error code, so the second check cannot pass on the first call's leftover code.
    WLIBCErrSet(0, nullptr, 0);
    SzList *none = nullptr;
    EXPECT_EQ(CORVExternalInstallDiskEnum(&none), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    // The null list is refused, not allocated by the enumerator.
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != ppslOut)=[0]"));
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != *ppslOut)=[0]"));
}

TEST_F(DiskTest, SystemDisksInstallOnIsolatedBoards)
{
    appliance::SetBoardKeys({{"root_on_isolated_disk", "yes"}});
    appliance::AddDisk({.name = "sysd2", .ataPort = 2});
    appliance::AddDisk({.name = "sysd1", .ataPort = 1});
    AddInternalDisk(3);
    // With root_on_isolated_disk, only the sysd disks are install disks, sorted, and the internal
    // sdc is left out.
    EXPECT_EQ(Enumerate(CORVExternalInstallDiskEnum), (Listing{0, {"sysd1", "sysd2"}}));
}

class AdapterCards : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // One section per card and capability, and one key per model. These cases show the board's
        // model is QX200.
        appliance::WriteFile("/usr/corv/etc.defaults/adapter_cards.conf",
                             "[KQ410_sup_sata]\nQX200=yes\nQX100=no\n[KQ410_sup_nvme]\nQX200=YES\n"
                             "[KQ420_sup_sata]\nQX100=yes\n[KQ430_sup_nvme]\nQX200=no\n");
    }
};

TEST_F(AdapterCards, CapabilityOfThisModel)
{
    struct Case {
        const char *card;
        const char *suffix;
        int supported;
    } cases[] = {
        {"KQ410", "sup_sata", 1}, {"KQ410", "sup_nvme", 1}, // any letter case
        {"KQ420", "sup_sata", 0},                           // model not in the section: no
        {"KQ430", "sup_nvme", 0}, {"KQ430", "sup_sata", -1}, // no such section
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVExternalAdapterCardConfGet(c.card, c.suffix), c.supported) << c.card << c.suffix;
    }
    EXPECT_TRUE(appliance::SyslogHas("failed to get sup_sata value of KQ430 in /run/adapter_cards.conf"));
    // The generated copy stores one card_capability=yes/no line per section, holding this model's
    // answer.
    EXPECT_EQ(appliance::ReadFile("/run/adapter_cards.conf").find("KQ420_sup_sata=no") != std::string::npos, true);
    EXPECT_EQ(CORVExternalAdapterCardConfGet(nullptr, "sup_sata"), -1);
}

TEST_F(AdapterCards, GeneratedListStaysUntilRemoved)
{
    EXPECT_EQ(CORVExternalAdapterCardConfGet("KQ410", "sup_sata"), 1);
    appliance::WriteFile("/usr/corv/etc.defaults/adapter_cards.conf", "[KQ410_sup_sata]\nQX200=no\n");
    // Later calls read the /run copy. Editing the source changes nothing until that copy is
    // removed and regenerated.
    EXPECT_EQ(CORVExternalAdapterCardConfGet("KQ410", "sup_sata"), 1);
    appliance::Remove("/run/adapter_cards.conf");
    EXPECT_EQ(CORVExternalAdapterCardConfGet("KQ410", "sup_sata"), 0);
}

TEST_F(AdapterCards, NeedsTheSourceAndTheModel)
{
    appliance::Remove("/usr/corv/etc.defaults/adapter_cards.conf");
    EXPECT_EQ(CORVExternalAdapterCardConfGet("KQ410", "sup_sata"), -1);
    EXPECT_TRUE(appliance::SyslogHas("/usr/corv/etc.defaults/adapter_cards.conf does not exist!"));
    EXPECT_TRUE(appliance::SyslogHas("failed to generate supported list conf"));
    // Without the hardware-version file, no model can be found, and the lookup fails.
    appliance::Remove("/proc/sys/kernel/corv_hw_version");
    EXPECT_EQ(CORVExternalAdapterCardConfGet("KQ410", "sup_sata"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get model name"));
}

} // namespace

namespace {

TEST_F(DiskTest, DualHeadInstallsOnUnitDisksInUnitOrder)
{
    appliance::SetBoardKeys({{"esataportcfg", "0x3"}, {"support_dual_head", "yes"}});
    appliance::LayOutPlatformDriver(1);
    appliance::AddScsiHost(appliance::ExpansionChip(4, "3726", "Gorse", {"sdbb", "sdba"}, "0", "ata2"));
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdab", "sdaa"}, "0", "ata1"));
    for (const char *name : {"sdab", "sdaa", "sdba", "sdbb"}) {
        // name[2] is the letter after "sd", so sda* disks sit on ATA port 1 and sdb* on port 2,
        // matching the units' ata1 and ata2.
        appliance::AddDisk({.name = name, .busPath = "pci0000:00/0000:00:1c.0", .ataPort = name[2] == 'a' ? 1 : 2});
    }
    // Unit 1 (sda*) first, each unit in the order of its own list.
    EXPECT_EQ(Enumerate(CORVExternalInstallDiskEnum), (Listing{0, {"sdab", "sdaa", "sdbb", "sdba"}}));
}

} // namespace
