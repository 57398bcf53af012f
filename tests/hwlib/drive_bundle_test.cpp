/*
 * Runs the disk compatibility and drive-bundle calls against a simulated appliance and compares
 * their verdicts, return codes, syslog lines and files with fixed expectations. Before each test,
 * fixtures lay a compatibility database, a version file, board keys and disks. The Compatibility
 * fixture must run before any verdict is asked. It turns the board key on, lays the host database
 * at kDb and sets the current build to 31000.0. Bundles builds on it and also lays the
 * drive-attribute database, whose /tmp copy the later tests inspect and tamper with.
 */
#include "disk_fixture.h"
#include "fixture_files.h"
#include "hwlib.h"
#include "json_ptr.h"
#include "simulated_board.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using disktest::DiskTest;

// The database the library picks for internal disks on this board, as DatabasePaths.HostUnitOrCard
// confirms; DatabaseMissingOrMalformed rewrites it in place.
constexpr const char *kDb = "/var/lib/disk-compatibility/qx200_host_v7.db";
constexpr const char *kAttributeDb = "/var/lib/drive_attribute/drive_attribute.db";
// The copy the library makes of the attribute database and reads from then on, as
// AttributeDatabaseCopyInTmp shows.
constexpr const char *kAttributeCopy = "/tmp/drive_attribute.db";

// Writes the version file that CORVDiskCompatibilityCurrentGet reads the current build from. An
// empty base or nano leaves that key out entirely, so a test can check the answer when a number is
// missing.
void Version(const std::string &base, const std::string &nano)
{
    std::string text = "majorversion=\"7\"\n";
    if (!base.empty()) {
        text += "base=\"" + base + "\"\n";
    }
    if (!nano.empty()) {
        text += "nano=\"" + nano + "\"\n";
    }
    appliance::WriteFile("/etc.defaults/VERSION", text);
}

// Marks a disk as one of the maker's own drives by writing its vendor file; it must run after the
// disk is added, and verdicts and enumerations change with it.
void MakersDrive(const std::string &disk)
{
    appliance::WriteFile("/run/corvstorage/disks/" + disk + "/vendor", "Corvanta\n");
}

class Compatibility : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // With this key off, a call whose last argument is 0 answers DISK_COMPAT_DISABLED (see
        // BoardWithoutTheDatabaseAnswersDisabled), so it is set before any verdict.
        appliance::SetBoardKeys({{"support_disk_compatibility", "yes"}});
        disktest::LayFixture("qx200_host_v7.db", kDb);
        // Until a test writes another version, CurrentGet judges by 31000.0.
        Version("31000", "0");
    }
    // Overwrites a disk's sysfs model text, so one disk can be judged under many models in turn.
    static void Model(const std::string &disk, const std::string &model)
    {
        appliance::WriteFile("/sys/block/" + disk + "/device/model", model + "\n");
    }
};

