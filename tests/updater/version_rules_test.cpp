// The version records and the rules that decide whether a patch may be
// applied.
#include "appliance.h"
#include "simulated_appliance.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Reads what the checks leave for the user interface in "/tmp/update.message"; the expectations
// below compare it whole, as one or more extramsg="..." lines.
std::string MessageFile()
{
    return appliance::ReadFile("/tmp/update.message");
}

// Builds an installed-system record directly, without reading any file, so that UPDTCheckVersion
// can be driven with exact numbers.
SYSVERINFO System(int major, int minor, int build, const char *product = "")
{
    SYSVERINFO info{};
    info.majorVersion = major;
    info.minorVersion = minor;
    // The combined version is major times 100 plus minor, so 6 and 2 give 602. This matches what
    // the readers produce for one- or two-digit minors, as the 607 expectation further down shows.
    info.version = major * 100 + minor;
    info.buildNumber = build;
    snprintf(info.szProductVersion, sizeof info.szProductVersion, "%s", product);
    // Only the installed record gets a model identifier; the patch record built by Patch leaves
    // szUnique zeroed.
    snprintf(info.szUnique, sizeof info.szUnique, "%s", "corv_armada_ds1");
    return info;
}

PATCHVERINFO Patch(int major, int minor, int build, const char *product = "7.0")
{
    PATCHVERINFO info{};
    info.majorVersion = major;
    info.minorVersion = minor;
    info.version = major * 100 + minor;
    info.buildNumber = build;
    snprintf(info.szProductVersion, sizeof info.szProductVersion, "%s", product);
    return info;
}

using VersionRules = appliance::ApplianceTest;

// The intermediate release named depends on both the major/minor pair and the build. For example,
// 5.0-5564 is sent to 5.2-5565, while 5.0-5565 is already past that and is sent to 6.0-7321. Every
// case returns -1 with error 20.
TEST_F(VersionRules, OldInstalledSystemsAreSentToAnIntermediateRelease)
{
    struct Case {
        int major, minor, build;
        const char *sentence;
    } cases[] = {
        {2, 0, 7000, "Please upgrade to ZNM 2.1 first."},
        {2, 1, 7000, "Please upgrade to ZNM 4.3 first."},
        {4, 2, 7000, "Please upgrade to ZNM 4.3 first."},
        {4, 3, 7000, "Please upgrade to ZNM 5.0 first."},
        {4, 99, 7000, "Please upgrade to ZNM 5.0 first."},
        {5, 0, 5564, "Please upgrade to ZNM 5.2-5565 first."},
        {5, 0, 5565, "Please upgrade to ZNM 6.0-7321 first."},
        {6, 0, 7320, "Please upgrade to ZNM 6.0-7321 first."},
    };
    for (const auto &c : cases) {
        SYSVERINFO sys = System(c.major, c.minor, c.build);
        PATCHVERINFO patch = Patch(7, 0, 9000);
        int error = 0;
        // The two zeros select an ordinary update: not a network install and not a disk check.
        EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &error), -1) << c.sentence;
        EXPECT_EQ(error, 20) << c.sentence;
        EXPECT_EQ(MessageFile(), std::string("extramsg=\"") + c.sentence + "\"\n");
        // The installed system's combined version is logged, e.g. 4.99 gives 499 (4 * 100 + 99).
        EXPECT_TRUE(appliance::SyslogHas("orgZNMVersion=" + std::to_string(sys.version)));
    }
}

