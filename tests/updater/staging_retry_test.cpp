// Whole updates stopped as a power cut stops them (tools/stop_before_call:
// before one call of the run or of a program it starts that writes a file
// or changes a name), then a restart and a retry of the same patch: what
// stays staged on the work volume always goes with the flash that is left,
// and a retry never reports success with less staged than a run never
// stopped stages.
#include "corelib.h"
#include "planted_files.h"
#include "shell_command.h"
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using flashtest::FlashState;
using flashtest::Snapshot;
using flowtest::kPatch;
using flowtest::kWorkVolume;

const std::string kRecoverPatch = std::string(flowtest::kSystemPartition) + "/.corv/patch";

// What stands at the staged names but the archive's checksum list, whose
// sample lies at a random offset (the list is checked on its own).
std::map<std::string, std::string> WithoutList(std::map<std::string, std::string> staged)
{
    staged.erase("checksum.corv");
    return staged;
}

// The calls, counted back from the end of an undisturbed second update,
// that the table stops before (from, to]: its staging's record lines, the
// renames that put its payloads at their names, the last reports and the
// removal of its flash backup.
constexpr long kSecondStopsFrom = 60;
constexpr long kSecondStopsTo = 20;

// ... and that the table of a whole staging stops before.
constexpr long kStagingStopsFrom = 75;
constexpr long kStagingStopsTo = 40;

// Every how many calls the eMMC table stops, from the end of a run back to
// the install of its boot images (their writes, the flash backup's, the
// flash write's, the staging's renames and record lines), and more closely
// over the run's last calls (the backups' removal).
constexpr long kEmmcStopStep = 29;
constexpr long kEmmcEndCalls = 48;
constexpr long kEmmcEndStep = 4;

class StagingRetry : public flowtest::UpdateFlowTest {
protected:
    // The recover patch's files, its list of checksum lines in name order
    // (the order of the patch's directory is no part of it).
    static std::map<std::string, std::string> RecoverPatchNow()
    {
        auto tree = Tree(kRecoverPatch);
        std::istringstream in(tree["./checksum.corv"]);
        std::set<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.insert(line);
        }
        std::string sorted;
        for (const auto &line : lines) {
            sorted += line + "\n";
        }
        tree["./checksum.corv"] = sorted;
        return tree;
    }

    // The names whose content differs between two trees, for a failure.
    static std::string Differing(const std::map<std::string, std::string> &a,
                                 const std::map<std::string, std::string> &b)
    {
        std::string names;
        for (const auto &[name, content] : a) {
            if (b.count(name) == 0 || b.at(name) != content) {
                names += name + " ";
            }
        }
        for (const auto &[name, content] : b) {
            if (a.count(name) == 0) {
                names += name + " ";
            }
        }
        return names;
    }

    struct Stopped {
        bool stopped = false; // else it ran through
        long calls = 0;       // the calls it made, when it ran through
        int status = -1;
        std::string output;
    };

    // The program as Run starts it, stopped before its call-th call.
    static Stopped RunStopped(long call)
    {
        std::string command = "cd / && " + corv::ShellQuote(appliance::TreeFile(STOP_BEFORE_CALL)) + " " +
                              std::to_string(call) + " ";
        const std::string argv0 = std::string(kPatch) + "/updater";
        const std::string program = appliance::BuildDir() + "/updater/updater";
        const auto prefix = appliance::ProgramPrefix();
        if (prefix.empty()) {
            command += "/bin/bash -c 'exec -a \"$0\" \"$@\"' " + corv::ShellQuote(argv0) + " " +
                       corv::ShellQuote(program);
        } else {
            for (const auto &part : prefix) {
                command += corv::ShellQuote(part) + " ";
            }
            command += "-0 " + corv::ShellQuote(argv0) + " " + corv::ShellQuote(program);
        }
        const auto result = appliance::RunCommand(command + " 2>&1");
        Stopped run;
        run.status = result.status;
        run.output = result.output;
        const size_t through = result.output.find("ran through after ");
        run.stopped = through == std::string::npos;
        if (!run.stopped) {
            run.calls = std::stol(result.output.substr(through + 18));
        }
        return run;
    }

    // A power cut's restart: the boot partition no longer mounted.
    static void Restart() { appliance::RunCommand("/bin/umount /tmp/bootmnt 2>/dev/null"); }

    // A power cut's restart, then a retry whose writes of the kernel's
    // partition all fail.
    flowtest::RunResult RetryFailingItsFlashWrite()
    {
        Restart();
        appliance::PlanFaults("write:/dev/mtd2 * 5\n");
        auto retry = Run();
        appliance::PlanFaults("");
        return retry;
    }

    // Nothing of the staging's own left on the work volume.
    static ::testing::AssertionResult NoStagingLeft()
    {
        const std::string left =
            appliance::RunCommand("ls -d " + std::string(kWorkVolume) + "/corvst@ging* 2>/dev/null").output;
        if (left.empty()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "left: " << left;
    }
};