TEST_F(Compatibility, VerdictAlongTheTimeline)
{
    // Bays 1 to 4 appear as sda to sdd. sdb gets a firmware the database has no entry for, sdc
    // becomes a maker's drive, and sdd gets a model with its own timeline.
    AddInternalDisk(1);
    AddInternalDisk(2, {.firmware = "81.00A81"});
    AddInternalDisk(3);
    MakersDrive("sdc");
    AddInternalDisk(4, {.model = "HAT5300-4T"});
    struct Case {
        const char *device;
        int build;
        int nano;
        int verdict;
    } cases[] = {
        {"/dev/sda", 30000, 0, DISK_COMPAT_UNVERIFIED}, {"/dev/sda", 31000, 0, DISK_COMPAT_SUPPORT},
        {"/dev/sda", 31499, 9, DISK_COMPAT_SUPPORT},    {"/dev/sda", 31500, 0, DISK_COMPAT_NOT_SUPPORT},
        {"/dev/sda", 31500, 3, DISK_COMPAT_NOT_SUPPORT}, {"/dev/sda", 99999, 0, DISK_COMPAT_NOT_SUPPORT},
        // No entry for this firmware: the default timeline.
        {"/dev/sdb", 31500, 0, DISK_COMPAT_SUPPORT},
        // One of the maker's own drives.
        {"/dev/sdc", 31500, 0, DISK_COMPAT_NOT_SUPPORT_BUNDLE}, {"/dev/sdc", 31000, 0, DISK_COMPAT_SUPPORT},
        // Versions compare as decimal texts: nano 10 reads .1, below .2.
        {"/dev/sdd", 31500, 10, DISK_COMPAT_SUPPORT},   {"/dev/sdd", 31500, 2, DISK_COMPAT_NOT_SUPPORT},
        {"/dev/sdd", 31500, 1, DISK_COMPAT_SUPPORT},
    };
    // Each case passes its build and nano explicitly, so the version file is not read here. For
    // example, sda at 31499.9 is still support, while 31500.0 is already not_support, so its
    // boundary sits exactly at 31500.0.
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskCompatibilityGet(c.device, c.build, c.nano, 0), c.verdict)
            << c.device << " " << c.build << "." << c.nano;
    }
    // CurrentGet takes 31000.0 from the version file laid in SetUp, so it agrees with the explicit
    // 31000/0 case above.
    EXPECT_EQ(CORVDiskCompatibilityCurrentGet("/dev/sda", 0), DISK_COMPAT_SUPPORT);
    Version("31500", "1");
    EXPECT_EQ(CORVDiskCompatibilityCurrentGet("/dev/sda", 0), DISK_COMPAT_NOT_SUPPORT);
    // With the base present but nano missing, the call fails with DISK_COMPAT_ERROR and logs both
    // lines checked below; it does not take nano as 0.
    Version("31500", "");
    EXPECT_EQ(CORVDiskCompatibilityCurrentGet("/dev/sda", 0), DISK_COMPAT_ERROR);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get ZNM nano number"));
    EXPECT_TRUE(appliance::SyslogHas("Fail to get znm version from /etc.defaults/VERSION"));
    // A number that does not read counts as 0.
    Version("x", "0");
    // "x" reads as build 0, which falls before sda's first timeline point and gives the same
    // unverified verdict as build 30000.
    EXPECT_EQ(CORVDiskCompatibilityCurrentGet("/dev/sda", 0), DISK_COMPAT_UNVERIFIED);
    // A null device fails before any lookup.
    EXPECT_EQ(CORVDiskCompatibilityGet(nullptr, 31000, 0, 0), DISK_COMPAT_ERROR);
}

TEST_F(Compatibility, DiskThatDoesNotAnswerHasNoVerdict)
{
    // Behind a USB bridge, so that its commands go as ATA PASS-THROUGH.
    AddUsbDisk("sdq");
    // While the bridge answers, the firmware is read and the verdict comes from that firmware's
    // timeline.
    EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sdq", 31500, 0, 1), DISK_COMPAT_NOT_SUPPORT);
    // With the bridge gone, no firmware is read: the verdict is not the one
    // of the model's other firmware revisions.
    appliance::SetDiskModelFile("sdq", "host_status", "01");
    // Once the firmware and serial cannot be read, the call returns DISK_COMPAT_ERROR and logs the
    // device, rather than falling back to another revision's verdict.
    EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sdq", 31500, 0, 1), DISK_COMPAT_ERROR);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get firmware and SN of /dev/sdq"));
}

