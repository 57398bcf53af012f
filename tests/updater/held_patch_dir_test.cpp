// The patch directory judged at the run's first entry is the only one the
// run reaches, by the descriptor it holds, whatever another account renames
// above it; what the log shows of those steps names the tree the run used.
#include "planted_files.h"
#include "shell_command.h"
#include "update_flow_fixture.h"
#include "updater_held_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using flashtest::FlashState;
using flashtest::Snapshot;
using flowtest::kPatch;
using flowtest::kWorkVolume;

using HeldPatchDir = flowtest::UpdateFlowTest;

bool AnyLogLine(const std::function<bool(const std::string &)> &holds)
{
    const auto log = appliance::SyslogMessages();
    return std::any_of(log.begin(), log.end(), holds);
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Another account that can write the work volume's top (not sticky) renames
// the judged patch away and an older root patch in under its name just as
// the flash backup starts. The backup, its mark, the images, the roll-back
// and the removal of the backup all reach the patch judged: with a flash
// write that fails every partition is old again, and either way the older
// tree (its own flash backup included) stays as it was. The roll-back's
// commands and a failed removal of the backup name the tree the run used.
TEST_F(HeldPatchDir, ARenameAsTheFlashBackupStartsNeverReachesTheOtherTree)
{
    const std::string older = std::string(kWorkVolume) + "/older";
    const std::string judged = std::string(kWorkVolume) + "/judged";
    for (const bool failingWrite : {true, false}) {
        SCOPED_TRACE(failingWrite ? "a flash write that fails" : "a flash write that succeeds");
        appliance::Reset();
        LayOut();
        Build({}, older);
        appliance::WriteFile(older + "/b@ckup/mtd_RedBoot", "the older patch's own backup");
        Build();
        const auto images = Images();
        const auto olderTree = Tree(older);
        ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
        // The backup begins by clearing "b@ckup"; its removal at the end
        // fails.
        const std::string swap = std::string("cd ") + kWorkVolume + " && mv upd@te judged && mv older upd@te";
        BeforeEveryCall("/bin/rm", "case \"$2\" in */b@ckup)\n"
                                   "  if [ -e /tmp/rm.once ]; then exit 1; fi\n"
                                   "  touch /tmp/rm.once\n  " +
                                       appliance::AsOtherAccount(swap) + " 2>/dev/null;;\nesac");
        if (failingWrite) {
            appliance::PlanFaults("write:/dev/mtd2 * 5\n");
        }
        const FlashState flash = Snapshot();

        auto run = Run();
        ASSERT_TRUE(appliance::Exists(judged)) << "the directory was never swapped";
        EXPECT_TRUE(Tree(kPatch) == olderTree) << "the older patch's tree changed";
        if (failingWrite) {
            EXPECT_EQ(run.status, 20) << run.output;
            EXPECT_EQ(LastProgress(run), "P:-20");
            EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
            // Every partition written back from the judged tree's backup.
            EXPECT_TRUE(AnyLogLine([&](const std::string &line) {
                return Has(line, "command=[/bin/dd if='" + judged + "'/b@ckup/'mtd_RedBoot' of='/dev/mtd0'");
            }));
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(FlashHolds(images));
        }
        EXPECT_TRUE(AnyLogLine(
            [&](const std::string &line) { return Has(line, "fail to remove " + judged + "/b@ckup ["); }));
        EXPECT_FALSE(AnyLogLine([&](const std::string &line) {
            return Has(line, std::string(kPatch) + "/b@ckup") || Has(line, "/proc/");
        })) << "a line names the other tree, or a name that means nothing once the run has ended";
    }
}

// Between the two entries the checks read the patch's VERSION and the patch
// check copies its images (here the kernel, a link to "img/zImage" inside
// the patch). Another account that can write the work volume's top renames
// the judged patch away and an older root patch (of another model, with
// another kernel) in under its name just before the read, and back at the
// checksum tool's start. Every read reaches the patch judged: the run ends
// 0 with the judged images, and the older tree stays as it was.
TEST_F(HeldPatchDir, ASwapAroundAReadBetweenTheEntriesNeverReachesTheOtherTree)
{
    const std::string older = std::string(kWorkVolume) + "/older";
    const std::string judged = std::string(kWorkVolume) + "/judged";
    const std::string stopper = appliance::TreeFile(STOP_BEFORE_CALL);
    const struct {
        const char *what;
        std::string lookup; // the read: the first look-up of a name matching this
        bool made;          // whether every run makes that look-up
        const char *args = "";
    } cases[] = {
        {"the checks read VERSION", "@(" + std::string(kPatch) + "|/proc/*/fd/*)/VERSION", true},
        {"a small update's check reads VERSION", "@(" + std::string(kPatch) + "|/proc/*/fd/*)/VERSION", true,
         "-r /volume1"},
        {"the patch check copies the kernel by a name from the top", "*/upd@te/img/zImage", false},
    };
    const std::string linkKernel = "mkdir img && mv zImage img/zImage && ln -s img/zImage zImage";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        LayOut();
        Build({.version = {{"unique", "corv_other_model"}}}, older);
        ASSERT_EQ(appliance::RunCommand("cd " + older + " && " + linkKernel).status, 0);
        appliance::WriteFile(older + "/img/zImage", "the older patch's kernel");
        Build();
        ASSERT_EQ(appliance::RunCommand(std::string("cd ") + kPatch + " && " + linkKernel).status, 0);
        const auto images = Images();
        const auto olderTree = Tree(older);
        ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
        const std::string in = std::string("cd ") + kWorkVolume + " && mv upd@te judged && mv older upd@te";
        const std::string back =
            std::string("cd ") + kWorkVolume + " && [ -e judged ] && mv upd@te older && mv judged upd@te";
        WrapChecksumTool(appliance::AsOtherAccount(back) + " 2>/dev/null");
        const std::string starter = corv::ShellQuote(stopper) + " --run-before " +
                                    corv::ShellQuote(appliance::AsOtherAccount(in)) + " " +
                                    corv::ShellQuote(c.lookup);

        auto run = Run(c.args, std::string(kPatch) + "/updater", "/", starter);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(!c.made || Has(run.output, "ran before")) << "the directories were never swapped";
        EXPECT_TRUE(FlashHolds(images));
        EXPECT_FALSE(appliance::Exists(judged)) << "the directories were not put back";
        EXPECT_TRUE(Tree(older) == olderTree) << "the older patch's tree changed";
        EXPECT_FALSE(AnyLogLine([&](const std::string &line) { return Has(line, "/proc/"); }));
    }
}