// A run stopped at each of its last calls (the clean-up of the staging's
// own directory, the flash backup's removal, the last reports), a restart,
// and a retry: it stages what a run never stopped stages and ends 0, or,
// where the record of what was staged left with the run, fails with 26
// leaving that staging and the flash as they are. A plain second run of a
// completed update fails the same way, and so does a retry after another
// account renamed the staging's directory away. These used to end 0 with
// the payloads taken from their names and deleted.
TEST_F(StagingRetry, AStopAtTheEndOfARunThenARetryNeverReportsLessStaged)
{
    LayOut();
    Build();
    const auto images = Images();
    const Stopped through = RunStopped(1000000);
    ASSERT_FALSE(through.stopped);
    ASSERT_EQ(through.status, 0) << through.output;
    const auto undisturbed = WithoutList(StagedNow());
    ASSERT_EQ(undisturbed.count("CorvUpgradePackages/INFO"), 1u);
    ASSERT_EQ(undisturbed.count("sas_fw_upgrade_tool/sas_fw.bin"), 1u);
    const auto recoverPatch = RecoverPatchNow();
    ASSERT_EQ(recoverPatch.count("./sas_fw_upgrade_tool/sas_fw.bin"), 1u);

    const auto expectAsUndisturbed = [&](const flowtest::RunResult &retry) {
        EXPECT_TRUE(retry.status == 0 || retry.status == 26) << retry.output;
        EXPECT_EQ(LastProgress(retry), retry.status == 0 ? "R:0" : "C:-26");
        const auto staged = WithoutList(StagedNow());
        EXPECT_TRUE(staged == undisturbed) << "staged differs at " << Differing(staged, undisturbed);
        EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
        EXPECT_TRUE(FlashHolds(images));
        EXPECT_TRUE(NoStagingLeft());
        // Made before the staging, from the SAS tool already staged where
        // the patch gave it up; kept as it was where the retry fails.
        const auto recoverNow = RecoverPatchNow();
        EXPECT_TRUE(recoverNow == recoverPatch) << "the recover patch differs at " << Differing(recoverNow, recoverPatch);
    };
    {
        SCOPED_TRACE("a plain second run");
        const auto again = Run();
        EXPECT_EQ(again.status, 26) << again.output;
        expectAsUndisturbed(again);
    }

    bool renamedAway = false;
    for (long back = 0; back < 12; ++back) {
        const long call = through.calls - back;
        SCOPED_TRACE("stopped before call " + std::to_string(call) + " of " + std::to_string(through.calls));
        appliance::Reset();
        LayOut();
        Build();
        const Stopped stopped = RunStopped(call);
        ASSERT_TRUE(stopped.stopped) << stopped.output;
        SCOPED_TRACE(stopped.output);
        Restart();
        const bool recordAtName = appliance::Exists(std::string(kWorkVolume) + "/corvst@ging/record");
        expectAsUndisturbed(Run());

        // Once: another account renames the staging's directory away (a
        // shared top that is not sticky) before the retry.
        if (renamedAway || !recordAtName) {
            continue;
        }
        renamedAway = true;
        SCOPED_TRACE("the staging's directory renamed away by another account");
        appliance::Reset();
        LayOut();
        Build();
        ASSERT_TRUE(RunStopped(call).stopped);
        Restart();
        ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
        ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount("mv /volume1/corvst@ging /volume1/elsewhere")).status,
                  0);
        const auto retry = Run();
        EXPECT_EQ(retry.status, 26) << retry.output;
        EXPECT_TRUE(WithoutList(StagedNow()) == undisturbed);
        EXPECT_TRUE(FlashHolds(images));
    }
    EXPECT_TRUE(renamedAway);
}