TEST_F(Compatibility, ModelKeysExactThenFirstPattern)
{
    // Only the model text of sda changes between the cases below.
    AddInternalDisk(1);
    struct Case {
        const char *model;
        int verdict;
    } cases[] = {
        {"xk4000nv0035", DISK_COMPAT_UNVERIFIED}, // its exact key
        {"xk8000nv0001", DISK_COMPAT_SUPPORT},    // the pattern, any case, anywhere
        {"xk4000nv9999", DISK_COMPAT_SUPPORT},    // the first of two patterns
        {"XK4000", DISK_COMPAT_NOT_SUPPORT},
        {"SOMETHING ELSE", DISK_COMPAT_UNVERIFIED},
        {"NOFIRMWARE", DISK_COMPAT_ERROR},
        {"NULLTIMELINE", DISK_COMPAT_ERROR},
        // Listed, but with nothing to judge by: not "unlisted".
        {"NULLENTRY", DISK_COMPAT_ERROR},
        {"SHORTTIMELINE", DISK_COMPAT_ERROR},
        {"ODDWORD", DISK_COMPAT_UNVERIFIED},
        {"NOWORD", DISK_COMPAT_ERROR},
    };
    // Cases run in order on the same disk. "xk4000nv0035" shows that an exact key wins over a
    // pattern that would also match it, and "xk4000nv9999" matches two patterns and takes the
    // first. The syslog checks afterwards only need each line to appear at some point; they do not
    // tie a line to one case.
    for (const auto &c : cases) {
        Model("sda", c.model);
        EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 1), c.verdict) << c.model;
    }
    EXPECT_TRUE(appliance::SyslogHas("There's no default firmware for disk model info"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get default time line for disk model NULLTIMELINE firmware 82.00A82"));
    EXPECT_TRUE(appliance::SyslogHas("length does not match"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get compatibility From Node"));
}

TEST_F(Compatibility, DatabaseMissingOrMalformed)
{
    // Bay 1 is sda, the device every case asks about.
    AddInternalDisk(1);
    struct Case {
        const char *content; // null: no file
        const char *log;
    } cases[] = {
        {nullptr, "Compatibility database /var/lib/disk-compatibility/qx200_host_v7.db is not exist"},
        {"{\"disk_compatbility_info\": ", "Failed to load Compatibility database"},
        {"[1, 2]", "Failed to load Compatibility database"},
        {"{\"disk_compatibility_info\": {}}", "Failed to parse compatibility database"},
        // Models must be members of an object.
        {"{\"disk_compatbility_info\": [\"WDC WD40EFRX-68N\"]}", "Failed to parse compatibility database"},
        {"{\"disk_compatbility_info\": \"WDC WD40EFRX-68N\"}", "Failed to parse compatibility database"},
        {"{\"disk_compatbility_info\": null}", "Failed to parse compatibility database"},
    };
    // Each case removes the database first, so no case sees the previous one's content; null
    // content leaves the file absent. Broken JSON and a top-level array fail at loading. The
    // correctly spelled disk_compatibility_info is not the key the library reads, so that case
    // fails at parsing, like a non-object under the expected key.
    for (const auto &c : cases) {
        appliance::Remove(kDb);
        if (c.content != nullptr) {
            appliance::WriteFile(kDb, c.content);
        }
        // Every case ends in DISK_COMPAT_ERROR, so only the log line tells the causes apart.
        EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 0), DISK_COMPAT_ERROR) << c.log;
        EXPECT_TRUE(appliance::SyslogHas(c.log)) << c.log;
    }
}

// This uses plain DiskTest, so the key is set to no here and the database is laid by hand.
TEST_F(DiskTest, BoardWithoutTheDatabaseAnswersDisabled)
{
    appliance::SetBoardKeys({{"support_disk_compatibility", "no"}});
    disktest::LayFixture("qx200_host_v7.db", kDb);
    AddInternalDisk(1);
    // With last argument 0 the answer is DISABLED, and the empty command log shows nothing was
    // sent to the disk.
    EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 0), DISK_COMPAT_DISABLED);
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    // With 1 the same disk is judged from the laid database anyway and gets the 31000.0 verdict.
    EXPECT_EQ(CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 1), DISK_COMPAT_SUPPORT);
}

