#include "disk_fixture.h"
#include "hwlib.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using disktest::DiskTest;

void CacheFile(const std::string &disk, const std::string &attr, const std::string &content)
{
    appliance::WriteFile("/run/corvstorage/disks/" + disk + "/" + attr, content);
}

TEST_F(DiskTest, CacheFilesReadNumbersAndTexts)
{
    CacheFile("sda", "temperature", "41\n");
    CacheFile("sda", "size", "8001563222016\n");
    CacheFile("sda", "vendor", "Corvanta\n");
    CacheFile("sda", "garbage", "hot\n");
    appliance::MakeDir("/run/corvstorage/disks/sda/adir");

    syslog(LOG_DEBUG, "connected");
    const int open = disktest::OpenDescriptors();
    int value = 0;
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "temperature", &value), 0);
    EXPECT_EQ(value, 41);
    long long big = 0;
    EXPECT_EQ(CORVDiskCacheFileInt64Get("/dev/sda", "size", &big), 0);
    EXPECT_EQ(big, 8001563222016LL);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "garbage", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_READ);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "missing", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "adir", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    // Without "/dev/" the name is empty: no such file.
    EXPECT_EQ(CORVDiskCacheFileIntGet("sda", "temperature", &value), -1);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", nullptr, &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

    char text[6];
    EXPECT_EQ(CORVDiskCacheFileStrGet("/dev/sda", "vendor", text, sizeof text), 0);
    EXPECT_STREQ(text, "Corva");
    char whole[32];
    EXPECT_EQ(CORVDiskCacheFileStrGet("/dev/sda", "vendor", whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "Corvanta\n"); // verbatim

    EXPECT_EQ(CORVDiskTemperatureCacheGet("sda"), 41);
    EXPECT_EQ(CORVDiskTemperatureCacheGet("sdb"), -1);
    EXPECT_EQ(CORVDiskTemperatureCacheGet(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Device Path shouldn't be NULL"));

    // A name longer than the scan's buffer is cut, not written past it.
    const std::string longPath = "/dev/" + std::string(300, 'x');
    EXPECT_EQ(CORVDiskCacheFileIntGet(longPath.c_str(), "temperature", &value), -1);
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet(longPath.c_str(), DISK_CACHE_MODEL, whole, sizeof whole), 1);
    EXPECT_EQ(disktest::OpenDescriptors(), open);
}

TEST_F(DiskTest, CachedAttributeTextsByKind)
{
    CacheFile("sdb", "model", "HAT5300-8T");
    CacheFile("sdb", "serial", "ZR1234");
    CacheFile("sdb", "is_bundle_ssd", "1");
    CacheFile("sdb", "type", "SATA");
    struct Case {
        int kind;
        int result;
        const char *text;
    } cases[] = {
        {DISK_CACHE_MODEL, 0, "HAT5300-8T"}, {DISK_CACHE_SERIAL, 0, "ZR1234"},
        {DISK_CACHE_IS_BUNDLE_SSD, 0, "1"},  {DISK_CACHE_TYPE, 0, "SATA"},
        {4, -1, ""},                         {-1, -1, ""},
    };
    for (const auto &c : cases) {
        char text[64];
        memset(text, 'z', sizeof text);
        EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdb", c.kind, text, sizeof text), c.result) << c.kind;
        EXPECT_STREQ(text, c.text) << c.kind;
    }
    EXPECT_TRUE(appliance::SyslogHas("Unknown cache file type: 4"));
    char text[5];
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdb", DISK_CACHE_MODEL, text, sizeof text), 0);
    EXPECT_STREQ(text, "HAT5");
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdc", DISK_CACHE_MODEL, text, sizeof text), 1);
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("sdb", DISK_CACHE_MODEL, text, sizeof text), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed ot parse device name from sdb"));
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet(nullptr, DISK_CACHE_MODEL, text, sizeof text), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invalid input argument"));
}

TEST_F(DiskTest, VendorFromCacheSysfsOrModel)
{
    struct Case {
        const char *vendor;
        const char *model;
        const char *expected;
    } cases[] = {
        {"ATA", "ST4000VN008-2DR166", "Seagate"},
        {"ATA", "st2000dm001", "Seagate"},        // case-insensitive
        {"ATA", "ABC WD40EFRX", "Western Digital"}, // the unanchored row
        {"ATA", "WDC WD40EFRX", "Western Digital"},
        {"ATA", "DTLA-307030", "IBM"},
        {"ATA", "XFIREBALLX", "Quantum"},
        {"ATA", "Samsung SSD 870", "ATA     "},   // as sysfs shows it
        {"SEAGATE", "ST8000NM0075", "SEAGATE "},  // not ATA: no table
    };
    int bay = 1;
    for (const auto &c : cases) {
        appliance::SimulatedDisk disk;
        disk.vendor = c.vendor;
        disk.model = c.model;
        const std::string name = std::string("sd") + static_cast<char>('a' + bay - 1);
        AddInternalDisk(bay++, disk);
        char vendor[32];
        EXPECT_EQ(CORVDiskVendorGet(("/dev/" + name).c_str(), vendor, sizeof vendor), 0) << c.model;
        EXPECT_STREQ(vendor, c.expected) << c.model;
    }
    // The storage service's cache wins.
    CacheFile("sda", "vendor", "Corvanta");
    char vendor[32];
    EXPECT_EQ(CORVDiskVendorGet("/dev/sda", vendor, sizeof vendor), 0);
    EXPECT_STREQ(vendor, "Corvanta");
    EXPECT_EQ(CORVDiskIsCorvanta("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsCorvanta("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsCorvanta(nullptr), -1);

    EXPECT_EQ(CORVDiskVendorGet("/dev/sdz", vendor, sizeof vendor), -1);
    EXPECT_EQ(CORVDiskLnxDiskVendorGet("/dev/sdz", vendor, sizeof vendor), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", ""), 1);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", "^Sea"), 1);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", "gate$"), 0); // not at the end: REG_NOTEOL
}

TEST_F(DiskTest, RegexMatch)
{
    EXPECT_EQ(CORVRegexMatch("xk4000nv0035", "XK[0-9]+NV", REG_EXTENDED | REG_ICASE, 0, 0), 1);
    EXPECT_EQ(CORVRegexMatch("xk4000nv0035", "XK[0-9]+NV", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("xk4000nv", "xk[0-9]+", REG_EXTENDED, 0, 1), 0);
    EXPECT_EQ(CORVRegexMatch("xk4000", "xk[0-9]+", REG_EXTENDED, 0, 1), 1);
    EXPECT_EQ(CORVRegexMatch("abc", "(", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch(nullptr, "a", REG_EXTENDED, 0, 0), 0);
}

// A pattern from a database whose compiled form would grow without bound
// (stacked or nested repetitions, which the C library copies, "{,m}" as
// "{0,m}"; groups nested past any real pattern) matches nothing and takes no
// memory to say so; one with a back-reference, which the C library's matcher
// may follow until the stack runs out ("()(\1\1)*" on any text), matches
// nothing and leaves the process standing. The patterns disk models are
// written with still match.
TEST_F(DiskTest, RegexMatchRefusesPatternsThatWouldTakeTheMemoryOrTheStack)
{
    const auto repeat = [](const std::string &unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += unit;
        }
        return text;
    };
    const struct {
        std::string pattern;
        int flags;
        const char *text;
        int matched;
    } cases[] = {
        {"^(WDC )?WD[0-9]{3,5}[A-Z]{2,4}(-[0-9A-Z]{5,8})?$", REG_EXTENDED | REG_ICASE, "wdc wd4003efrx-68n32n0", 1},
        {"ST[0-9]+(NM|VN)[0-9A-Z]*", REG_EXTENDED | REG_ICASE, "ST8000NM000A", 1},
        {"HUS[0-9]{3}[0-9]{2,3}AL[0-9]{3}[0-9]?", REG_EXTENDED, "HUS726060AL4210", 1},
        {"[[:alpha:]]{1,64}[]x-]?", REG_EXTENDED, "drive", 1},
        {"XK[0-9]\\+NV", 0, "XK4000NV", 1},
        {"a" + repeat("+", 20), REG_EXTENDED, "a", 0},
        {"a" + repeat("{1,200}", 3), REG_EXTENDED, "a", 0},
        {repeat("(", 12) + "a+" + repeat(")+", 12), REG_EXTENDED, "a", 0},
        {"a" + repeat("\\{1,200\\}", 3), 0, "a", 0},
        {"a" + repeat("\\+", 20), 0, "a", 0},
        {repeat("(", 5000) + "a" + repeat(")", 5000), REG_EXTENDED, "a", 0},
        // "{,m}" copies its operand m times: 10000 copies compile and
        // match, 40000 take 269 MB, 8 million over 2 GB.
        {"a{,100}{,100}", REG_EXTENDED, "a", 0},
        {"a{,200}{,200}", REG_EXTENDED, "a", 0},
        {"a{,200}{,200}{,200}", REG_EXTENDED | REG_ICASE, "a", 0},
        {"\\(a\\{,100\\}\\)\\{,100\\}", 0, "a", 0},
        {"\\(\\(a\\{,200\\}\\)\\{,200\\}\\)\\{,200\\}", 0, "a", 0},
        {"XK[0-9]{,5}NV", REG_EXTENDED | REG_ICASE, "xk4000nv0035", 1},
        {"^XK[0-9]{,5}NV", REG_EXTENDED, "XK400000NV", 0},
        {"^(ST|HUS)[0-9]{2,5}[A-Z]{,4}(-[0-9A-Z]{,8})?$", REG_EXTENDED, "HUS72606-AL4210", 1},
        {"XK[0-9]\\{,5\\}NV", 0, "XK4000NV", 1},
        {"XK[0-9]{,}NV", REG_EXTENDED, "XK4000NV", 1},
        // Back-references, in either syntax, even a harmless one.
        {"()(\\1\\1)*", REG_EXTENDED, "any text", 0},
        {"(|)(\\1\\1)*", REG_EXTENDED | REG_ICASE, "", 0},
        {"\\(\\)\\(\\1\\1\\)*", 0, "any text", 0},
        {"(a)\\1", REG_EXTENDED, "aa", 0},
        // In a bracket a backslash is itself: no back-reference.
        {"XK[\\1]+NV", REG_EXTENDED, "XK1\\NV", 1},
        {"[\\1]\\{2\\}", 0, "\\1", 1},
        // A part that matches the empty text, looped or among the branches
        // of an alternation: larger forms of these take gigabytes or
        // minutes ("(^\\b){,100}" 1.4 GB, "^(a?|b?)" a hundred times 1 GB,
        // "a*{3,100}{2,}" 50 s), whatever their size in atoms.
        {"(a?){,300}", REG_EXTENDED, "a", 0},
        {"(^\\b){,7}", REG_EXTENDED, "a", 0},
        {"a*{3,100}", REG_EXTENDED, "aaa", 0},
        {"(a|)+", REG_EXTENDED, "a", 0},
        {"^" + repeat("(a?|b?)", 40), REG_EXTENDED | REG_ICASE, "ab", 0},
        {"\\(a*\\)*", 0, "a", 0},
        // One empty branch, an optional part, an optional empty part: as
        // models are written.
        {"^(WDC |)WD[0-9]{3,5}(-|_)?[A-Z]*$", REG_EXTENDED, "WD4003_EFRX", 1},
        {"(ST|HGST)?[0-9]+(NV)?$", REG_EXTENDED, "4000NV", 1},
        {"^x?y*z", REG_EXTENDED, "z", 1},
        {"\\(a\\|b\\)\\?c", 0, "c", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 60));
        EXPECT_EQ(CORVRegexMatch(c.text, c.pattern.c_str(), c.flags, 0, 0), c.matched);
    }
}

TEST_F(DiskTest, SolidStateFromRotationalFlag)
{
    AddInternalDisk(1, {.rotational = false});
    AddInternalDisk(2, {.rotational = true});
    AddInternalDisk(3);
    appliance::WriteFile("/sys/block/sdc/queue/rotational", "");
    EXPECT_EQ(CORVDiskIsSSD("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdc"), 1); // an empty file reads as 0
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdd"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Can't open file /sys/block/sdd/queue/rotational"));
    EXPECT_EQ(CORVDiskIsSSD("sda"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Can't parse Node name from sda"));
    EXPECT_EQ(CORVDiskIsSSD(nullptr), -1);
}

TEST_F(DiskTest, ControllerDriverByHostProcName)
{
    AddInternalDisk(1, {.hostDriver = "mvSata"});
    AddInternalDisk(2, {.hostDriver = "mv14xx"});
    AddInternalDisk(3, {.hostDriver = "ahci"});
    AddInternalDisk(4, {.hostDriver = "mvS"});
    struct Case {
        const char *path;
        int soc;
        int mv1475;
    } cases[] = {
        {"/dev/sda", 1, 0}, {"/dev/sdb", 0, 1}, {"sdc", 0, 0},
        {"/dev/sdd", 0, 0}, // "mvS\n" is no prefix of "mvSata\n"
        {"/dev/sdx", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskIsMvSocDriver(c.path), c.soc) << c.path;
        EXPECT_EQ(CORVDiskIsMv1475Driver(c.path), c.mv1475) << c.path;
    }
    // A first line that is a prefix of the driver's name counts.
    appliance::WriteFile("/sys/class/scsi_host/host3/proc_name", "mvS");
    EXPECT_EQ(CORVDiskIsMvSocDriver("/dev/sdd"), 1);
    EXPECT_EQ(CORVDiskIsMvSocDriver(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("disk_is_mv_soc_driver.cpp:"));
}

TEST_F(DiskTest, ProtocolFollowsTheBoard)
{
    EXPECT_EQ(CORVDiskScsiProtocolGet("/dev/sda"), 0);
    EXPECT_EQ(CORVDiskIsSataDisk("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskScsiProtocolGet(nullptr), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CORVDiskIsSataDisk(nullptr), 0);
}

TEST_F(DiskTest, SasBoardSpeaksSasToEveryDisk)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    EXPECT_EQ(CORVDiskScsiProtocolGet("/dev/sda"), 2);
    EXPECT_EQ(CORVDiskIsSataDisk("/dev/sda"), 0);
}

TEST_F(DiskTest, SecureEraseNeedsALiveEraser)
{
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    waitpid(ended, nullptr, 0);
    appliance::WriteFile("/tmp/diskerasingpid", "/dev/sda=" + std::to_string(getpid()) + "\n/dev/sdb=" +
                                                    std::to_string(ended) + "\n/dev/sdc=0\n/dev/sdd=-1\n/dev/sde=x\n");
    struct Case {
        const char *path;
        int erasing;
    } cases[] = {
        {"/dev/sda", 1}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdd", 0}, {"/dev/sde", 0},
        {"/dev/sdf", 0}, {"sda", 0},      {nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskIsSecureErasing(c.path), c.erasing) << (c.path ? c.path : "(null)");
    }
}

TEST_F(DiskTest, RunningFromTheDeviceState)
{
    AddInternalDisk(1);
    AddInternalDisk(2, {.state = "offline"});
    AddInternalDisk(3);
    appliance::Remove("/sys/block/sdc/device/state");
    EXPECT_EQ(CORVDiskIsRunning("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sda3"), 1);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sdc"), 0);
    EXPECT_EQ(CORVDiskIsRunning(nullptr), 0);
}

TEST_F(DiskTest, M2SataDiskValidOnlyWhereTheCardSupportsIt)
{
    AddInternalDisk(1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskCheckValid(nullptr), -1);

    // On-board slot: no card row matches.
    appliance::AddDisk({.name = "nvc2", .ataPort = 8});
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc2"), 1);

    AddM2Card(M2_CARD_KQ410, 1, true);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc1"), 1);
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/nvc1"), DISK_PORT_CACHE);
}

TEST_F(DiskTest, M2SataDiskBlockedOnACardWithoutSata)
{
    AddM2Card(M2_CARD_HW60R2_K5, 1, false);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc1"), 0);
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/nvc1"), DISK_PORT_BLOCKED);
    EXPECT_TRUE(appliance::SyslogHas("The device /dev/nvc1 is blocked"));
}

TEST_F(DiskTest, LocateHostOfAnApplianceDisk)
{
    AddInternalDisk(1);
    char host[32] = "unchanged";
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sda", host, sizeof host, 0), 0);
    EXPECT_STREQ(host, "unchanged");
    EXPECT_EQ(CORVDiskLocateHostModelGet("/dev/sda", host, sizeof host, 1), 0);
    EXPECT_STREQ(host, "QX200");
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/hda", host, sizeof host, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse disk path"));
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "usbportcfg=\"0x30000\"\n");
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sda", host, sizeof host, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get value of upnpmodelname in /etc.defaults/corvinfo.conf"));
}

