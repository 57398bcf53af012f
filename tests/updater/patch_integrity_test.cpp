// What the patch check looked at is what the update writes and stages: an
// image or the root archive changed by a program the update starts after
// the check, an image that no line of "checksum.corv" describes, names in
// "/tmp" held by another account, a power cut; and the checks that run the
// checksum tool once with every name.
#include "cksum_line.h"
#include "corelib.h"
#include "shell_command.h"
#include "planted_files.h"
#include "update_flow_fixture.h"
#include "updater_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <glob.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using flashtest::FlashState;
using flashtest::ReadBytes;
using flashtest::Snapshot;
using flowtest::kEmmcBoot;
using flowtest::kHostBin;
using flowtest::kPatch;

// The run's own directory: "/tmp/corvupdate." and six random characters.
constexpr const char *kRunDirs = "/tmp/corvupdate.??????";
constexpr const char *kReplacement = "/tmp/replacement";
constexpr const char *kSecret = "/tmp/secret";
// Staging moves the archive as it is when the payloads cannot fit.
const std::map<std::string, std::string> kMoveArchive = {{"packageextractsize", "9223372036854775807"}};

class PatchIntegrity : public flowtest::UpdateFlowTest {
protected:
    // The run directories in "/tmp" now.
    static std::vector<std::string> RunDirs()
    {
        std::vector<std::string> dirs;
        glob_t found{};
        if (glob(kRunDirs, 0, nullptr, &found) == 0) {
            dirs.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        }
        globfree(&found);
        return dirs;
    }

    // The program at path behind a script that runs the lines once, at its
    // first call, before the program does its work.
    static void AtFirstCall(const std::string &path, const std::string &lines)
    {
        const std::string real = "/tmp/real" + path;
        appliance::CopyTree(path, real);
        appliance::InstallTool(path, "#!/bin/sh\nif [ ! -e /tmp/first.call ]; then\n: > /tmp/first.call\n" + lines +
                                         "\nfi\nexec " + corv::ShellQuote(real) + " \"$@\"\n");
    }

    // Shell lines that put the replacement in the patch in place of a file:
    // renamed over it, or written into the file itself.
    static std::string Swap(const std::string &file, bool inPlace)
    {
        const std::string target = corv::ShellQuote(std::string(kPatch) + "/" + file);
        if (inPlace) {
            return std::string(kHostBin) + "/cat " + kReplacement + " > " + target + " && : > /tmp/swapped";
        }
        const std::string aside = corv::ShellQuote(std::string(kPatch) + "/.swap");
        return std::string(kHostBin) + "/cp " + kReplacement + " " + aside + " && " + kHostBin + "/mv -f " + aside +
               " " + target + " && : > /tmp/swapped";
    }

    // Another image of the same size, or another valid root archive.
    static void MakeReplacement(const std::string &file)
    {
        if (file == "hda1.tgz") {
            const auto made = appliance::RunCommand(std::string(kHostBin) + "/tar -cf - -C /etc.defaults VERSION | " +
                                                    kHostBin + "/xz -c > " + kReplacement);
            ASSERT_EQ(made.status, 0) << made.output;
            return;
        }
        std::string bytes = ReadBytes(std::string(kPatch) + "/" + file);
        ASSERT_FALSE(bytes.empty());
        bytes[bytes.size() / 2] ^= 0x5a;
        appliance::WriteFile(kReplacement, bytes);
    }

    // The tar inside a root archive.
    static std::string Unpacked(const std::string &archive)
    {
        const auto out = appliance::RunCommand(std::string(kHostBin) + "/xz -cd " + corv::ShellQuote(archive) +
                                               " > /tmp/unpacked.tar");
        EXPECT_EQ(out.status, 0) << out.output;
        return ReadBytes("/tmp/unpacked.tar");
    }

};

// ---- An image or the root archive changed after its check ----

struct SwapCase {
    const char *name;
    bool emmc;
    // The program whose first start changes the file; empty: the patch's
    // own boot-loader script.
    const char *program;
    const char *file;
    bool inPlace;
    bool move; // the archive is staged as it is, not decompressed
    int status;
    const char *refusal = ""; // logged when the run fails
    uint64_t rootArchiveBytes = 0; // the tar inside the root archive; 0: small
};