// Calls the timeline lookup on one parsed entry. Here two versions in znm_ver go with three
// intervals: one before the first version, one between them and one from the last on. For example,
// 31500.3 is past 31500.0 and lands in not_support (3), while 30000.0 is before 31000.0 and lands
// in unverified (2). A version count that does not fit the interval count, a missing key or a
// non-array fails with -1.
TEST_F(DiskTest, TimelineDirectly)
{
    struct Case {
        const char *entry;
        const char *version;
        int result;
        int verdict;
    } cases[] = {
        {R"({"znm_ver": ["31000.0", "31500.0"], "compatibility_interval": [{"compatibility": "unverified"},
            {"compatibility": "support"}, {"compatibility": "not_support"}]})", "31000.0", 0, 1},
        {R"({"znm_ver": ["31000.0", "31500.0"], "compatibility_interval": [{"compatibility": "unverified"},
            {"compatibility": "support"}, {"compatibility": "not_support"}]})", "31500.3", 0, 3},
        {R"({"znm_ver": ["31000.0", "31500.0"], "compatibility_interval": [{"compatibility": "unverified"},
            {"compatibility": "support"}, {"compatibility": "not_support"}]})", "30000.0", 0, 2},
        // An element that does not read is skipped.
        {R"({"znm_ver": ["x", "31500.0"], "compatibility_interval": [{"compatibility": "unverified"},
            {"compatibility": "support"}, {"compatibility": "not_support"}]})", "31000.0", 0, 1},
        {R"({"znm_ver": ["31000.0"], "compatibility_interval": [{"compatibility": "support"}]})", "31000.0", -1, 0},
        {R"({})", "31000.0", -1, 0},
        {R"({"compatibility_interval": "support"})", "31000.0", -1, 0},
    };
    // verdict starts at -1 each round, and the failing cases expect 0, so a failing call still
    // writes 0 to it.
    for (const auto &c : cases) {
        // JsonPtr owns the parsed entry and lets it go each round. The ASSERT stops at an entry
        // that does not parse before the lookup runs on null.
        corv::JsonPtr entry(json_tokener_parse(c.entry));
        ASSERT_TRUE(entry) << c.entry;
        int verdict = -1;
        EXPECT_EQ(DiskCompatibilityTimelineGet(entry.get(), c.version, &verdict), c.result) << c.entry;
        EXPECT_EQ(verdict, c.verdict) << c.entry << " " << c.version;
    }
    int verdict = 0;
    // A null entry fails with -1 and logs Invalid Input.
    EXPECT_EQ(DiskCompatibilityTimelineGet(nullptr, "1.0", &verdict), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invalid Input"));
}

// The containers of the database names.
class DatabasePaths : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // This is the board layout shared by the path tests; each test adds its own hosts and
        // disks on top.
        appliance::SetBoardKeys({{"esataportcfg", "0x2"}, {"cacheportcfg", "0x20"}});
        appliance::LayOutPlatformDriver(1);
    }
    // Returns the path the library picks, or "(failed)" when the call does not return 0. A failure
    // then shows as an unequal string and the buffer is never read. 4096 bytes holds every path
    // tested.
    static std::string PathOf(const char *device)
    {
        char path[4096] = {};
        return DiskCompatibilityDbPathGet(device, path, sizeof path) == 0 ? path : "(failed)";
    }
};

TEST_F(DatabasePaths, HostUnitOrCard)
{
    // Host 5 is a 3726 chip named Gorse that claims sdba on ata2, so sdba gets gorse_v7.db. sdbz
    // shares ata port 2, but no chip lists it, which gives the enclosure fallback.
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba"}, "0", "ata2"));
    AddInternalDisk(1);
    appliance::AddDisk({.name = "sdba", .ataPort = 2});
    appliance::AddDisk({.name = "sdbz", .ataPort = 2});
    AddM2Card(M2_CARD_HW60R2_K5, 1);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(PathOf("/dev/sda"), "/var/lib/disk-compatibility/qx200_host_v7.db");
    EXPECT_EQ(PathOf("/dev/sdba"), "/var/lib/disk-compatibility/gorse_v7.db");
    // A unit disk whose unit cannot be named: the fallback name.
    EXPECT_EQ(PathOf("/dev/sdbz"), "/var/lib/disk-compatibility/enclosure_v7.db");
    EXPECT_EQ(PathOf("/dev/nvc1"), "/var/lib/disk-compatibility/qx200_hw60r2-k5_v7.db");
    char small[16];
    // A 16-byte buffer cannot hold the host database path, so the call returns -1.
    EXPECT_EQ(DiskCompatibilityDbPathGet("/dev/sda", small, sizeof small), -1);
}