class MaskSerial : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // The storage service's tool: logs its arguments and, when asked
        // to, writes the attribute back.
        appliance::InstallTool("/usr/corv/sbin/corvstorage",
                               "#!/bin/sh\necho \"$@\" >> /tmp/corvstorage.calls\n"
                               "[ -f /tmp/corvstorage.answer ] && cp /tmp/corvstorage.answer "
                               "/run/corvstorage/disks/$2/mask_serial\nexit 0\n");
        appliance::MakeDir("/run/corvstorage/disks/sda");
    }
    static std::string Calls()
    {
        return appliance::Exists("/tmp/corvstorage.calls") ? appliance::ReadFile("/tmp/corvstorage.calls") : "";
    }
};

TEST_F(MaskSerial, CachedAnswerNeedsNoRepair)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    CacheFile("sda", "mask_serial", "0\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    CacheFile("sda", "mask_serial", "1\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 1);
    CacheFile("sda", "mask_serial", "2\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(CORVDiskIsMaskSerial(nullptr), 0);
}

TEST_F(MaskSerial, OnlyTheMakersHardDisksAreRepaired)
{
    AddInternalDisk(1, {.rotational = false});
    CacheFile("sda", "vendor", "Corvanta");
    AddInternalDisk(2);
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sdb"), 0); // another maker's disk
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(appliance::Exists("/run/corvstorage/disks/sda/.lock.mask_serial"));
}

TEST_F(MaskSerial, MissingAttributeIsRebuiltUnderTheLock)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    appliance::WriteFile("/tmp/corvstorage.answer", "1\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 1);
    EXPECT_EQ(Calls(), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(appliance::Exists("/run/corvstorage/disks/sda/.lock.mask_serial"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get mask_serial status of /dev/sda, retry it"));
}

TEST_F(MaskSerial, AttributeStillMissingAfterTheRepairIsNo)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(Calls(), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(appliance::SyslogHas("Failed to re-get mask_serial status of /dev/sda"));
}

} // namespace