void PrintTo(const SwapCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChangedFiles : public PatchIntegrity, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(ChangedFiles, AreNeverWrittenOrStaged)
{
    const SwapCase &c = GetParam();
    LayOut({.emmc = c.emmc});
    appliance::PatchOptions options;
    if (c.move) {
        options.version = kMoveArchive;
    }
    options.rootArchiveBytes = c.rootArchiveBytes;
    if (c.program[0] == '\0') {
        options.ubootScript = Swap(c.file, c.inPlace) + "\n";
    }
    Build(options);
    const auto images = Images();
    const std::string archive = ReadBytes(std::string(kPatch) + "/hda1.tgz");
    const std::string tar = Unpacked(std::string(kPatch) + "/hda1.tgz");
    MakeReplacement(c.file);
    if (c.program[0] != '\0') {
        AtFirstCall(c.program, Swap(c.file, c.inPlace));
    }
    const FlashState flash = Snapshot();

    auto run = Run();
    // The change did happen, after the check.
    ASSERT_TRUE(appliance::Exists("/tmp/swapped")) << run.output;
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status != 0) {
        // Refused with the flash as it was and nothing staged.
        EXPECT_EQ(LastProgress(run), "C:-" + std::to_string(c.status));
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_TRUE(NothingStaged());
        EXPECT_TRUE(appliance::SyslogHas(c.refusal)) << c.refusal;
        return;
    }
    // Written and staged: the bytes that were checked.
    EXPECT_EQ(LastProgress(run), "R:0");
    EXPECT_TRUE(FlashHolds(images));
    if (c.emmc) {
        for (const char *image : {"zImage", "rd.bin", "vendor"}) {
            EXPECT_EQ(ReadBytes(std::string(kEmmcBoot) + "/" + image), images.at(image)) << image;
        }
        EXPECT_EQ(CksumCheckDir(kEmmcBoot), 0);
    }
    if (c.move) {
        EXPECT_EQ(ReadBytes(Staged("CorvUpgrade.tar.gz")), archive);
    } else {
        EXPECT_EQ(ReadBytes(Staged("CorvUpgrade.tar")), tar);
    }
    EXPECT_EQ(CksumCheckDir(flowtest::kWorkVolume), 0);
    EXPECT_TRUE(RunDirs().empty()) << "the checked copies outlive the run";
}

INSTANTIATE_TEST_SUITE_P(
    UpdateSafety, ChangedFiles,
    ::testing::Values(
        SwapCase{"KernelRenamedOverByTheBootLoaderScript", false, "", "zImage", false, false, 0},
        SwapCase{"KernelRewrittenByTheFlashBackup", false, "/bin/dd", "zImage", true, false, 0},
        SwapCase{"BootLoaderRewrittenByItsComparisonCopy", false, "/bin/cp", "RedBoot.msys", true, false, 0},
        SwapCase{"RamdiskRewrittenByTheBootPartitionMount", true, "/bin/mount", "rd.bin", true, false, 0},
        SwapCase{"ArchiveRenamedOverBeforeItsDecompression", false, "", "hda1.tgz", false, false, 0},
        SwapCase{"ArchiveRewrittenBeforeItsDecompression", false, "/bin/mount", "hda1.tgz", true, false, 26,
                 "hda1.tgz changed after its check"},
        // Larger than what the updater reads ahead before xz takes any of
        // it: the rewrite comes while the archive is being fed.
        SwapCase{"ArchiveRewrittenByItsDecompressor", false, "/usr/bin/xz", "hda1.tgz", true, false, 26,
                 "hda1.tgz changed after its check", 16 << 20},
        SwapCase{"ArchiveRenamedOverBeforeItIsMoved", false, "/bin/dd", "hda1.tgz", false, true, 0},
        SwapCase{"ArchiveRewrittenBeforeItIsMoved", false, "", "hda1.tgz", true, true, 26,
                 "CorvUpgrade.tar.gz is not the hda1.tgz that was checked"}),
    [](const ::testing::TestParamInfo<SwapCase> &info) { return std::string(info.param.name); });