// A run whose root archive is staged as it is (too large to decompress),
// stopped at each call of its staging (the archive's and the checksum
// list's record lines, the members' moves, the renames to their names),
// then a restart and a retry: it stages what a run never stopped stages,
// or, once the archive has left the patch, refuses it (26) with that
// staging in place. A stop between the archive's record line and its list's
// used to fail the retry: the archive was staged again onto itself.
TEST_F(StagingRetry, AStopInTheStagingOfAnArchiveStagedAsItIsThenARetryStagesItWhole)
{
    const appliance::PatchOptions moved = {.version = {{"packageextractsize", "9223372036854775807"}}};
    LayOut();
    Build(moved);
    const Stopped through = RunStopped(1000000);
    ASSERT_FALSE(through.stopped);
    ASSERT_EQ(through.status, 0) << through.output;
    const auto undisturbed = WithoutList(StagedNow());
    ASSERT_EQ(undisturbed.count("CorvUpgrade.tar.gz"), 1u);

    for (long back = kStagingStopsFrom; back > kStagingStopsTo; --back) {
        const long call = through.calls - back;
        SCOPED_TRACE("stopped before call " + std::to_string(call) + " of " + std::to_string(through.calls));
        appliance::Reset();
        LayOut();
        Build(moved);
        const Stopped stopped = RunStopped(call);
        ASSERT_TRUE(stopped.stopped) << stopped.output;
        SCOPED_TRACE(stopped.output.substr(stopped.output.rfind("stopped before")));
        Restart();
        const auto retry = Run();
        EXPECT_TRUE(retry.status == 0 || (retry.status == 26 && LastProgress(retry) == "A:-26")) << retry.output;
        const auto staged = WithoutList(StagedNow());
        EXPECT_TRUE(staged == undisturbed) << "staged differs at " << Differing(staged, undisturbed);
        EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
    }
}

// A second update (other images and root archive) after one that ended 0,
// stopped at each call of the end of its staging (its payloads put at
// their names one by one, the first one's set aside), then a restart and a
// retry whose flash write fails: the roll-back puts back the first
// update's flash (the stopped run's flash backup is kept) and with it all
// of the first update's payloads, or, had the second's staging ended
// whole, leaves all of the second's with its flash. The retry used to
// discard the first update's payloads and leave the second's root archive
// with the first's flash; and a stop while the flash backup was removed
// left it marked whole without all its copies, which the retry's roll-back
// wrote back.
TEST_F(StagingRetry, ASecondUpdateStoppedInItsStagingThenAFailingRetryLeavesPayloadsOfTheFlashLeft)
{
    const appliance::PatchOptions second = {.rootArchiveBytes = 8192, .imageSizes = {{"zImage", 0x30000}}};
    const auto layOutFirst = [&] {
        appliance::Reset();
        LayOut();
        Build();
        ASSERT_EQ(Run().status, 0);
        appliance::Remove(kPatch);
        Build(second);
    };
    LayOut();
    Build();
    ASSERT_EQ(Run().status, 0);
    const auto firstStaged = WithoutList(StagedNow());
    const FlashState firstFlash = Snapshot();
    appliance::Remove(kPatch);
    Build(second);
    const Stopped through = RunStopped(1000000);
    ASSERT_FALSE(through.stopped);
    ASSERT_EQ(through.status, 0) << through.output;
    const auto secondStaged = WithoutList(StagedNow());
    const FlashState secondFlash = Snapshot();
    ASSERT_FALSE(secondStaged == firstStaged);
    ASSERT_FALSE(secondFlash == firstFlash);

    int firstKept = 0;
    for (long back = kSecondStopsFrom; back > kSecondStopsTo; --back) {
        const long call = through.calls - back;
        SCOPED_TRACE("stopped before call " + std::to_string(call) + " of " + std::to_string(through.calls));
        layOutFirst();
        const Stopped stopped = RunStopped(call);
        ASSERT_TRUE(stopped.stopped) << stopped.output;
        SCOPED_TRACE(stopped.output.substr(stopped.output.rfind("stopped before")));
        const auto retry = RetryFailingItsFlashWrite();
        EXPECT_EQ(retry.status, 20) << retry.output;
        const FlashState flash = Snapshot();
        const auto staged = WithoutList(StagedNow());
        if (flash == firstFlash) {
            ++firstKept;
            EXPECT_TRUE(staged == firstStaged) << "the first update's flash with other payloads";
        } else {
            EXPECT_TRUE(flash == secondFlash) << flashtest::Differences(secondFlash, flash);
            EXPECT_TRUE(staged == secondStaged) << "the second update's flash with other payloads";
        }
        EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
    }
    EXPECT_GT(firstKept, 0);
}