// The run reaches the patch directory it holds through "/proc": where that
// is not there, it refuses with 3 before anything is written, and leaves
// what stopped runs left to a run that can finish.
TEST_F(HeldPatchDir, WithoutProcTheRunIsRefusedBeforeAnythingIsWritten)
{
    LayOut();
    Build();
    StageStalePayloads();
    const auto staged = StagedNow();
    const auto patch = Tree(kPatch);
    const FlashState flash = Snapshot();
    // In this process: a program started without "/proc" would not even
    // read its sanitizers' settings.
    gIsNetInstall = 0;
    snprintf(gszWorkVolume, sizeof gszWorkVolume, "%s", kWorkVolume);
    const std::string program = std::string(kPatch) + "/updater";
    ASSERT_EQ(appliance::RunCommand("mount -t tmpfs -o size=1m none /proc").status, 0);
    auto run = RunFlowHere({program.c_str(), 0, 0, 0, 0});
    ASSERT_EQ(appliance::RunCommand("umount /proc").status, 0);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(LastProgress(run), "A:-3");
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
    EXPECT_EQ(StagedNow(), staged);
    EXPECT_TRUE(Tree(kPatch) == patch) << "the patch changed";
    EXPECT_TRUE(appliance::SyslogHas("(is /proc mounted?): refused"));
}

// What the log shows of a command: every name by which this process's
// descriptor is reached through "/proc" is shown as the kernel names the
// directory (or file) now; anything else stays as written.
TEST_F(HeldPatchDir, LoggedNamesOfHeldDescriptorsAreTheirNamesNow)
{
    appliance::WriteFile("/tmp/held dir/file", "x");
    const int dir = open("/tmp/held dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(rename("/tmp/held dir", "/tmp/moved"), 0);
    const int closed = dup(dir);
    close(closed);
    const std::string fd = std::to_string(dir);
    const std::string pid = std::to_string(getpid());
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"/bin/rm -rf '/proc/" + pid + "/fd/" + fd + "'/b@ckup", "/bin/rm -rf '/tmp/moved'/b@ckup"},
        {"cp /proc/self/fd/" + fd + "/file /proc/self/fd/" + fd + "/new", "cp /tmp/moved/file /tmp/moved/new"},
        {"/proc/self/fd/" + fd, "/tmp/moved"},
        // Another descriptor number, another process, a closed descriptor.
        {"/proc/self/fd/" + fd + "0/x", "/proc/self/fd/" + fd + "0/x"},
        {"/proc/1" + pid + "/fd/" + fd, "/proc/1" + pid + "/fd/" + fd},
        {"/proc/self/fd/" + std::to_string(closed) + "/x", "/proc/self/fd/" + std::to_string(closed) + "/x"},
        {"/proc/mounts", "/proc/mounts"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTShownName(c.text), c.shown) << c.text;
    }

    // UPDTExecute's failure line runs the command as given and shows it so.
    EXPECT_EQ(UPDTExecute(("test -e /proc/self/fd/" + fd + "/nothing").c_str()), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to execute cmd=[test -e /tmp/moved/nothing], ret = 1"));
    EXPECT_EQ(UPDTExecute(("test -e '/proc/" + pid + "/fd/" + fd + "'/file").c_str()), 0);
    close(dir);
}

} // namespace