// ---- Images that no line describes ----

struct UnlistedCase {
    const char *name;
    bool emmc;
    const char *lines;   // sed pattern of the lines taken out; empty: the whole list
    const char *refused; // the image named in the log
};

void PrintTo(const UnlistedCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnlistedImages : public PatchIntegrity, public ::testing::WithParamInterface<UnlistedCase> {};

TEST_P(UnlistedImages, FailTheImagesCheckBeforeAnythingIsWritten)
{
    const UnlistedCase &c = GetParam();
    LayOut({.emmc = c.emmc});
    Build();
    const std::string list = std::string(kPatch) + "/checksum.corv";
    if (c.lines[0] == '\0') {
        appliance::Remove(list);
    } else {
        ASSERT_EQ(appliance::RunCommand("sed -i " + corv::ShellQuote(std::string("/") + c.lines + "/d") + " " + list)
                      .status,
                  0);
    }
    const FlashState flash = Snapshot();
    const auto boot = Tree(kEmmcBoot);

    auto run = Run();
    EXPECT_EQ(run.status, 19) << run.output;
    EXPECT_EQ(LastProgress(run), "A:-19");
    EXPECT_TRUE(appliance::SyslogHas(std::string(c.refused) + " has no line in checksum.corv: refused"));
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
    EXPECT_EQ(Tree(kEmmcBoot), boot);
    EXPECT_TRUE(NothingStaged());
}

INSTANTIATE_TEST_SUITE_P(UpdateSafety, UnlistedImages,
                         ::testing::Values(UnlistedCase{"FlashKernel", false, " zImage ", "zImage"},
                                           UnlistedCase{"FlashVendor", false, " vendor ", "vendor"},
                                           UnlistedCase{"BootPartitionRamdisk", true, " rd.bin ", "rd.bin"},
                                           UnlistedCase{"NoListAtAll", false, "", "RedBoot.msys"}),
                         [](const ::testing::TestParamInfo<UnlistedCase> &info) { return std::string(info.param.name); });

// ---- Names in "/tmp" that another account holds ----

// The names the run once used in "/tmp", held by another account before the
// run, and the run's own directory attacked by that account while the run
// goes: nothing of it stops the run or reaches what it writes.
TEST_F(PatchIntegrity, NamesAnotherAccountHoldsNeverStopOrSteerTheRun)
{
    const std::string planted = std::string("mkdir -m 0777 /tmp/corvupdate.checked && ln -s ") + kSecret +
                                " /tmp/corvupdate.checked/zImage && mkdir /tmp/imgbuff.tmp && "
                                "mkfifo /tmp/checksum.corv.tmp && mkdir /tmp/corvupdate.AAAAAA";
    // At every start of the checksum tool (the patch check, the boot
    // loader's comparison): links into every run directory, and the name of
    // the comparison buffer taken back.
    const std::string attack = std::string("for d in /tmp/corvupdate.*; do ln -s ") + kSecret +
                               " \"$d/zImage\"; ln -s " + kSecret + " \"$d/imgbuff.tmp\"; done; "
                               "rm -rf /tmp/imgbuff.tmp; mkdir /tmp/imgbuff.tmp; true";
    // The eMMC board uses every one of those names: the checked copies, the
    // boot loader's comparison and the boot partition's new list.
    appliance::ShareTmp();
    LayOut({.emmc = true});
    // The boot loader image the flash already holds: the comparison must
    // find it there and leave the boot loader's partition alone.
    Build({.imagesFromFlash = {"RedBoot.msys"}});
    const auto images = Images();
    appliance::WriteFile(kSecret, "root:secret\n", 0600);
    ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(planted)).status, 0);
    WrapChecksumTool(appliance::AsOtherAccount(attack) + " 2>/dev/null");
    const FlashState flash = Snapshot();

    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FlashHolds(images));
    EXPECT_EQ(ReadBytes("/dev/mtd0"), flash.bytes.at("mtd0")) << "the boot loader was rewritten for nothing";
    EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    EXPECT_EQ(CksumCheckDir(kEmmcBoot), 0);
    // What the other account holds is still its own, untouched.
    struct stat st;
    ASSERT_EQ(lstat("/tmp/corvupdate.checked/zImage", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat("/tmp/checksum.corv.tmp", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(RunDirs(), std::vector<std::string>{"/tmp/corvupdate.AAAAAA"});
}

TEST_F(PatchIntegrity, APowerCutWhileTheArchiveIsMovedLeavesItForTheNextRun)
{
    LayOut();
    Build({.version = kMoveArchive});
    const auto images = Images();
    const std::string archive = ReadBytes(std::string(kPatch) + "/hda1.tgz");
    // The cut comes as the staged archive is summed: it has its new name,
    // and the patch's is not yet gone.
    WrapChecksumTool("case \"$*\" in *CorvUpgrade.tar.gz*)\n" + flowtest::PowerCut() + "\n;; esac");
    auto run = Run();
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;
    // Nothing stands at the name before it is whole with its line.
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    EXPECT_EQ(ReadBytes(std::string(kPatch) + "/hda1.tgz"), archive);
    EXPECT_EQ(RunDirs().size(), 1u) << "the cut leaves the checked copies";

    appliance::InstallToolFrom("/usr/bin/cksum", appliance::BuildDir() + "/platform/tools/cksum");
    run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FlashHolds(images));
    EXPECT_EQ(ReadBytes(Staged("CorvUpgrade.tar.gz")), archive);
    EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_EQ(CksumCheckDir(flowtest::kWorkVolume), 0);
    EXPECT_TRUE(RunDirs().empty()) << "the next run clears what the cut run left";
}

// ---- One run of the checksum tool per check ----

struct OneRunCase {
    const char *name;
    bool emmc;
};

void PrintTo(const OneRunCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChecksumRuns : public PatchIntegrity, public ::testing::WithParamInterface<OneRunCase> {};

TEST_P(ChecksumRuns, OneStartPerCheckWithEveryName)
{
    const OneRunCase &c = GetParam();
    LayOut({.emmc = c.emmc});
    Build();
    const std::string real = "/tmp/real/usr/bin/cksum";
    appliance::InstallToolFrom(real, appliance::BuildDir() + "/platform/tools/cksum");
    appliance::InstallScriptedTool("/usr/bin/cksum", {.otherwise = {.script = "exec " + real + " \"$@\""}});

    auto run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(Run("-a " + std::string(flowtest::kSystemPartition)).status, 0);

    // The calls that name files of a place, with those names; a place that
    // ends in '.' is the start of the run directory's name.
    const auto calls = appliance::ToolCalls("/usr/bin/cksum");
    const auto callsIn = [&](const std::string &place) {
        std::vector<std::vector<std::string>> found;
        for (const auto &call : calls) {
            std::vector<std::string> names;
            for (const auto &word : call.argv) {
                if (word.rfind(place, 0) == 0) {
                    const size_t name = place.back() == '.' ? word.find('/', place.size()) + 1 : place.size();
                    names.push_back(word.substr(name));
                }
            }
            if (!names.empty()) {
                found.push_back(names);
            }
        }
        return found;
    };
    // The patch check: the images as checked copies and the archive.
    std::vector<std::string> images = {"RedBoot.msys", "zImage", "rd.bin", "vendor"};
    // The checked copies, and the boot loader's comparison buffer.
    EXPECT_EQ(callsIn("/tmp/corvupdate."), (std::vector<std::vector<std::string>>{images, {"imgbuff.tmp"}}));
    EXPECT_EQ(callsIn("./"), std::vector<std::vector<std::string>>{{"hda1.tgz"}});
    // The new recover patch's check, and that of -a afterwards.
    const auto recover = callsIn("/tmpRoot/.corv/patch.new/");
    ASSERT_EQ(recover.size(), 1u);
    const auto kept = callsIn(std::string(flowtest::kSystemPartition) + "/.corv/patch/");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], recover[0]);
    for (const char *name : {"zImage", "rd.bin", "vendor", "VERSION"}) {
        EXPECT_NE(std::find(recover[0].begin(), recover[0].end(), name), recover[0].end()) << name;
    }
    // The boot partition's check after the images are in.
    EXPECT_EQ(callsIn("/tmp/bootmnt/").size(), c.emmc ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(UpdateSafety, ChecksumRuns,
                         ::testing::Values(OneRunCase{"FlashBoard", false}, OneRunCase{"EmmcBoard", true}),
                         [](const ::testing::TestParamInfo<OneRunCase> &info) { return std::string(info.param.name); });

// ---- The one-run directory check gives the checker's verdicts ----

class OneRunVerdicts : public appliance::ApplianceTest {
protected:
    static constexpr const char *kDir = "/volume1/dir";

    // The writers' line for a file of the directory, sampled at an offset.
    static std::string DataLine(const std::string &name, int offset)
    {
        const auto tool = appliance::RunCommand(std::string("cd ") + kDir + " && /usr/bin/cksum -o 3 " + name);
        EXPECT_EQ(tool.status, 0) << tool.output;
        const std::string bytes = ReadBytes(std::string(kDir) + "/" + name);
        int sum = 0;
        for (int i = offset; i < offset + 4; ++i) {
            sum += static_cast<unsigned char>(bytes.at(static_cast<size_t>(i)));
        }
        return tool.output.substr(0, tool.output.find('\n')) + " " +
               std::to_string(offset + static_cast<int>(bytes.size())) + " " + std::to_string(sum) + "\n";
    }

    static void LayOutDir()
    {
        appliance::WriteFile(std::string(kDir) + "/zImage", "0123456789abcdefghij");
        appliance::WriteFile(std::string(kDir) + "/rd.bin", std::string("\x01\x02\xff\xfe tail of it", 16));
        appliance::WriteFile(std::string(kDir) + "/vendor", "vendor data");
    }
};

TEST_F(OneRunVerdicts, AreThoseOfTheCheckThatRunsTheToolPerFile)
{
    const std::string dir = kDir;
    struct Case {
        const char *name;
        // Changes the directory after its three lines are written.
        std::function<void(std::string &list)> change;
        bool passes;
    } const cases[] = {
        {"as written", [](std::string &) {}, true},
        {"a byte changed", [&](std::string &) { appliance::WriteFile(dir + "/zImage", "0123456789abcdefghiJ"); },
         false},
        {"a file removed", [&](std::string &) { appliance::Remove(dir + "/vendor"); }, false},
        {"a file grown", [&](std::string &) { appliance::WriteFile(dir + "/vendor", "vendor data!"); }, false},
        {"a line leading outside",
         [&](std::string &list) {
             appliance::WriteFile("/volume1/outside", "outside");
             list += "1 7 ../outside 7 0\n";
         },
         false},
        {"an empty line", [](std::string &list) { list.insert(list.find('\n') + 1, "\n"); }, false},
        {"a wrong trailer", [](std::string &list) { list += "#Corvcksum 1 2 3\n"; }, false},
        {"a listed FIFO",
         [&](std::string &list) {
             ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
             list += "0 0 fifo 51 1824\n";
         },
         true},
        {"a listed link",
         [&](std::string &list) {
             ASSERT_EQ(symlink("zImage", (dir + "/link").c_str()), 0);
             list += "0 6 link 8 2\n";
         },
         true},
        {"a listed directory",
         [&](std::string &list) {
             appliance::MakeDir(dir + "/sub");
             list += "1 4096 sub 4096 0\n";
         },
         false},
        {"the last line without its end", [](std::string &list) { list.pop_back(); }, true},
    };
    struct Tool {
        const char *what;
        std::string script; // empty: the appliance's tool
        bool breaks;        // no check can pass with it
    } const tools[] = {
        {"the tool", "", false},
        {"a tool that fails after every line", "\"$REAL\" \"$@\"; exit 1", true},
        {"a tool that prints a line too many", "\"$REAL\" \"$@\"; echo '1 2 extra'", false},
        {"a tool that prints nothing", "exit 0", true},
    };
    // The three files are the same in every case, so are their lines: the
    // writers' tool gives them once.
    LayOutDir();
    const std::string lines = DataLine("zImage", 3) + DataLine("rd.bin", 1) + DataLine("vendor", 0);
    for (const auto &tool : tools) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(tool.what) + ", " + c.name);
            appliance::Reset();
            LayOutDir();
            std::string list = lines;
            c.change(list);
            appliance::WriteFile(dir + "/checksum.corv", list);
            if (!tool.script.empty()) {
                appliance::InstallToolFrom("/tmp/real-cksum", appliance::BuildDir() + "/platform/tools/cksum");
                appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\nREAL=/tmp/real-cksum\n" + tool.script + "\n");
            }
            for (int strict : {0, 1}) {
                const int perFile = CksumCheckDirEx(kDir, strict);
                EXPECT_EQ(corv::cksum::CheckDirWithOneRun(kDir, strict), perFile) << "strict " << strict;
            }
            EXPECT_EQ(CORVBootVerifyPatch(kDir) == 0, c.passes && !tool.breaks);
        }
    }
}