// An update on the eMMC board (a second one after a first that ended 0, or
// a single one) stopped at calls once its new boot images are being
// installed (their install, the flash backup, the flash write, the staging,
// the run's end), then a restart and a retry whose
// flash write fails: the boot images, the flash and the staged payloads
// left are all of one update, the one before or the new one. The retry
// used to keep the stopped run's flash backup (the flash from before it)
// but back up the boot images as it found them, the stopped run's new ones,
// so its roll-back left the old flash with the new boot images.
TEST_F(StagingRetry, AnEmmcUpdateStoppedAfterItsImagesThenAFailingRetryLeavesImagesOfTheFlashLeft)
{
    const appliance::PatchOptions second = {.rootArchiveBytes = 8192, .imageSizes = {{"zImage", 0x30000}}};
    struct State {
        FlashState flash;
        std::map<std::string, std::string> boot;
        std::map<std::string, std::string> staged;
    };
    const auto now = [] { return State{Snapshot(), Tree(flowtest::kEmmcBoot), WithoutList(StagedNow())}; };
    for (const bool afterAFirst : {true, false}) {
        SCOPED_TRACE(afterAFirst ? "a second update" : "a single update");
        const auto layOut = [&] {
            appliance::Reset();
            LayOut({.emmc = true});
            Build();
            if (afterAFirst) {
                ASSERT_EQ(Run().status, 0);
                appliance::Remove(kPatch);
                Build(second);
            }
        };
        layOut();
        const State before = now();
        const Stopped through = RunStopped(1000000);
        ASSERT_FALSE(through.stopped);
        ASSERT_EQ(through.status, 0) << through.output;
        const State after = now();
        ASSERT_FALSE(after.boot == before.boot);

        int stops = 0;
        int beforeKept = 0;
        for (long back = 1; back < through.calls; back += back < kEmmcEndCalls ? kEmmcEndStep : kEmmcStopStep) {
            const long call = through.calls - back;
            SCOPED_TRACE("stopped before call " + std::to_string(call) + " of " + std::to_string(through.calls));
            layOut();
            const Stopped stopped = RunStopped(call);
            ASSERT_TRUE(stopped.stopped) << stopped.output;
            // Back to before the install of the images: the table ends.
            if (Tree(flowtest::kEmmcBoot) == before.boot && Snapshot() == before.flash) {
                break;
            }
            ++stops;
            SCOPED_TRACE(stopped.output.substr(stopped.output.rfind("stopped before")));
            const auto retry = RetryFailingItsFlashWrite();
            EXPECT_EQ(retry.status, 20) << retry.output;
            const State left = now();
            if (left.flash == before.flash) {
                ++beforeKept;
                EXPECT_TRUE(appliance::SyslogHas("the boot images from before an unfinished update are kept in"));
                EXPECT_TRUE(left.boot == before.boot) << "the flash before with boot images differing at "
                                                      << Differing(left.boot, before.boot);
                EXPECT_TRUE(left.staged == before.staged) << "the flash before with other payloads";
                // The backup the system keeps holds the images from before too.
                EXPECT_EQ(flashtest::ReadBytes(std::string(kWorkVolume) + "/corvb@ckup/zImage"),
                          before.boot.at("./zImage"));
            } else {
                EXPECT_TRUE(left.flash == after.flash) << flashtest::Differences(after.flash, left.flash);
                EXPECT_TRUE(left.boot == after.boot) << "the new flash with boot images differing at "
                                                     << Differing(left.boot, after.boot);
                EXPECT_TRUE(left.staged == after.staged) << "the new flash with other payloads";
            }
        }
        EXPECT_GT(stops, beforeKept);
        EXPECT_GT(beforeKept, 0);
    }
}

} // namespace