// With 6.2-7321 installed, an ordinary update needs a strictly newer patch build, so 7321 gives 10
// and 7322 gives 0. A network install or a disk check also accepts an equal build (7321 gives 0).
// An older build gives 10 in all three settings.
TEST_F(VersionRules, BuildRuleInItsThreeSettings)
{
    struct Case {
        int netInstall, diskCheck, patchBuild, error;
    } cases[] = {
        // Installed 7321: no intermediate release needed any more.
        {0, 0, 7320, 10}, {0, 0, 7321, 10}, {0, 0, 7322, 0},
        {1, 0, 7320, 10}, {1, 0, 7321, 0},  {1, 0, 7322, 0},
        {1, 1, 7320, 10}, {1, 1, 7321, 0},  {0, 1, 7321, 0},
    };
    for (const auto &c : cases) {
        SYSVERINFO sys = System(6, 2, 7321);
        PATCHVERINFO patch = Patch(7, 0, c.patchBuild);
        int error = 0;
        EXPECT_EQ(UPDTCheckVersion(&sys, &patch, c.netInstall, c.diskCheck, &error), c.error ? -1 : 0)
            << c.netInstall << c.diskCheck << " " << c.patchBuild;
        EXPECT_EQ(error, c.error) << c.netInstall << c.diskCheck << " " << c.patchBuild;
    }
    // A network install knows no minimum version.
    SYSVERINFO old = System(4, 0, 3000);
    PATCHVERINFO patch = Patch(7, 0, 9000);
    int error = 0;
    // A 4.0-3000 system would need an intermediate release under an ordinary update, yet a network
    // install passes it, and no message file is written.
    EXPECT_EQ(UPDTCheckVersion(&old, &patch, 1, 0, &error), 0);
    EXPECT_FALSE(appliance::Exists("/tmp/update.message"));
    EXPECT_TRUE(appliance::SyslogHas("orgBuildNumber = 3000, newBuildNumber=9000"));
}

// Major version 1 on either side fails with 13 before the intermediate-release rule is reached.
// Both installed systems here would otherwise need one, which shows the order of the checks.
TEST_F(VersionRules, MajorVersionOneIsRefusedFirst)
{
    for (auto [sysMajor, patchMajor] : {std::pair{1, 7}, std::pair{6, 1}}) {
        SYSVERINFO sys = System(sysMajor, 0, 7000); // would also need an intermediate release
        PATCHVERINFO patch = Patch(patchMajor, 0, 9000);
        int error = 0;
        EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &error), -1);
        EXPECT_EQ(error, 13);
        EXPECT_TRUE(appliance::SyslogHas("orgMajorVersion=" + std::to_string(sysMajor) +
                                         ", patch version: " + std::to_string(patchMajor)));
    }
    // The major-version refusal is only logged; unlike error 20, it leaves no message for the
    // user.
    EXPECT_FALSE(appliance::Exists("/tmp/update.message"));
}

// Both calls append to the update log. A build phase of 0 is left out of the version text, while
// phase 3 is printed between the minor version and the build, giving 6.2.3.8000.
TEST_F(VersionRules, AcceptedUpdateIsWrittenToTheUpdateLog)
{
    int error = 0;
    SYSVERINFO named = System(6, 2, 8000, "6.2");
    PATCHVERINFO patch = Patch(7, 0, 9000, "7.0");
    ASSERT_EQ(UPDTCheckVersion(&named, &patch, 0, 0, &error), 0);
    SYSVERINFO unnamed = System(6, 2, 8000);
    unnamed.buildPhase = 3;
    ASSERT_EQ(UPDTCheckVersion(&unnamed, &patch, 0, 0, &error), 0);
    const std::string log = appliance::ReadFile("/var/log/corvupdate.log");
    EXPECT_NE(log.find("\tUpgrade from version 6.2.8000 to version 7.0.9000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tUpgrade from version 6.2.3.8000 to version 7.0.9000\n"), std::string::npos) << log;
}

// A complete patch VERSION with every key quoted. extractsize is above 32 bits, so the reader must
// keep it as a 64-bit count (checked at 615).
std::string PatchVersion(const std::string &minor, const std::string &build = "9000")
{
    return "unique=\"corv_armada_ds1\"\nmajorversion=\"6\"\nminorversion=\"" + minor +
           "\"\nbuildphase=\"2\"\nbuildnumber=\"" + build +
           "\"\nextractsize=\"5000000000\"\npackageextractsize=\"1000\"\nindexdbextractsize=\"3\"\n"
           "corvhdpackimgextractsize=\"4\"\n";
}