// ---- The decompressing child ----

class Decompressor : public appliance::ApplianceTest {
protected:
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }
};

TEST_F(Decompressor, IsStartedWithoutACopyOfTheUpdaterAndFedTheArchive)
{
    appliance::MakeDir("/volume1");
    strcpy(gszWorkVolume, "/volume1");
    appliance::BuildPatch("/patch");
    strcpy(gszPatchDir, "/patch");
    ASSERT_EQ(chdir("/patch"), 0);
    ASSERT_EQ(setenv("CORV_PROBE", "inherited", 1), 0);
    // What the program sees: its streams, its environment, every process
    // between it and this one, and the bytes it is fed.
    appliance::InstallTool("/usr/bin/xz", std::string(R"sh(#!/bin/sh
in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)
{
  echo "$in"; echo "$out"; echo "$err"; echo "$CORV_PROBE"; echo "$*"
  p=$PPID
  while [ "$p" -gt 1 ]; do echo "$p $(tr '\0' ' ' < /proc/$p/cmdline)"; p=$(awk '{print $4}' /proc/$p/stat); done
} > /tmp/xz.seen
cat > /tmp/xz.fed
exec )sh") + kHostBin + "/xz \"$@\" < /tmp/xz.fed\n");

    PATCHVERINFO record{};
    ASSERT_EQ(UPDTExtractPackages(&record, 1), 0);
    unsetenv("CORV_PROBE");
    std::istringstream seen(appliance::ReadFile("/tmp/xz.seen"));
    std::string input, output, errors, probe, args;
    std::getline(seen, input);
    std::getline(seen, output);
    std::getline(seen, errors);
    std::getline(seen, probe);
    std::getline(seen, args);
    // Fed by the updater, which sums what it feeds; unpacked whole in the
    // staging's own directory, then renamed to its name.
    EXPECT_EQ(input.rfind("pipe:", 0), 0u) << input;
    EXPECT_EQ(output, "/volume1/corvst@ging/new/CorvUpgrade.tar");
    EXPECT_EQ(errors, "/dev/null");
    EXPECT_EQ(probe, "inherited");
    EXPECT_EQ(args, "-cd");
    EXPECT_EQ(ReadBytes("/tmp/xz.fed"), ReadBytes("/patch/hda1.tgz"));
    // Its parent is this test's own process: no shell and no copy of the
    // updater waits for the program.
    std::string parent;
    ASSERT_TRUE(std::getline(seen, parent));
    EXPECT_EQ(parent.substr(0, parent.find(' ')), std::to_string(getpid())) << parent;
    EXPECT_EQ(appliance::RunCommand(kHostBin + std::string("/xz -cd /patch/hda1.tgz | cmp - /volume1/CorvUpgrade.tar"))
                  .status,
              0);
    EXPECT_EQ(CksumCheckDir("/volume1"), 0);
}

} // namespace
