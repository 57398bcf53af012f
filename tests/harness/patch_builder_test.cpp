/*
 * Tests BuildPatch and MakersCheck by building patches in one shared directory and reading them
 * back the way the appliance does. It uses the strict and lax checksum checkers, the same VERSION
 * key reader, and shell tools (cksum, grep, xz, tar) run inside the patch directory. The fixture
 * helpers all read from kPatch, so a test that builds more than once removes the directory before
 * each rebuild. The last two tests check the maker's check: against a patch that gains refused
 * members one by one, and against unpacked copies of an archived patch.
 */
#include "appliance.h"
#include "corelib.h"
#include "patch_builder.h"
#include "simulated_appliance.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

// Every fixture helper reads from this path, and BuildPatch and Remove are given it too, so each
// rebuild within a test starts from an empty directory.
const std::string kPatch = "/volume1/patch";

using appliance::BuildPatch;
using appliance::PatchOptions;

class PatchBuilder : public appliance::ApplianceTest {
protected:
    // Splits checksum.corv into lines without their newlines; an empty file gives an empty vector.
    static std::vector<std::string> ChecksumLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(appliance::ReadFile(kPatch + "/checksum.corv"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Reads VERSION with the same call the updater uses; any non-positive return maps to
    // "<absent>", so a missing key is told apart from the values the tests expect.
    static std::string Key(const std::string &key)
    {
        char value[129] = "";
        int rc = WLIBCFileGetKeyValue((kPatch + "/VERSION").c_str(), key.c_str(), value, sizeof value, 0);
        return rc > 0 ? value : "<absent>";
    }

    // The cd prefix lets names taken from checksum.corv or archive listings be used as they are,
    // relative to the patch.
    static appliance::CommandResult Run(const std::string &command)
    {
        return appliance::RunCommand("cd " + kPatch + " && " + command);
    }
};

TEST_F(PatchBuilder, ChecksumFileMatchesEveryFileAsTheCheckerReadsIt)
{
    struct Case {
        bool trailer;
        int strict;
        int lax;
    };
    // With the trailer, both checkers return 0. Without it, the strict call (second argument 1)
    // returns 0x3800 while the lax call still returns 0.
    for (const Case c : {Case{true, 0, 0}, Case{false, 0x3800, 0}}) {
        SCOPED_TRACE(c.trailer);
        appliance::Remove(kPatch);
        PatchOptions options;
        options.trailer = c.trailer;
        options.ubootScript = "exit 0\n";
        auto patch = BuildPatch(kPatch, options);
        EXPECT_EQ(CksumCheckDirEx(kPatch.c_str(), 1), c.strict);
        EXPECT_EQ(CksumCheckDir(kPatch.c_str()), c.lax);

        // One data line per regular file, its first three fields the tool's
        // own line for the name relative to the patch.
        std::set<std::string> listed;
        for (const auto &line : ChecksumLines()) {
            // A '#' line is the trailer of sums, which may appear only when the trailer was asked
            // for.
            if (line[0] == '#') {
                EXPECT_TRUE(c.trailer);
                continue;
            }
            std::istringstream words(line);
            std::string crc, size, name;
            // The first three fields must equal cksum -o 3's own line for the same relative name,
            // newline included.
            words >> crc >> size >> name;
            listed.insert(name);
            auto tool = Run("/usr/bin/cksum -o 3 " + name);
            EXPECT_EQ(tool.output, crc + " " + size + " " + name + "\n");
        }
        std::set<std::string> files;
        // patch.files includes checksum.corv itself, which holds no line for itself, so it is
        // dropped before the sets are compared.
        for (const auto &[name, size] : patch.files) {
            if (name != "checksum.corv") {
                files.insert(name);
            }
        }
        EXPECT_EQ(listed, files);
        // Both names must be among the summed files, so the comparison also covers a nested path
        // and the optional script.
        EXPECT_EQ(files.count("sas_fw_upgrade_tool/sas_fw.bin"), 1u);
        EXPECT_EQ(files.count("uboot_do_upd.sh"), 1u);
    }
}

// The boot-image install gathers each image's line by its boot-partition
// name; the ramdisk's file is "rd.bin" but that name is "rd.gz".
TEST_F(PatchBuilder, EachBootImageLineIsFoundByItsPartitionName)
{
    BuildPatch(kPatch);
    for (const auto &[part, file] : std::vector<std::pair<std::string, std::string>>{
             {"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}}) {
        // grep -i matches case-insensitively anywhere in a line. The single line found for "rd.gz"
        // must name "rd.bin" as its third field, and any second match fails the newline count.
        auto found = Run("/bin/grep -i " + part + " checksum.corv");
        ASSERT_EQ(found.status, 0) << part;
        std::istringstream words(found.output);
        std::string crc, size, name;
        words >> crc >> size >> name;
        EXPECT_EQ(name, file);
        EXPECT_EQ(std::count(found.output.begin(), found.output.end(), '\n'), 1) << found.output;
    }

    appliance::Remove(kPatch);
    // Without the alias, no line mentions rd.gz, yet the strict check still returns 0, so the
    // checker itself does not need the alias.
    BuildPatch(kPatch, {.extraArgs = {"--no-boot-alias"}});
    EXPECT_NE(Run("/bin/grep -i rd.gz checksum.corv").status, 0);
    EXPECT_EQ(CksumCheckDirEx(kPatch.c_str(), 1), 0);
}

TEST_F(PatchBuilder, RootArchiveUnpacksWithXzToATarOfTheRequestedSize)
{
    struct Case {
        uint64_t requested;
        uint64_t expected;
    };
    // A request of 0 gives the tool's 44544-byte default; other sizes must come back exactly.
    for (const Case c : {Case{0, 44544}, Case{1 << 20, 1 << 20}, Case{3584, 3584}}) {
        SCOPED_TRACE(c.requested);
        appliance::Remove(kPatch);
        auto patch = BuildPatch(kPatch, {.rootArchiveBytes = c.requested});
        EXPECT_EQ(patch.rootArchiveBytes, c.expected);
        auto size = Run("/usr/bin/xz -cd hda1.tgz | wc -c");
        EXPECT_EQ(size.output, std::to_string(c.expected) + "\n");
        auto list = Run("/usr/bin/xz -cd hda1.tgz | /bin/tar -tf -");
        ASSERT_EQ(list.status, 0) << list.output;
        EXPECT_EQ(list.output, "etc/motd\nusr/bin/corvhello\nusr/lib/corv/rootfs.img\n");
        // extractsize is the tar size in KiB rounded up: 44544 gives 44, 1<<20 gives 1024, 3584
        // gives 4.
        EXPECT_EQ(Key("extractsize"), std::to_string((c.expected + 1023) / 1024));
    }
    // The other two archives are only required to unpack as an xz-compressed tar.
    for (const char *archive : {"indexdb.txz", "corvhdpack_img.txz"}) {
        EXPECT_EQ(Run(std::string("/usr/bin/xz -cd ") + archive + " | /bin/tar -tf - >/dev/null").status, 0);
    }

    // 1000 is not a multiple of 512, so the build is expected to throw.
    EXPECT_THROW(BuildPatch(kPatch, {.rootArchiveBytes = 1000}), std::runtime_error);
}

TEST_F(PatchBuilder, VersionKeysReadBackAsTheUpdaterReadsThem)
{
    auto patch = BuildPatch(kPatch);
    // These are the tool's defaults given in PatchOptions; both the file and BuiltPatch::version
    // must carry them.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"unique", "corv_armada_ds1"}, {"majorversion", "7"},   {"minorversion", "1"},
        {"buildphase", "0"},           {"productversion", "7.1"}, {"buildnumber", "7500"},
    };
    for (const auto &[key, value] : defaults) {
        EXPECT_EQ(Key(key), value) << key;
        EXPECT_EQ(patch.version.at(key), value) << key;
    }
    // packageextractsize is the two package files' total in KiB rounded up; for example, 1500 +
    // 600 = 2100 bytes gives 3.
    uint64_t packages = patch.files.at("packages/INFO") + patch.files.at("packages/CorvDemoPkg-1.0.0-0001.spk");
    EXPECT_EQ(Key("packageextractsize"), std::to_string((packages + 1023) / 1024));
    EXPECT_NE(Key("indexdbextractsize"), "<absent>");
    EXPECT_NE(Key("corvhdpackimgextractsize"), "<absent>");

    // Older, of another model, with a key missing.
    appliance::Remove(kPatch);
    // Overrides replace defaults, and omitKeys drops keys outright rather than writing them empty.
    BuildPatch(kPatch, {.version = {{"buildnumber", "7000"}, {"unique", "corv_other"}, {"extractsize", "0"}},
                        .omitKeys = {"minorversion", "productversion"}});
    EXPECT_EQ(Key("buildnumber"), "7000");
    EXPECT_EQ(Key("unique"), "corv_other");
    EXPECT_EQ(Key("extractsize"), "0");
    EXPECT_EQ(Key("minorversion"), "<absent>");
    EXPECT_EQ(Key("productversion"), "<absent>");
    // A key neither overridden nor omitted keeps its default.
    EXPECT_EQ(Key("majorversion"), "7");
}

TEST_F(PatchBuilder, ImagesDifferFromTheFlashUnlessCopiedFromIt)
{
    // Lays out the simulated flash before it is read; DefaultFlash's partitions 0 to 3 hold the
    // four images in the order paired below.
    appliance::LayOutSimulatedAppliance();
    const auto flash = appliance::DefaultFlash();
    const std::vector<std::pair<std::string, size_t>> images = {
        {"RedBoot.msys", 0}, {"zImage", 1}, {"rd.bin", 2}, {"vendor", 3}};

    // Only zImage is sized; the other generated images take their defaults and must still differ
    // from the flash.
    BuildPatch(kPatch, {.imageSizes = {{"zImage", 0x1A0000}}});
    for (const auto &[file, partition] : images) {
        EXPECT_NE(appliance::ReadFile(kPatch + "/" + file), flash.partitions[partition].content) << file;
    }
    // 0x1A0000 is 1703936 bytes, the size requested above.
    EXPECT_EQ(appliance::ReadFile(kPatch + "/zImage").size(), 0x1A0000u);

    appliance::Remove(kPatch);
    BuildPatch(kPatch, {.imagesFromFlash = {"all"}});
    for (const auto &[file, partition] : images) {
        EXPECT_EQ(appliance::ReadFile(kPatch + "/" + file), flash.partitions[partition].content) << file;
    }
    // Images copied from the flash still get matching sums in checksum.corv.
    EXPECT_EQ(CksumCheckDirEx(kPatch.c_str(), 1), 0);
}

TEST_F(PatchBuilder, OptionalFilesAreAddedAndEntriesLeftOut)
{
    // The quote and the $1 show that script bodies are written verbatim, with no shell expansion.
    const std::string script = "#!/bin/sh\necho \"it's $1\" > /tmp/ran\n";
    auto patch = BuildPatch(kPatch, {.omit = {"hda1.tgz", "vendor", "sas_fw_upgrade_tool"},
                                     .noFlashUpdate = true,
                                     .ubootScript = script,
                                     .manutil = script});
    EXPECT_EQ(appliance::ReadFile(kPatch + "/noflashupdate"), "");
    EXPECT_EQ(appliance::ReadFile(kPatch + "/uboot_do_upd.sh"), script);
    EXPECT_EQ(appliance::ReadFile(kPatch + "/updater_manutil"), script);
    struct stat st;
    ASSERT_EQ(stat((kPatch + "/updater_manutil").c_str(), &st), 0);
    // updater_manutil must be written with the owner's execute bit.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    for (const char *gone : {"hda1.tgz", "vendor", "sas_fw_upgrade_tool"}) {
        EXPECT_FALSE(appliance::Exists(kPatch + "/" + gone)) << gone;
    }
    // With hda1.tgz left out, no tar size is reported and extractsize becomes "0".
    EXPECT_EQ(patch.rootArchiveBytes, 0u);
    EXPECT_EQ(Key("extractsize"), "0");
    EXPECT_EQ(CksumCheckDirEx(kPatch.c_str(), 1), 0);
}

TEST_F(PatchBuilder, TextsAndDiskDatabasesOfThePreUpgradeCheck)
{
    // "enu" with no body takes the tool's English texts; "other_v7" has no body, so it gets only a
    // .version file.
    auto patch = BuildPatch(kPatch, {.strings = {{"enu", std::nullopt}, {"fre", "key=\"valeur %s\"\n"}},
                                     .diskDatabases = {{"qx200_host_v7", "20", "{\"a\": 1}"}, {"other_v7", "x"}}});
    char value[512] = "";
    for (const char *key : {"not_enough_version", "must_read_description_short", "fwupgrade_upgrade_znm_warning"}) {
        // Each of these keys must be found in the tool's English texts with a return above 1.
        EXPECT_GT(WLIBCFileGetKeyValue((kPatch + "/texts/enu/strings").c_str(), key, value, sizeof value, 0), 1)
            << key;
    }
    EXPECT_EQ(appliance::ReadFile(kPatch + "/texts/fre/strings"), "key=\"valeur %s\"\n");

    EXPECT_EQ(CksumCheckDirEx(kPatch.c_str(), 1), 0);
    auto list = Run("/bin/tar -tf DiskCompatibilityDB.tar");
    ASSERT_EQ(list.status, 0) << list.output;
    // Each database gives its .version member, then its .db member only when it has a body, in the
    // order given.
    EXPECT_EQ(list.output, "disk-compatibility/qx200_host_v7.version\ndisk-compatibility/qx200_host_v7.db\n"
                           "disk-compatibility/other_v7.version\n");
    ASSERT_EQ(Run("/bin/tar -xf DiskCompatibilityDB.tar").status, 0);
    // The .version file gains a newline; the .db body is written byte for byte.
    EXPECT_EQ(appliance::ReadFile(kPatch + "/disk-compatibility/qx200_host_v7.version"), "20\n");
    EXPECT_EQ(appliance::ReadFile(kPatch + "/disk-compatibility/qx200_host_v7.db"), "{\"a\": 1}");
    EXPECT_EQ(patch.files.count("DiskCompatibilityDB.tar"), 1u);

    appliance::Remove(kPatch);
    // With no strings and no databases, neither texts nor the archive is written.
    BuildPatch(kPatch);
    EXPECT_FALSE(appliance::Exists(kPatch + "/texts"));
    EXPECT_FALSE(appliance::Exists(kPatch + "/DiskCompatibilityDB.tar"));
}

// Members of every kind, as a hostile patch could carry them; tar as root
// makes each as the archive says.
TEST_F(PatchBuilder, DiskArchiveMembersOfAnyKind)
{
    using Member = PatchOptions::ArchiveMember;
    // One member reuses the patch's own "VERSION" name with uid 65534 for owner and group. The
    // rest are left at the defaults, mode 0644 and root's ids.
    BuildPatch(kPatch, {.diskArchiveMembers = {
                            {.name = "VERSION", .content = "x=1\n", .mode = 0600, .uid = 65534},
                            {.kind = Member::Kind::Big, .name = "d/big", .size = 10000},
                            {.kind = Member::Kind::Link, .name = "d/link", .content = "/tmp/secret"},
                            {.kind = Member::Kind::Dir, .name = "d/dir"},
                            {.kind = Member::Kind::Fifo, .name = "d/fifo"},
                            {.kind = Member::Kind::CharDevice, .name = "d/null", .major = 1, .minor = 3},
                        }});
    // awk keeps the mode, the owner/group and the last field; for a link, tar prints "name ->
    // target", so the last field is the target.
    auto list = Run("/bin/tar --numeric-owner -tvf DiskCompatibilityDB.tar | awk '{print $1, $2, $NF}'");
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output, "-rw------- 65534/65534 VERSION\n"
                           "-rw-r--r-- 0/0 d/big\n"
                           "lrwxrwxrwx 0/0 /tmp/secret\n"
                           "drwxr-xr-x 0/0 d/dir\n"
                           "prw-r--r-- 0/0 d/fifo\n"
                           "crw-r--r-- 0/0 d/null\n");
    // mkdir fails if /tmp/x already exists, which stops the test before any extraction. Root's tar
    // keeps the owner, the size and the device numbers.
    ASSERT_EQ(Run("mkdir /tmp/x && /bin/tar -xf DiskCompatibilityDB.tar -C /tmp/x").status, 0);
    struct stat st{};
    ASSERT_EQ(lstat("/tmp/x/VERSION", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ASSERT_EQ(lstat("/tmp/x/d/big", &st), 0);
    EXPECT_EQ(st.st_size, 10000);
    ASSERT_EQ(lstat("/tmp/x/d/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

} // namespace

// ---- The maker's check of an unpacked patch ----

// The check docs/architecture.md gives a patch maker ("What a patch must
// be"), run in the patch directory: it prints every member the update
// refuses, and nothing for a patch the update takes.
using appliance::MakersCheck;

TEST_F(PatchBuilder, TheMakersCheckListsTheMembersAPatchMustNotHold)
{
    // manutil is set so that updater_manutil exists for the member that clears its execute bit.
    BuildPatch(kPatch, {.manutil = "#!/bin/sh\nexit 0\n"});
    EXPECT_EQ(MakersCheck(kPatch), std::set<std::string>{});

    struct Member {
        const char *what;
        const char *make; // shell lines run in the patch directory
        const char *listed; // empty: the member is taken
    };
    // "./deep" plus d2 through d33 makes 33 directory levels; the entry listed is the 33rd
    // directory, not the file inside it.
    const std::string deep = [] {
        std::string path = "./deep";
        for (int level = 2; level <= 33; ++level) {
            path += "/d" + std::to_string(level);
        }
        return path;
    }();
    const std::string makeDeep = "mkdir -p " + deep + " && echo x > " + deep + "/file";
    // Rows build on earlier ones: "other" exists before the link to it, and "climbing" before
    // "via". An empty listed string adds nothing, and nullptr stands for the deep path.
    const Member members[] = {
        {"root's group may write", "chmod 0664 packages/INFO && chmod 0775 packages", ""},
        {"a versioned library name", "ln -s sas_fw.bin sas_fw_upgrade_tool/sas_fw.bin.1", ""},
        {"a link to a directory beside it", "mkdir INFO.d && ln -s INFO.d INFO.latest", ""},
        {"a link another account owns", "ln -s VERSION VERSION.link && chown -h 65534:65534 VERSION.link", ""},
        {"a link in a staged tree that climbs within it",
         "mkdir sas_fw_upgrade_tool/lib && ln -s ../sas_fw.bin sas_fw_upgrade_tool/lib/sas_fw.bin", ""},
        {"a link at the top through a staged tree and back", "ln -s packages/../VERSION VERSION.again", ""},
        {"a link to the tree's top", "ln -s . packages/self", ""},
        {"32 directories deep", "mkdir -p ./deep/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/"
                                "d19/d20/d21/d22/d23/d24/d25/d26/d27/d28/d29/d30/d31/d32",
         ""},
        {"the flash backup's name as root's own directory", "mkdir b@ckup && touch b@ckup/mtd_zImage", ""},
        {"33 directories deep", makeDeep.c_str(), nullptr},
        {"another account's", "echo x > other && chown 65534:0 other", "./other"},
        {"a link to another account's file", "ln -s other other.link", "./other.link"},
        {"another group may write", "chown 0:65534 zImage && chmod 0664 zImage", "./zImage"},
        {"others may write", "chmod 0666 vendor", "./vendor"},
        {"an absolute link", "ln -s /etc/passwd absolute", "./absolute"},
        {"a link that climbs", "ln -s ../VERSION packages/climbing", "./packages/climbing"},
        {"a link to a link that climbs", "ln -s climbing packages/via", "./packages/via"},
        {"a link that climbs back in", "ln -s ../packages/INFO packages/back", "./packages/back"},
        {"a link out of the SAS tool's tree into packages",
         "ln -s ../packages/INFO sas_fw_upgrade_tool/INFO", "./sas_fw_upgrade_tool/INFO"},
        {"a link out of the patch at its top", "ln -s ../patch/VERSION outside", "./outside"},
        {"a link to nothing", "ln -s nothing dangling", "./dangling"},
        {"links that name each other", "ln -s loop.b loop.a && ln -s loop.a loop.b", "./loop.a ./loop.b"},
        {"a link to the patch directory itself", "ln -s . self", "./self"},
        {"a link to the patch directory by a longer way", "ln -s packages/.. top", "./top"},
        {"a link out of packages to its parent", "ln -s .. packages/parent", "./packages/parent"},
        {"a link into the flash backup", "ln -s b@ckup/mtd_zImage zImage.old", "./zImage.old"},
        {"a FIFO", "mkfifo fifo", "./fifo"},
        {"the maker's tool without its execute bit", "chmod 0644 updater_manutil", "./updater_manutil"},
        {"the boot loader's script as a link", "echo : > uboot.sh && ln -s uboot.sh uboot_do_upd.sh",
         "./uboot_do_upd.sh"},
    };
    // Each member is added to the patch as it stands: the check lists what
    // it must after each one.
    std::set<std::string> refused;
    // Members are never removed, so the expected set only grows, and each check must still list
    // every earlier refusal.
    for (const Member &m : members) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(Run(m.make).status, 0) << m.make;
        if (m.listed == nullptr) {
            refused.insert(deep);
        } else {
            std::istringstream names(m.listed);
            for (std::string name; names >> name;) {
                refused.insert(name);
            }
        }
        // The whole set is compared, so an extra line or a lost one fails this row.
        EXPECT_EQ(MakersCheck(kPatch), refused);
    }
    // The same tool as a link, and the flash backup's name as a file.
    ASSERT_EQ(Run("mv updater_manutil tool && chmod 0755 tool && ln -s tool updater_manutil && "
                  "rm -r b@ckup && touch b@ckup")
                  .status,
              0);
    refused.insert("./b@ckup");
    EXPECT_EQ(MakersCheck(kPatch), refused);
}

// A patch archived by a build account under umask 002 carries that
// account's ids: root's tar then makes every member the account's, which
// the check lists. Archived with root's ids, or unpacked without keeping
// the owners, the same tree is root's, writable by root's group at most.
TEST_F(PatchBuilder, ABuildAccountsArchivePassesTheMakersCheckWithRootsIdsOnly)
{
    BuildPatch(kPatch);
    // Ownership by 1000:1000 plus group write stands for a tree made by a build account under
    // umask 002.
    ASSERT_EQ(Run("chown -R 1000:1000 . && chmod -R g+w .").status, 0);
    struct Way {
        const char *archive;
        const char *unpack;
        bool passes;
    };
    // Only the first way keeps the account's ids on unpack; the second archives root's ids and the
    // third drops the owners on unpack.
    const Way ways[] = {
        {"tar -czf /tmp/patch.tgz -C /volume1/patch .", "tar -xzf /tmp/patch.tgz", false},
        {"tar --owner=0 --group=0 --numeric-owner -czf /tmp/patch.tgz -C /volume1/patch .", "tar -xzf /tmp/patch.tgz",
         true},
        {"tar -czf /tmp/patch.tgz -C /volume1/patch .", "tar --no-same-owner -xzf /tmp/patch.tgz", true},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(std::string(way.archive) + " | " + way.unpack);
        appliance::Remove("/volume1/unpacked");
        appliance::MakeDir("/volume1/unpacked");
        ASSERT_EQ(appliance::RunCommand(std::string(way.archive) + " && cd /volume1/unpacked && " + way.unpack).status,
                  0);
        const std::set<std::string> listed = MakersCheck("/volume1/unpacked");
        // Only emptiness is expected; the count and the first name are printed to help when it
        // fails.
        EXPECT_EQ(listed.empty(), way.passes) << listed.size() << " listed, e.g. " << (listed.empty() ? "" : *listed.begin());
    }
}