// The minor version "07" reads as 7, giving the combined 607. No productversion key leaves the
// product version empty.
TEST_F(VersionRules, RecordsAreReadFromTheVersionFiles)
{
    appliance::WriteFile("/tmp/p/VERSION", PatchVersion("07"));
    PATCHVERINFO patch{};
    int error = 0;
    ASSERT_EQ(UPDTGetPatchVerInfo("/tmp/p", &patch, &error), 0);
    EXPECT_EQ(patch.minorVersion, 7);
    EXPECT_EQ(patch.version, 607);
    EXPECT_EQ(patch.buildNumber, 9000);
    EXPECT_EQ(patch.extractSize, 5000000000LL);
    EXPECT_EQ(patch.packageExtractSize, 1000);
    EXPECT_STREQ(patch.szUnique, "corv_armada_ds1");
    EXPECT_STREQ(patch.szProductVersion, "");

    // An empty os_name is replaced by "ZNM" (checked at 628), and a non-numeric build phase such
    // as "beta" reads as 0.
    appliance::WriteFile("/r/etc.defaults/corvinfo.conf", "unique=\"corv_armada_ds1\"\nos_name=\"\"\n");
    appliance::WriteFile("/r/etc.defaults/VERSION",
                         "majorversion=\"6\"\nminorversion=\"123\"\nbuildphase=\"beta\"\nbuildnumber=\"8000\"\n");
    SYSVERINFO sys{};
    ASSERT_EQ(UPDTGetSysVerInfo("/r", &sys, &error), 0);
    EXPECT_EQ(sys.minorVersion, 123);
    // Here the combined version is 623, not 6 * 100 + 123.
    EXPECT_EQ(sys.version, 623);
    EXPECT_EQ(sys.buildPhase, 0);
    EXPECT_STREQ(sys.szOsName, "ZNM");
    EXPECT_STREQ(sys.szProductVersion, "");
}

TEST_F(VersionRules, UnreadableRecordsGiveTheirErrorCodes)
{
    // The smallest installed VERSION the reader accepts. Each case below breaks one thing in it or
    // in the conf file.
    const std::string good = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"8000\"\n";
    // The good file with one key's value replaced.
    const auto with = [&](const std::string &key, const std::string &value) {
        std::string text = good;
        const size_t at = text.find(key + "=");
        // Replaces everything after "key=" up to the end of that line. Passing "" therefore leaves
        // a bare key, and passing "\"\"" leaves an empty quoted value.
        return text.replace(at, text.find('\n', at) - at, key + "=" + value);
    };
    // One byte past the model identifier's field.
    const std::string tooLongUnique = "unique=" + std::string(129, 'x') + "\n";
    // Error 8 is for a model identifier that is missing, empty-unquoted or too long in
    // corvinfo.conf; error 6 is for any problem in VERSION. When a case reads successfully,
    // combined and unique give the expected record.
    struct Case {
        const char *conf;
        std::string version;
        int error;          // 0: the record is read
        const char *logged; // with an error
        int combined;       // of a record read
        const char *unique = "x";
    } cases[] = {
        {"os_name=\"ZNM\"\n", good, 8, "fail to read company in /r//etc.defaults/corvinfo.conf", 0},
        {"unique=\"x\"\n", "minorversion=\"2\"\n", 6, "fail to read major version in /r//etc.defaults/VERSION", 0},
        {"unique=\"x\"\n", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n", 6,
         "fail to read buildnumber in", 0},
        {"unique=\"x\"\n", with("buildnumber", "\"0\""), 6, "bad buildnumber or version of system in [/r]: 0, 6, 2", 0},
        {"unique=\"x\"\n", "majorversion=\"0\"\nminorversion=\"99\"\nbuildphase=\"0\"\nbuildnumber=\"1\"\n", 6,
         "bad buildnumber or version of system in [/r]: 1, 0, 99", 0},
        {"unique=\"x\"\n", "majorversion=\"123456\"\n", 6, "fail to read major version in", 0}, // too long
        // A key without a value is missing.
        {"unique=\"x\"\n", with("minorversion", ""), 6, "fail to read minor version in", 0},
        {"unique=\n", good, 8, "fail to read company in /r//etc.defaults/corvinfo.conf", 0},
        {tooLongUnique.c_str(), good, 8, "fail to read company in", 0},
        // An empty model identifier is read: a model no patch's matches.
        {"unique=\"\"\n", good, 0, nullptr, 602, ""},
        // The installed system's empty version values are read: an empty
        // number is 0, refused only where it makes the record bad.
        {"unique=\"x\"\n", with("minorversion", "\"\""), 0, nullptr, 600},
        {"unique=\"x\"\n", with("buildphase", "\"\""), 0, nullptr, 602},
        {"unique=\"x\"\n", with("buildnumber", "\"\""), 6, "bad buildnumber or version of system in [/r]: , 6, 2", 0},
        {"unique=\"x\"\n", with("majorversion", "\"\""), 6, "bad buildnumber or version of system in [/r]: 8000, , 2",
         0},
    };
    // The conf and VERSION files are rewritten for each case, so no case depends on an earlier
    // one.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.conf) + c.version);
        appliance::WriteFile("/r/etc.defaults/corvinfo.conf", c.conf);
        appliance::WriteFile("/r/etc.defaults/VERSION", c.version);
        SYSVERINFO sys{};
        int error = 0;
        EXPECT_EQ(UPDTGetSysVerInfo("/r", &sys, &error), c.error != 0 ? -1 : 0);
        EXPECT_EQ(error, c.error);
        if (c.logged != nullptr) {
            EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.logged;
        } else {
            // For the empty minor version, 600 is 6 * 100 + 0; for the empty build phase, 602 is
            // unchanged because the phase is not part of the combined number.
            EXPECT_EQ(sys.version, c.combined);
            EXPECT_EQ(sys.buildNumber, 8000);
            EXPECT_STREQ(sys.szUnique, c.unique);
        }
    }
    int error = 0;
    // Null path and record make the call return -1 without touching the error code, which stays 0.
    EXPECT_EQ(UPDTGetSysVerInfo(nullptr, nullptr, &error), -1);
    EXPECT_EQ(error, 0);
}