TEST_F(DatabasePaths, DriveAbilityBoardsUseTheHostDatabase)
{
    // With this key set, even the Gorse unit's disk gets the host database, unlike in
    // HostUnitOrCard.
    appliance::SetBoardKeys({{"support_corvdrive_ability", "yes"}});
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba"}, "0", "ata2"));
    appliance::AddDisk({.name = "sdba", .ataPort = 2});
    EXPECT_EQ(PathOf("/dev/sdba"), "/var/lib/disk-compatibility/qx200_host_v7.db");
}

// Drives of the maker and bundle SSDs.
class Bundles : public Compatibility {
protected:
    void SetUp() override
    {
        Compatibility::SetUp();
        // Only the original path is laid; the library makes its /tmp copy the first time it reads
        // the database.
        disktest::LayFixture("drive_attribute.db", kAttributeDb);
    }
    // Adds a non-rotational internal disk with the given model, the kind the bundle-SSD calls look
    // at.
    static void Ssd(int bay, const std::string &model)
    {
        AddInternalDisk(bay, {.rotational = false, .model = model});
    }
};

// Collects each node's szPath in list order, so comparing the result also checks the order. A null
// list yields an empty vector.
std::vector<std::string> Paths(const DISK_LIST *list)
{
    std::vector<std::string> paths;
    for (; list != nullptr; list = list->next) {
        paths.emplace_back(list->info->szPath);
    }
    return paths;
}