// Every way the patch VERSION can fail gives 7, except a missing model identifier, which gives 9.
TEST_F(VersionRules, PatchVersionMustBeAReadableNonEmptyFile)
{
    struct Case {
        const char *name;
        int error;
    } cases[] = {{"directory", 7}, {"empty", 7}, {"mode 0200", 7}, {"no unique", 9},
                 {"no build number", 7}, {"bad record", 7}};
    for (const auto &c : cases) {
        appliance::Remove("/tmp/p");
        const std::string name = c.name;
        if (name == "directory") {
            appliance::MakeDir("/tmp/p/VERSION");
        } else if (name == "empty") {
            appliance::WriteFile("/tmp/p/VERSION", "");
        } else if (name == "mode 0200") {
            appliance::WriteFile("/tmp/p/VERSION", PatchVersion("2"), 0200);
        } else if (name == "no unique") {
            // Drops the first line, which PatchVersion always writes as the unique key.
            appliance::WriteFile("/tmp/p/VERSION", PatchVersion("2").substr(PatchVersion("2").find('\n') + 1));
        } else if (name == "no build number") {
            appliance::WriteFile("/tmp/p/VERSION", "unique=x\nmajorversion=6\nminorversion=2\nbuildphase=0\n");
        } else {
            // A build number of 0 is read but refused as a bad record. The log then shows the
            // build, major and minor as 0, 6, 2.
            appliance::WriteFile("/tmp/p/VERSION", PatchVersion("2", "0"));
        }
        PATCHVERINFO patch{};
        int error = 0;
        EXPECT_EQ(UPDTGetPatchVerInfo("/tmp/p", &patch, &error), -1) << name;
        EXPECT_EQ(error, c.error) << name;
    }
    EXPECT_TRUE(appliance::SyslogHas("the file [/tmp/p/VERSION]"));
    EXPECT_TRUE(appliance::SyslogHas("Fail to read new build number"));
    EXPECT_TRUE(appliance::SyslogHas("bad buildnumber or version of patch in [/tmp/p/VERSION]: 0, 6, 2"));
}

// Each case blanks one key's quoted value while keeping the key. The reader must treat the empty
// value exactly as a missing one.
TEST_F(VersionRules, EmptyPatchValuesCountAsMissing)
{
    struct Case {
        const char *key;
        int error;
        const char *logged; // null: nothing
    } cases[] = {
        {"unique", 9, nullptr},
        {"majorversion", 7, "Fail to read new major version"},
        {"minorversion", 7, "Fail to read new minor version"},
        {"buildphase", 7, "Fail to read new build phase"},
        {"buildnumber", 7, "Fail to read new build number"},
        {"extractsize", 7, "Fail to get patch size"},
        {"packageextractsize", 7, "Fail to get package size"},
        {"indexdbextractsize", 7, "Fail to get indexdb size"},
        {"corvhdpackimgextractsize", 7, "Fail to get corvhdpack size"},
    };
    for (const auto &c : cases) {
        std::string text = PatchVersion("2");
        const std::string key = std::string(c.key) + "=\"";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << c.key;
        // Erases the characters between the opening and closing quote. For example,
        // buildnumber="9000" becomes buildnumber="".
        text.erase(at + key.size(), text.find('"', at + key.size()) - at - key.size());
        appliance::WriteFile("/tmp/p/VERSION", text);
        PATCHVERINFO patch{};
        int error = 0;
        EXPECT_EQ(UPDTGetPatchVerInfo("/tmp/p", &patch, &error), -1) << c.key;
        EXPECT_EQ(error, c.error) << c.key;
        if (c.logged != nullptr) {
            EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.key;
        }
    }
    // The product version may be empty.
    appliance::WriteFile("/tmp/p/VERSION", PatchVersion("2") + "productversion=\"\"\n");
    PATCHVERINFO patch{};
    int error = 0;
    EXPECT_EQ(UPDTGetPatchVerInfo("/tmp/p", &patch, &error), 0);
}

// Components are compared one by one. Numbers compare by value, so 2 is below 10. When all shared
// components are equal, the string with more of them is greater, so "1.2" is below "1.2.0". Text
// after a number in the same component is ignored ("1.2beta" equals "1.2"). An empty trailing
// component equals 0. A non-numeric component ranks below a number, and among words alpha is below
// beta and beta is below rc.
TEST_F(VersionRules, VersionStringsCompareByComponent)
{
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"1.2", "1.2.0", -1},   {"1.2beta", "1.2", 0},  {"1.0.rc", "1.0.1", -1}, {"1.0.rc", "1.0.beta", 1},
        {"1.0.ALPHA", "1.0.beta", -1}, {"2.0", "10.0", -1}, {"1.3", "1.2.9", 1}, {"1.2.", "1.2.0", 0},
        {"1.2.", "1.2.0.1", -1}, {"", "1", -1},  {"1", "", 1}, {"", "", 0}, {"1.2.0", "1.2", 1},
        {"1.2.3", "1.2.3", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
    // A null string makes the comparison report equality.
    EXPECT_EQ(UPDTCompareVersionString(nullptr, "1"), 0);
    // Only the first 31 characters count.
    const std::string longA = std::string(30, '1') + ".2";
    const std::string longB = std::string(30, '1') + ".3";
    // Both strings are 32 characters long and differ only at the 32nd, which lies past the 31 that
    // are compared, so they count as equal.
    EXPECT_EQ(UPDTCompareVersionString(longA.c_str(), longB.c_str()), 0);
}

// A board without RAID whose system partition is /dev/sda1.
void LayOutDisk(uint64_t sysSectors, uint64_t dataStart)
{
    // A model with no RAID entry in its conf, so the checks look at the plain partitions sda1 and
    // sda3 rather than /dev/md0.
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "unique=\"corv_armada_ds1\"\n");
    appliance::InstallDeviceTools();
    appliance::MakeDir("/sim/blk"); // where the partition table is kept
    // The system partition starts at sector 2048 and spans sysSectors sectors, so its last sector
    // is 2048 + sysSectors - 1.
    appliance::AddDiskPartition({"sda", 1, 2048, 2048 + sysSectors - 1, sysSectors, "83", "Linux"});
    // The data partition's start is what decides whether the system partition counts as enlarged;
    // its 1000-sector length does not matter.
    appliance::AddDiskPartition({"sda", 3, dataStart, dataStart + 999, 1000, "fd", "Linux raid autodetect"});
}

using PartitionSpace = appliance::ApplianceTest;

TEST_F(PartitionSpace, OlderSystemPartitionCountsAsEnlargedOnlyAboveTheDataStart)
{
    LayOutDisk(273042, 1333332);
    // With the data partition starting at 1333332, a requested size of 273042 or 530082 counts as
    // resizable, but 273043 does not.
    EXPECT_EQ(UPDTIsSysPartitionResizable(273042), 1);
    EXPECT_EQ(UPDTIsSysPartitionResizable(530082), 1);
    EXPECT_EQ(UPDTIsSysPartitionResizable(273043), 0);
    // The room needed is the request plus 10240. The log shows both values, so a request of 361431
    // - 10240 + 1 prints 361431 < 361432.
    EXPECT_EQ(UPDTCheckSysPartitionSpace(361431 - 10240), 1);
    EXPECT_EQ(UPDTCheckSysPartitionSpace(361431 - 10240 + 1), 0);
    EXPECT_TRUE(appliance::SyslogHas("System Partition is not sufficient. (361431 < 361432)"));
}