TEST_F(Bundles, MakersDrivesAmongTheDataDisks)
{
    AddInternalDisk(1);
    AddInternalDisk(2);
    appliance::AddDisk({.name = "sysd1", .ataPort = 9});
    AddUsbDisk("sdq");
    // This pointer is never dereferenced. It shows that an enumeration finding nothing returns 0
    // and leaves the caller's pointer as it was.
    DISK_LIST *sentinel = reinterpret_cast<DISK_LIST *>(8);
    DISK_LIST *list = sentinel;
    EXPECT_EQ(CORVDriveBundleDriveEnum(&list), 0);
    EXPECT_EQ(list, sentinel);
    // sysd1 and the USB disk sdq are marked too, yet only sdb is listed, so only internal data
    // disks are counted.
    for (const char *disk : {"sdb", "sysd1", "sdq"}) {
        MakersDrive(disk);
    }
    list = nullptr;
    ASSERT_EQ(CORVDriveBundleDriveEnum(&list), 1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sdb"}));
    // The caller owns the returned list and frees it with CORVDiskListFree.
    CORVDiskListFree(list);
    // A null list address fails with -1.
    EXPECT_EQ(CORVDriveBundleDiskEnum(nullptr, DRIVE_BUNDLE_TYPE_DRIVE), -1);
    // Any other type keeps every data disk.
    list = nullptr;
    // Type 2 yields the two internal disks, so 2; sysd1 and sdq still stay out.
    ASSERT_EQ(CORVDriveBundleDiskEnum(&list, 2), 2);
    CORVDiskListFree(list);
}

TEST_F(Bundles, BundleSsds)
{
    Ssd(1, "SAT5210-480G"); // listed, supported, a bundle drive
    Ssd(2, "SAT5200-960G"); // not verified for this build
    AddInternalDisk(3);     // a hard disk
    Ssd(4, "SAT5220-1T");
    // Writing 1 to this runtime flag makes sdd count as a bundle SSD.
    appliance::WriteFile("/run/corvstorage/disks/sdd/is_bundle_ssd", "1\n");
    struct Case {
        const char *device;
        int bundle;
    } cases[] = {{"/dev/sda", 1}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdd", 1}};
    // sdb is not verified for this build and sdc is a hard disk, so both answer 0.
    for (const auto &c : cases) {
        EXPECT_EQ(CORVSsdBundleIsBundleSsd(c.device), c.bundle) << c.device;
    }
    DISK_LIST *list = nullptr;
    // The return value is the count, and the list holds the same two disks in bay order.
    ASSERT_EQ(CORVDriveBundleSsdEnum(&list), 2);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdd"}));
    CORVDiskListFree(list);
    // Only the text 1 counts; "yes" reads as not a bundle SSD.
    appliance::WriteFile("/run/corvstorage/disks/sdd/is_bundle_ssd", "yes\n");
    EXPECT_EQ(CORVSsdBundleIsBundleSsd("/dev/sdd"), 0);
    EXPECT_EQ(CORVSsdBundleIsBundleSsd(nullptr), -1);
}

TEST_F(Bundles, ModelConfiguration)
{
    Ssd(1, "SAT5210-480G");
    Ssd(2, "SAT5200-960G");
    Ssd(3, "SAT5220-1T");
    AddInternalDisk(4);
    DRIVE_MODEL_CONF *conf = nullptr;
    // Return 0 fills conf with the model's record, which the caller frees with
    // CORVDriveBundleModelConfFree.
    ASSERT_EQ(CORVDriveBundleModelConfGet("/dev/sda", &conf), 0);
    EXPECT_EQ(conf->bundleReserve1, 7);
    EXPECT_EQ(conf->badBlockCntThr, 40);
    struct Attr {
        int kind, id, shift;
        uint64_t mask;
        bool operator==(const Attr &) const = default;
    };
    std::vector<Attr> attrs;
    // pAttrs is a singly linked list, and the order it is read in is part of the expectation.
    for (const DRIVE_SMART_ATTR *a = conf->pAttrs; a != nullptr; a = a->next) {
        attrs.push_back({a->kind, a->id, a->shift, a->mask});
    }
    EXPECT_EQ(attrs, (std::vector<Attr>{{DRIVE_ATTR_LATER_BAD_BLOCK_COUNT, 5, 32, 0xffff00000000ULL},
                                        {DRIVE_ATTR_POWER_ON_HOUR, 9, 16, 0xFFFF},
                                        {DRIVE_ATTR_AVG_ERASE_COUNT, 173, 0, 0xFFFFFFFF}}));
    // A record already there is not overwritten.
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sda", &conf), -1);
    // Free takes the pointer's address so it can reset it to null; the null check below and the
    // later calls rely on that.
    CORVDriveBundleModelConfFree(&conf);
    EXPECT_EQ(conf, nullptr);

    // The return code gives the reason: 1 when the record says the model is not a bundle drive, -1
    // when a field is missing, and 2 when the model is absent. conf stays null in each case.
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sdb", &conf), 1); // is_bundle false
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sdc", &conf), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get later_bad_block_count from db"));
    EXPECT_EQ(conf, nullptr);
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sdd", &conf), 2); // not listed
    EXPECT_EQ(conf, nullptr);
    // A null address is refused and logged.
    CORVDriveBundleModelConfFree(nullptr);
    EXPECT_TRUE(appliance::SyslogHas("Invalid input parameters"));
}