TEST_F(PartitionSpace, SystemPartitionBelowTheDataStartKeepsItsSize)
{
    // One sector lower than in the previous test, the data start no longer lets the partition
    // count as enlarged. The available room then drops to 136521, checked with the same 10240
    // margin.
    LayOutDisk(273042, 1333331);
    EXPECT_EQ(UPDTIsSysPartitionResizable(273042), 0);
    EXPECT_TRUE(appliance::SyslogHas("System Partition is not resizeable. (1333331)"));
    EXPECT_EQ(UPDTCheckSysPartitionSpace(136521 - 10240), 1);
    EXPECT_EQ(UPDTCheckSysPartitionSpace(136521 - 10240 + 1), 0);
    EXPECT_TRUE(appliance::SyslogHas("System Partition is not sufficient. (136521 < 136522)"));
}

TEST_F(PartitionSpace, MissingPartitionsGiveNoRoom)
{
    // No partition table is laid out, so both partition lookups fail and the answer is 0, meaning
    // no room, rather than an error.
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "unique=\"x\"\n");
    appliance::InstallDeviceTools();
    EXPECT_EQ(UPDTIsSysPartitionResizable(273042), 0);
    EXPECT_TRUE(appliance::SyslogHas("RCPartitionConfigs(/dev/sda3) failed"));
    EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
    EXPECT_TRUE(appliance::SyslogHas("RCPartitionConfigs(/dev/sda1) failed"));
}

TEST_F(PartitionSpace, RaidSystemPartitionSizeComesFromTheDevice)
{
    appliance::LayOutSimulatedAppliance();
    // Beyond 32 bits, so that every target prints the sizes alike.
    appliance::WriteFile("/sim/blk/md0.size", std::to_string(5000000000ULL * 1024) + "\n");
    EXPECT_EQ(UPDTCheckSysPartitionSpace(5000000000LL - 10240), 1);
    EXPECT_EQ(UPDTCheckSysPartitionSpace(5000000000LL - 10240 + 1), 0);
    EXPECT_TRUE(appliance::SyslogHas("System Partition is not sufficient. (5000000000 < 5000000001)"));
    // The largest request must still be refused; adding the 10240 margin must not overflow into an
    // "enough" result.
    EXPECT_EQ(UPDTCheckSysPartitionSpace(INT64_MAX), 0); // no wrap-around to "enough"

    appliance::Remove("/sim/blk/md0.size");
    appliance::Remove("/dev/md0");
    // A directory at the device path can be opened, but the size query on it fails. The following
    // Remove then makes the open itself fail.
    appliance::MakeDir("/dev/md0"); // opens, but answers no size
    EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to ioctl get size [BLKGETSIZE64]"));
    appliance::Remove("/dev/md0");
    EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to open [/dev/md0]"));
}

// The checks of a full update against the running system "/" and a patch in
// "/tmp/patch", on the simulated RAID appliance.
class PackageChecks : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutSimulatedAppliance();
        // Gives the RAID system partition 4 GiB, enough room for the patch sizes written by
        // Versions.
        appliance::WriteFile("/sim/blk/md0.size", std::to_string(uint64_t{4} << 30) + "\n");
        // CheckPackageSize finds the patch's VERSION through this global setting.
        snprintf(gszPatchDir, sizeof gszPatchDir, "%s", "/tmp/patch");
    }

    // The patch's model identifier defaults to upper case while the installed one is lower case.
    // These tests pass only because the model comparison ignores case.
    static void Versions(int sysBuild, const std::string &patchUnique = "CORV_ARMADA_DS1")
    {
        appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                                                      "buildnumber=\"" + std::to_string(sysBuild) + "\"\n");
        appliance::WriteFile("/tmp/patch/VERSION",
                             "unique=\"" + patchUnique +
                                 "\"\nmajorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\n"
                                 "buildnumber=\"9000\"\nextractsize=\"1000\"\npackageextractsize=\"1000\"\n"
                                 "indexdbextractsize=\"1\"\ncorvhdpackimgextractsize=\"1\"\n");
    }

    // A tmpfs of the given size in KB mounted read-write at the path.
    static void MountVolume(const std::string &path, int kb)
    {
        appliance::MakeDir(path);
        auto result =
            appliance::RunCommand("mount -t tmpfs -o size=" + std::to_string(kb) + "k none '" + path + "'");
        ASSERT_EQ(result.status, 0) << result.output;
    }

    static bool RootMounted()
    {
        return appliance::ReadFile("/proc/mounts").find(" /tmpRoot ") != std::string::npos;
    }

    PATCHVERINFO patch_{};
};

TEST_F(PackageChecks, VolumeRoomForTwiceThePackagesOnOlderBuilds)
{
    Versions(7277);
    // The package needs twice its 1000 KB on a volume for builds up to 7277. A 2000 KB tmpfs is
    // not enough and fails with 16; the 2004 KB volume added next passes.
    MountVolume("/volume1", 2000); // 2000 KB: not more than 2 x 1000
    EXPECT_EQ(CheckPackageSize(1, &patch_), 16);
    EXPECT_EQ(MessageFile(), "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
                             "least 2.00 MB available.\"\n");
    EXPECT_TRUE(appliance::SyslogHas("[CheckPackageSize] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(appliance::SyslogHas("CheckPackageSize, err=-1"));
    EXPECT_FALSE(RootMounted());

    MountVolume("/volume2", 2004);
    EXPECT_EQ(CheckPackageSize(1, &patch_), 0);
    EXPECT_TRUE(appliance::SyslogHas("CheckPackageSize, err=0"));
    // A passing check also fills the caller's patch record from the patch's VERSION.
    EXPECT_EQ(patch_.buildNumber, 9000);
    EXPECT_FALSE(RootMounted());
}

TEST_F(PackageChecks, NoVolumeRuleWithOnlyUsbVolumesOrOnNewerBuilds)
{
    Versions(7277);
    // When only USB volumes exist, the volume rule is skipped. It applies again once an internal
    // volume is mounted, and from build 7278 on it no longer applies at all.
    MountVolume("/volumeUSB1/usbshare", 100);
    EXPECT_EQ(CheckPackageSize(1, &patch_), 0);
    MountVolume("/volume1", 100);
    EXPECT_EQ(CheckPackageSize(1, &patch_), 16);
    Versions(7278);
    EXPECT_EQ(CheckPackageSize(1, &patch_), 0);
}

// Each step sets up one failing rule, so the return value shows which rule is checked first: model
// 12, missing model 8, build 10, intermediate release 20, system partition space 16, and missing
// patch VERSION 7.
TEST_F(PackageChecks, FirstFailingRuleDecides)
{
    Versions(8000, "corv_other_model");
    EXPECT_EQ(CheckPackageSize(0, &patch_), 12);
    EXPECT_TRUE(appliance::SyslogHas("Org Unique = [corv_armada_ds1], New Unique=[corv_other_model]"));

    // An empty installed model is read and differs; an absent one is none.
    Versions(8000);
    // An empty installed model is still read and compared, so it gives a model mismatch (12)
    // rather than the missing-model error 8.
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "supportraid=\"yes\"\nunique=\"\"\n");
    EXPECT_EQ(CheckPackageSize(0, &patch_), 12);
    EXPECT_TRUE(appliance::SyslogHas("Org Unique = [], New Unique=[CORV_ARMADA_DS1]"));
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "supportraid=\"yes\"\n");
    EXPECT_EQ(CheckPackageSize(0, &patch_), 8);
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "supportraid=\"yes\"\nunique=\"corv_armada_ds1\"\n");

    Versions(9000);
    EXPECT_EQ(CheckPackageSize(0, &patch_), 10);
    Versions(7000);
    EXPECT_EQ(CheckPackageSize(0, &patch_), 20);

    Versions(8000);
    appliance::WriteFile("/sim/blk/md0.size", "1048576\n"); // 1 MB
    EXPECT_EQ(CheckPackageSize(0, &patch_), 16);
    EXPECT_EQ(MessageFile(), "extramsg=\"System volume is insufficient to extract upgrade patch, please backup "
                             "all files and restore to factory default.\"\n");

    appliance::Remove("/tmp/patch/VERSION");
    EXPECT_EQ(CheckPackageSize(1, &patch_), 7);
    EXPECT_FALSE(RootMounted());
}