// The first lookup leaves a regular, root-owned copy in /tmp and reads from it from then on. After
// that, changing the original has no effect, while a broken or missing copy turns into errors with
// their own codes.
TEST_F(Bundles, AttributeDatabaseCopyInTmp)
{
    Ssd(1, "SAT5210-480G");
    corv::JsonPtr entry(CORVDriveBundleDriveAttributeDbGet("/dev/sda"));
    ASSERT_TRUE(entry);
    struct stat st;
    ASSERT_EQ(lstat(kAttributeCopy, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    // Read from the copy from now on.
    appliance::WriteFile(kAttributeDb, "{}");
    entry.reset(CORVDriveBundleDriveAttributeDbGet("/dev/sda"));
    EXPECT_TRUE(entry);
    // With truncated JSON in the copy, the call returns null, sets ERR_OPEN and logs the load
    // failure.
    appliance::WriteFile(kAttributeCopy, "{\"SAT5210-480G\": ");
    EXPECT_FALSE(CORVDriveBundleDriveAttributeDbGet("/dev/sda"));
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN);
    EXPECT_TRUE(appliance::SyslogHas("Failed to load DB /tmp/drive_attribute.db"));
    // With both files gone, the error becomes ERR_FILE_MISSING instead.
    appliance::Remove(kAttributeCopy);
    appliance::Remove(kAttributeDb);
    EXPECT_FALSE(CORVDriveBundleDriveAttributeDbGet("/dev/sda"));
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    EXPECT_TRUE(appliance::SyslogHas("drive_attribute.db not exits in cache and disk"));
    // A null device sets ERR_INVALID_ARGUMENT.
    EXPECT_FALSE(CORVDriveBundleDriveAttributeDbGet(nullptr));
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

// The copy answers as the database did, whatever its top level holds.
TEST_F(Bundles, CopyInTmpReadsBackAsTheDatabase)
{
    Ssd(1, "SAT5210-480G");
    // Top levels of several JSON kinds are tried: a number, a negative decimal, a string, an
    // array, and an object marking the model as no bundle. Whatever the first call returns from
    // the database, the second call, which reads the copy, must return the same.
    for (const char *db : {"7", "-2.5", "\"SAT5210-480G\"", "[1]", "{\"SAT5210-480G\": {\"is_bundle\": 0}}"}) {
        // Removing the copy each round makes the library copy that round's database again.
        appliance::Remove(kAttributeCopy);
        appliance::WriteFile(kAttributeDb, std::string(db) + "\n");
        DRIVE_MODEL_CONF *conf = nullptr;
        const int fromDatabase = CORVDriveBundleModelConfGet("/dev/sda", &conf);
        ASSERT_TRUE(appliance::Exists(kAttributeCopy)) << db;
        EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sda", &conf), fromDatabase) << db;
        CORVDriveBundleModelConfFree(&conf);
    }
}

// A copy owned by uid 1000 saying is_bundle 0 would make the call return 1. It returns 0, so the
// library did not use that file, and afterwards the copy is owned by root.
TEST_F(Bundles, CopyInTmpTrustedOnlyAsRootsRegularFile)
{
    Ssd(1, "SAT5210-480G");
    // Someone else's file in its place: ignored and replaced.
    appliance::WriteFile(kAttributeCopy, "{\"SAT5210-480G\": {\"is_bundle\": 0}}");
    ASSERT_EQ(chown(kAttributeCopy, 1000, 1000), 0);
    DRIVE_MODEL_CONF *conf = nullptr;
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sda", &conf), 0);
    CORVDriveBundleModelConfFree(&conf);
    struct stat st;
    ASSERT_EQ(lstat(kAttributeCopy, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    // A link in its place is replaced, never written through.
    appliance::Remove(kAttributeCopy);
    // The link points at a file whose content must survive. After the call, the path is a regular
    // file again and the target still reads keep.
    appliance::WriteFile("/etc/shadow_like", "keep\n");
    std::filesystem::create_symlink("/etc/shadow_like", kAttributeCopy);
    EXPECT_EQ(CORVDriveBundleModelConfGet("/dev/sda", &conf), 0);
    CORVDriveBundleModelConfFree(&conf);
    EXPECT_EQ(appliance::ReadFile("/etc/shadow_like"), "keep\n");
    ASSERT_EQ(lstat(kAttributeCopy, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

} // namespace