TEST_F(PackageChecks, NetworkInstallAlsoChecksTheSystemOnTheDisk)
{
    // With network install set, the system on /dev/md0 is mounted at /tmpRoot and checked as well.
    // Its 7.1-9500 is newer than the patch's 9000, so the check returns 10, and /tmpRoot is
    // unmounted again afterwards.
    Versions(8000);
    appliance::WriteFile("/sim/blk/md0/etc.defaults/corvinfo.conf", "unique=\"corv_armada_ds1\"\n");
    appliance::WriteFile("/sim/blk/md0/etc.defaults/VERSION",
                         "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"9500\"\n");
    EXPECT_EQ(CheckPackageSize(1, &patch_), 10);
    EXPECT_FALSE(RootMounted());
    // The disk's system with an empty model is still a system; without one
    // the disk holds none, and any patch passes.
    appliance::WriteFile("/sim/blk/md0/etc.defaults/corvinfo.conf", "unique=\"\"\n");
    EXPECT_EQ(CheckPackageSize(1, &patch_), 10);
    appliance::WriteFile("/sim/blk/md0/etc.defaults/corvinfo.conf", "os_name=\"ZNM\"\n");
    // A disk conf without a unique key leaves no system to compare with, so any patch passes.
    EXPECT_EQ(CheckPackageSize(1, &patch_), 0);
    EXPECT_FALSE(RootMounted());
    appliance::InstallTool("/bin/mount", "#!/bin/sh\nexit 32\n");
    // A mount tool that always fails makes the network-install check stop with 5.
    EXPECT_EQ(CheckPackageSize(1, &patch_), 5);
    EXPECT_TRUE(appliance::SyslogHas("fail to mount root partition at /tmpRoot"));
}

TEST_F(PackageChecks, SmallUpdateComparesOnlyTheModel)
{
    // The installed build 9500 is newer than the patch's 9000, yet a small update passes, because
    // only the models are compared, without regard to case.
    Versions(9500, "Corv_Armada_DS1"); // no build rule for a small update
    EXPECT_EQ(UPDTCheckSmallUpdateUnique(), 0);
    Versions(9500, "corv_other");
    EXPECT_EQ(UPDTCheckSmallUpdateUnique(), 12);
    appliance::Remove("/tmp/patch/VERSION");
    // A missing patch VERSION is reported as a model mismatch (12), not as a read error.
    EXPECT_EQ(UPDTCheckSmallUpdateUnique(), 12);
    EXPECT_TRUE(appliance::SyslogHas("the file [/tmp/patch/VERSION] is not exist"));
    EXPECT_TRUE(appliance::SyslogHas("fail to analyze smallupdate Unique"));
}

using RootPartition = appliance::ApplianceTest;

TEST_F(RootPartition, MountsOnceAndQuotesTheDevice)
{
    appliance::LayOutSimulatedAppliance();
    // A second mount of the same device is accepted as a no-op and logged as already mounted.
    EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
    EXPECT_NE(appliance::ReadFile("/proc/mounts").find("/dev/md0 /tmpRoot "), std::string::npos);
    EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
    EXPECT_TRUE(appliance::SyslogHas("already mounted. dev=/dev/md0, path=/tmpRoot"));
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 0);

    // The device path contains shell syntax. The mount must fail without running the embedded
    // command, which the absence of /tmp/pwned shows.
    EXPECT_NE(UPDTMountRootPartition("/dev/md0 /tmp; touch /tmp/pwned"), 0);
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
    EXPECT_TRUE(appliance::SyslogHas("mount root partition failed. devPath=/dev/md0 /tmp; touch /tmp/pwned"));

    appliance::Remove("/tmpRoot");
    // A regular file at the mount point makes creating the directory fail, and the mount reports
    // an error.
    appliance::WriteFile("/tmpRoot", "not a directory");
    EXPECT_NE(UPDTMountRootPartition("/dev/md0"), 0);
    EXPECT_TRUE(appliance::SyslogHas("fail to make directory :/tmpRoot"));
}

} // namespace
