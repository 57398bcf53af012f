// The reboot module: a reboot turned into a power-off with the next
// automatic power-on scheduled a minute or two ahead.
#include "appliance.h"
#include "appliance_system.h"
#include "shell_command.h"
#include "simulated_appliance.h"
#include "simulated_board.h"
#include "update_flow_fixture.h"
#include "updater_reboot.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class RebootModule : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutPlatformDriver();
        appliance::InstallPowerTools();
        appliance::SetTimeZone("UTC0");
    }

    // The one entry of the last schedule the driver got, as "HH:MM".
    static std::string NextPowerOn()
    {
        auto schedules = appliance::ScheduleRequests();
        if (schedules.empty()) {
            return "none";
        }
        const AUTO_POWERON_SCHEDULE &last = schedules.back();
        EXPECT_EQ(last.count, 1);
        EXPECT_EQ(last.enabled, 1);
        EXPECT_EQ(last.entries[0].weekdays, 0x7F) << "every day";
        char text[8];
        snprintf(text, sizeof text, "%02u:%02u", last.entries[0].hour, last.entries[0].minute);
        return text;
    }

    // A process that exists and is not the daemon.
    static bool Running(pid_t pid)
    {
        std::string stat;
        try {
            stat = appliance::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        } catch (const std::exception &) {
            return false;
        }
        size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    }
};

TEST_F(RebootModule, InstalledSystemPowersOnTwoMinutesLater)
{
    struct Case {
        const char *now;
        const char *powerOn;
    } cases[] = {
        {"2026-05-04 10:15:29", "10:17"},
        {"2026-05-04 10:15:30", "10:18"},
        {"2026-05-04 10:57:30", "11:00"},
        // Two minutes and one for the seconds, across the hour and the day.
        {"2026-05-04 23:58:45", "00:01"},
    };
    for (const auto &c : cases) {
        appliance::SetClockLocal(c.now);
        ASSERT_EQ(RebootSetNextPowerOn(), 0) << c.now;
        EXPECT_EQ(NextPowerOn(), c.powerOn) << c.now;
    }
    auto controls = appliance::ControlRequests();
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back().code, 0x5700);

    // The schedule is given in local time; the driver gets UTC.
    appliance::SetTimeZone("CST-8");
    appliance::SetClockLocal("2026-05-04 10:15:00");
    ASSERT_EQ(RebootSetNextPowerOn(), 0);
    EXPECT_EQ(NextPowerOn(), "02:17");
}

TEST_F(RebootModule, InstallerPowersOnByTheBoardClock)
{
    appliance::Remove("/initrd");
    struct Case {
        const char *now;
        const char *powerOn;
    } cases[] = {
        {"2026-05-04 10:15:29", "10:16"},
        {"2026-05-04 10:15:30", "10:17"},
        {"2026-05-04 23:59:30", "00:01"},
    };
    for (const auto &c : cases) {
        appliance::SetClockLocal(c.now);
        ASSERT_EQ(RebootSetNextPowerOn(), 0) << c.now;
        EXPECT_EQ(NextPowerOn(), c.powerOn) << c.now;
    }

    appliance::PlanFaults("BIOS_CLOCK 1 5");
    EXPECT_EQ(RebootSetNextPowerOn(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get current time."));
    appliance::Remove("/dev/corvbios");
    EXPECT_EQ(RebootSetNextPowerOn(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get device."));
    EXPECT_EQ(appliance::ScheduleRequests().size(), std::size(cases));
}

TEST_F(RebootModule, EventDaemonIsGivenFiveSecondsThenKilled)
{
    const pid_t daemon = appliance::StartProcess({"hwevd"}, "/var/run/hwevd.pid");
    const auto before = appliance::ClockElapsed();
    ASSERT_EQ(RebootSetNextPowerOn(), 0);
    EXPECT_EQ(appliance::ClockElapsed() - before, 8s) << "five waits of a second, three after the signal";
    for (int left = 5; left >= 1; --left) {
        EXPECT_TRUE(appliance::SyslogHas("Waiting for hwevd terminatation --- " + std::to_string(left))) << left;
    }
    EXPECT_TRUE(appliance::SyslogHas("Send SIGKILL to Hwevd"));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Running(daemon) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(Running(daemon));
    EXPECT_EQ(NextPowerOn().size(), 5u);
}

// The daemon is known by its program, whatever command name it runs under,
// or by the first word of its command line.
TEST_F(RebootModule, EventDaemonIsKnownByItsProgramOrCommandLine)
{
    // The daemon's program, and a link to it under another name.
    appliance::StartProcess({"hwevd"});
    ASSERT_EQ(symlink("/sim/processes/hwevd", "/tmp/evd-link"), 0);
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        bool removeProgram;
        const char *commandLine; // what /proc/<pid>/cmdline starts with once it runs
    } cases[] = {
        {"started through a link of another name", {"/tmp/evd-link"}, false, "/tmp/evd-link"},
        {"program file replaced since it started", {"/tmp/evd-link"}, true, "/tmp/evd-link"},
        {"a multi-call program started as hwevd", {"/bin/bash", "-c", "exec -a hwevd /bin/sleep 100000"}, false,
         "hwevd"},
    };
    for (const auto &c : cases) {
        const pid_t daemon = appliance::StartProcess(c.argv, "/var/run/hwevd.pid");
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!appliance::ReadFile("/proc/" + std::to_string(daemon) + "/cmdline").starts_with(c.commandLine) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(appliance::ReadFile("/proc/" + std::to_string(daemon) + "/comm"), "hwevd\n") << c.what;
        if (c.removeProgram) {
            appliance::Remove("/sim/processes/hwevd");
        }
        const auto before = appliance::ClockElapsed();
        ASSERT_EQ(RebootSetNextPowerOn(), 0) << c.what;
        EXPECT_EQ(appliance::ClockElapsed() - before, 8s) << c.what;
        deadline = std::chrono::steady_clock::now() + 20s;
        while (Running(daemon) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(Running(daemon)) << c.what;
    }
    EXPECT_FALSE(appliance::SyslogHas("which is not hwevd"));
}

// A stale pid file must not get another process waited for or killed.
TEST_F(RebootModule, OnlyTheEventDaemonIsWaitedFor)
{
    const pid_t other = appliance::StartProcess({"sshd"});
    const pid_t lookalike = appliance::StartProcess({"hwevd-helper"});
    struct Case {
        std::string pidFile; // empty: no file
    } cases[] = {{std::to_string(other) + "\n"}, {std::to_string(lookalike) + "\n"}, {"0\n"}, {"-1\n"},
                 {"garbage\n"}, {""}, {"999999\n"}};
    for (const auto &c : cases) {
        appliance::Remove("/var/run/hwevd.pid");
        if (!c.pidFile.empty()) {
            appliance::WriteFile("/var/run/hwevd.pid", c.pidFile);
        }
        const auto before = appliance::ClockElapsed();
        ASSERT_EQ(RebootSetNextPowerOn(), 0) << c.pidFile;
        EXPECT_EQ(appliance::ClockElapsed() - before, 0s) << c.pidFile;
    }
    EXPECT_TRUE(Running(other));
    EXPECT_TRUE(Running(lookalike));
    EXPECT_FALSE(appliance::SyslogHas("Waiting for hwevd"));
    EXPECT_FALSE(appliance::SyslogHas("SIGKILL"));
    EXPECT_TRUE(appliance::SyslogHas("/var/run/hwevd.pid names process " + std::to_string(other) +
                                     " [sshd], which is not hwevd"));
    EXPECT_TRUE(appliance::SyslogHas("/var/run/hwevd.pid names process " + std::to_string(lookalike) +
                                     " [hwevd-helper], which is not hwevd"));
}

TEST_F(RebootModule, EntryPowersOffOnlyAsRebootAndOnlyWithAPowerOn)
{
    EXPECT_EQ(RebootEntry("updater"), 1);
    EXPECT_EQ(RebootEntry("/usr/bin/reboot-helper"), 1);
    EXPECT_EQ(RebootEntry(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invalid parameter."));
    EXPECT_TRUE(appliance::ScheduleRequests().empty());
    EXPECT_TRUE(appliance::ToolCalls("/sbin/poweroff").empty());

    EXPECT_EQ(RebootEntry("/sbin/reboot"), 0);
    EXPECT_EQ(appliance::ScheduleRequests().size(), 1u);
    ASSERT_EQ(appliance::ToolCalls("/sbin/poweroff").size(), 1u);
    EXPECT_EQ(appliance::ToolCalls("/sbin/poweroff")[0].argv, std::vector<std::string>{"/sbin/poweroff"});

    appliance::PlanFaults("BIOS_SCHEDULE * 5");
    EXPECT_EQ(RebootEntry("reboot"), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to set next power-on. please do it manually."));
    EXPECT_EQ(appliance::ToolCalls("/sbin/poweroff").size(), 1u) << "no power-off without a power-on";
    EXPECT_TRUE(appliance::ToolCalls("/sbin/reboot").empty());
    EXPECT_TRUE(appliance::ToolCalls("/sbin/halt").empty());
}

class RebootPrograms : public RebootModule {
protected:
    void SetUp() override
    {
        RebootModule::SetUp();
        appliance::WriteFile("/tmp/patch/updater", "the updater\n", 0755);
        ASSERT_EQ(chdir("/tmp/patch"), 0);
        original_ = appliance::ReadFile("/sbin/reboot");
    }

    static std::string LinkOf(const std::string &path)
    {
        char target[256] = {};
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return n < 0 ? "(not a link)" : std::string(target, static_cast<size_t>(n));
    }

    std::string original_;
};

TEST_F(RebootPrograms, ReplacedAndRestored)
{
    ASSERT_EQ(RebootBinaryReplace(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot"), "the updater\n");
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot.bak"), original_);
    EXPECT_EQ(appliance::ReadFile("/sbin/poweroff"), original_);
    EXPECT_EQ(appliance::ReadFile("/sbin/halt"), original_);
    EXPECT_EQ(LinkOf("/sbin/poweroff"), "(not a link)");

    // A second replacement keeps the original program.
    ASSERT_EQ(RebootBinaryReplace(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot.bak"), original_);
    EXPECT_EQ(appliance::ReadFile("/sbin/poweroff"), original_);

    ASSERT_EQ(RebootBinaryRestore(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot"), original_);
    EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));
    EXPECT_EQ(LinkOf("/sbin/poweroff"), "/sbin/reboot");
    EXPECT_EQ(LinkOf("/sbin/halt"), "/sbin/reboot");

    EXPECT_EQ(RebootBinaryRestore(), -1);
    EXPECT_TRUE(appliance::SyslogHas("backup file does not exist."));

    // A saved original with nothing at "/sbin/reboot" is put back: nothing
    // there is removed first.
    ASSERT_EQ(RebootBinaryReplace(), 0);
    appliance::Remove("/sbin/reboot");
    EXPECT_EQ(RebootBinaryRestore(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot"), original_);
    EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));
}

TEST_F(RebootPrograms, InstallerReplacesOnlyReboot)
{
    appliance::Remove("/initrd");
    appliance::InstallTool("/sbin/poweroff", "#!/bin/sh\n# the installer's poweroff\n");
    ASSERT_EQ(RebootBinaryReplace(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot"), "the updater\n");
    EXPECT_EQ(appliance::ReadFile("/sbin/poweroff"), "#!/bin/sh\n# the installer's poweroff\n");
    ASSERT_EQ(RebootBinaryRestore(), 0);
    EXPECT_EQ(appliance::ReadFile("/sbin/reboot"), original_);
    EXPECT_EQ(appliance::ReadFile("/sbin/poweroff"), "#!/bin/sh\n# the installer's poweroff\n");
}

TEST_F(RebootPrograms, StepsStopAtTheFirstFailure)
{
    // A program that is not there is found missing before any other
    // changes: the box is never left without the ones that are.
    appliance::Remove("/sbin/halt");
    EXPECT_EQ(RebootBinaryReplace(), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to remove original halt."));
    EXPECT_TRUE(appliance::ReadFile("/sbin/poweroff") == original_) << "poweroff changed";
    EXPECT_TRUE(appliance::ReadFile("/sbin/reboot") == original_) << "reboot changed";
    EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));

    // The restore puts reboot back first, then finds halt missing before
    // poweroff is made anew.
    appliance::InstallPowerTools();
    ASSERT_EQ(RebootBinaryReplace(), 0);
    appliance::Remove("/sbin/halt");
    EXPECT_EQ(RebootBinaryRestore(), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to remove replaced halt."));
    EXPECT_TRUE(appliance::ReadFile("/sbin/reboot") == original_) << "reboot not put back";
    EXPECT_EQ(LinkOf("/sbin/poweroff"), "(not a link)") << "poweroff changed";
    EXPECT_TRUE(appliance::ReadFile("/sbin/poweroff") == original_) << "poweroff removed";

    appliance::Remove("/sbin/reboot");
    appliance::Remove("/sbin/reboot.bak");
    EXPECT_EQ(RebootBinaryReplace(), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to backup reboot binary."));
}

// The box is never left without its reboot: a directory without the
// updater is refused before anything is moved (it used to pass as a patch
// without that program, and the copy then failed with the original moved
// away), and a copy that fails halfway, here on a programs' volume that
// runs out of room, puts the original back over what it left.
TEST_F(RebootPrograms, AReplacementThatCannotFinishLeavesTheOriginalReboot)
{
    const auto toolBytes = static_cast<uint64_t>(std::filesystem::file_size("/sbin/reboot"));
    const struct {
        const char *what;
        std::function<void()> lay;
        int status; // -1, or the failing copy's exit status
        bool powerToolsKept; // poweroff and halt untouched
    } cases[] = {
        {"no updater in the directory", [] { appliance::Remove("/tmp/patch/updater"); }, -1, true},
        {"the programs' volume too small for the updater",
         [toolBytes] {
             // Room for the three programs and a copy of one beside it,
             // not for the updater.
             appliance::MountVolume("/usr/sbin", 4 * toolBytes + (256 << 10));
             appliance::InstallPowerTools();
             appliance::WriteFile("/tmp/patch/updater", std::string(toolBytes + (512 << 10), 'u'), 0755);
         },
         1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.lay();
        const std::string original = appliance::ReadFile("/sbin/reboot");
        ASSERT_TRUE(original == original_);
        EXPECT_EQ(RebootBinaryReplace(), c.status);
        EXPECT_TRUE(appliance::SyslogHas("failed to create new reboot."));
        struct stat st{};
        ASSERT_EQ(lstat("/sbin/reboot", &st), 0) << "no reboot left";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(appliance::ReadFile("/sbin/reboot") == original) << "reboot is not the original";
        EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));
        if (c.powerToolsKept) {
            EXPECT_EQ(LinkOf("/sbin/poweroff"), "(not a link)");
            EXPECT_TRUE(appliance::ReadFile("/sbin/poweroff") == original);
        }
    }
}

// A replacement or a restore stopped, as a power cut stops it, before each
// call of its own or of the commands it starts that writes a file or
// changes a name (tools/stop_before_call): every one of reboot, poweroff and
// halt that stood before holds a working program at every stop, reboot the
// original or the updater (and then the original is saved), poweroff and
// halt the original (as links to "/sbin/reboot" they would start the
// updater). A run again ends as a run never stopped, with nothing left
// beside the programs. Both used to move or remove programs first and make
// the new ones afterwards in place.
TEST_F(RebootPrograms, AStoppedReplacementOrRestoreLeavesWorkingProgramsAndARetryFinishesIt)
{
    const std::string original = "#!/bin/sh\necho \"the original as $0\"\n";
    const std::string updater = "#!/bin/sh\necho \"the updater as $0\"\n";
    const struct {
        const char *what;
        bool installed;
        bool restore;
    } cases[] = {
        {"a replacement on an installed system", true, false},
        {"a replacement on a network install", false, false},
        {"a restore on an installed system", true, true},
        {"a restore on a network install", false, true},
    };
    const char *const tools[] = {"/sbin/reboot", "/sbin/poweroff", "/sbin/halt"};
    const auto layOut = [&](bool installed) {
        appliance::WriteFile("/tmp/patch/updater", updater, 0755);
        appliance::Remove("/sbin/reboot.bak");
        for (const char *tool : tools) {
            appliance::Remove(tool);
        }
        appliance::WriteFile("/sbin/reboot", original, 0755);
        if (installed) {
            // The appliance's poweroff and halt are links to reboot.
            appliance::MakeDir("/initrd");
            ASSERT_EQ(symlink("/sbin/reboot", "/sbin/poweroff"), 0);
            ASSERT_EQ(symlink("/sbin/reboot", "/sbin/halt"), 0);
        } else {
            // The installer's are programs of their own, which stay.
            appliance::Remove("/initrd");
            appliance::WriteFile("/sbin/poweroff", original, 0755);
            appliance::WriteFile("/sbin/halt", original, 0755);
        }
    };
    const auto names = [] {
        std::set<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator("/sbin")) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    // What the three programs say they are, run one after the other.
    const auto run = [] {
        return appliance::RunCommand("for tool in /sbin/reboot /sbin/poweroff /sbin/halt; do"
                                     " \"$tool\" || echo \"$tool: status $?\"; done")
            .output;
    };
    const auto saying = [](const std::string &reboot) {
        return "the " + reboot + " as /sbin/reboot\nthe original as /sbin/poweroff\nthe original as /sbin/halt\n";
    };
    const std::string stopper = appliance::TreeFile(STOP_BEFORE_CALL);
    std::string program;
    for (const auto &part : appliance::ProgramPrefix()) {
        program += corv::ShellQuote(part) + " ";
    }
    program += corv::ShellQuote(appliance::TreeFile(REBOOT_PROGRAMS));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        layOut(c.installed);
        const std::set<std::string> before = names();
        // The replacement the restore starts from.
        const auto layOutRun = [&] {
            layOut(c.installed);
            if (c.restore) {
                ASSERT_EQ(RebootBinaryReplace(), 0);
            }
        };
        // What a run never stopped leaves: after a replacement the updater
        // at reboot, the original saved, poweroff and halt copies of it
        // where installed; after a restore all as it was before.
        const auto expectWhole = [&](const std::string &when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(run(), saying(c.restore ? "original" : "updater"));
            std::set<std::string> expected = before;
            if (c.restore) {
                EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));
            } else {
                EXPECT_EQ(appliance::ReadFile("/sbin/reboot.bak"), original);
                expected.insert("reboot.bak");
            }
            for (const char *tool : {"/sbin/poweroff", "/sbin/halt"}) {
                struct stat st {};
                ASSERT_EQ(lstat(tool, &st), 0) << tool;
                if (c.installed && c.restore) {
                    EXPECT_EQ(LinkOf(tool), "/sbin/reboot") << tool;
                } else {
                    EXPECT_TRUE(S_ISREG(st.st_mode)) << tool << ": a copy where installed, else untouched";
                }
            }
            EXPECT_EQ(names(), expected) << "names left beside the programs, or gone";
        };

        int stops = 0;
        for (int call = 1;; ++call) {
            SCOPED_TRACE("stop before call " + std::to_string(call));
            ASSERT_LT(call, 500) << "the run never went through";
            layOutRun();
            const auto stopped = appliance::RunCommand(corv::ShellQuote(stopper) + " " + std::to_string(call) + " " +
                                                       program + (c.restore ? " restore" : " replace /tmp/patch"));
            if (stopped.output.find("ran through") != std::string::npos) {
                EXPECT_EQ(stopped.status, 0) << stopped.output;
                EXPECT_NE(stopped.output.find(c.restore ? "restored: 0\n" : "replaced: 0\n"), std::string::npos)
                    << stopped.output;
                expectWhole("a run never stopped");
                break;
            }
            ASSERT_EQ(stopped.status, 0) << stopped.output;
            ASSERT_NE(stopped.output.find("stopped before "), std::string::npos) << stopped.output;
            SCOPED_TRACE(stopped.output);
            ++stops;
            // Every one runs; reboot may be the updater only once the
            // others are no links to it and the original is saved.
            const std::string now = run();
            EXPECT_TRUE(now == saying("original") || now == saying("updater")) << now;
            if (now == saying("updater")) {
                EXPECT_EQ(appliance::ReadFile("/sbin/reboot.bak"), original) << "the original not saved";
            }

            // The restart, then the run again. A restore stopped once it
            // had finished (the saved name gone) finds nothing to restore,
            // as a restore run twice does.
            if (c.restore && !appliance::Exists("/sbin/reboot.bak")) {
                EXPECT_EQ(RebootBinaryRestore(), -1);
                EXPECT_TRUE(appliance::SyslogHas("backup file does not exist."));
            } else {
                ASSERT_EQ(c.restore ? RebootBinaryRestore() : RebootBinaryReplace(), 0);
            }
            expectWhole("the run again");
        }
        // At least the save or its removal, the copies' or links' making
        // and their renames.
        EXPECT_GE(stops, c.installed ? 7 : 3);
    }
}

// Root runs whatever lies at "/sbin/reboot", and the copy keeps the
// program's owner and mode: a program another account could write, or a
// link, or one in a directory another account could write, never goes
// there, and nothing is changed.
TEST_F(RebootPrograms, OnlyRootsOwnProgramTakesRebootsPlace)
{
    const struct {
        const char *what;
        const char *change;
    } cases[] = {
        {"another account's program", "chown 65534:65534 /tmp/patch/updater"},
        {"a program others may write", "chmod 0777 /tmp/patch/updater"},
        {"a link to root's program", "mv /tmp/patch/updater /tmp/updater && ln -s /tmp/updater /tmp/patch/updater"},
        {"a directory others may write", "chmod 0777 /tmp/patch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove("/tmp/patch");
        appliance::WriteFile("/tmp/patch/updater", "the updater\n", 0755);
        ASSERT_EQ(chdir("/tmp/patch"), 0);
        ASSERT_EQ(appliance::RunCommand(c.change).status, 0);
        EXPECT_EQ(RebootBinaryReplace(), -1);
        EXPECT_TRUE(appliance::SyslogHas("failed to create new reboot."));
        EXPECT_TRUE(appliance::ReadFile("/sbin/reboot") == original_) << "reboot replaced";
        EXPECT_FALSE(appliance::Exists("/sbin/reboot.bak"));
        EXPECT_TRUE(appliance::ReadFile("/sbin/poweroff") == original_) << "poweroff replaced";
    }
}

// The updater that RebootBinaryReplace puts at "/sbin/reboot", started
// under that name by whoever reboots the box, here from inside an unpacked
// patch that it could install.
class ReplacedReboot : public flowtest::UpdateFlowTest {
protected:
    void SetUp() override
    {
        UpdateFlowTest::SetUp();
        LayOut();
        appliance::LayOutPlatformDriver();
        appliance::InstallPowerTools();
        appliance::SetTimeZone("UTC0");
        Build();
        // The patch's program as the upgrade service unpacks it: the file
        // itself, not a link. A program for another processor starts
        // through the emulator under the name it was started by.
        const std::string program = std::string(flowtest::kPatch) + "/updater";
        appliance::Remove(program);
        const auto prefix = appliance::ProgramPrefix();
        if (prefix.empty()) {
            std::filesystem::copy_file(appliance::BuildDir() + "/updater/updater", program);
        } else {
            std::string script = "#!/bin/sh\nexec";
            for (const auto &part : prefix) {
                script += " " + corv::ShellQuote(part);
            }
            appliance::InstallTool(program, script + " -0 \"$0\" " +
                                                corv::ShellQuote(appliance::BuildDir() + "/updater/updater") +
                                                " \"$@\"\n");
        }
        ASSERT_EQ(chdir(flowtest::kPatch), 0);
        ASSERT_EQ(RebootBinaryReplace(), 0);
        ASSERT_EQ(chdir("/"), 0);
    }
};

TEST_F(ReplacedReboot, PowersOffAfterSchedulingThePowerOnAndUpdatesNothing)
{
    ASSERT_EQ(flashtest::ReadBytes("/sbin/reboot"), flashtest::ReadBytes(std::string(flowtest::kPatch) + "/updater"));
    const flashtest::FlashState flash = flashtest::Snapshot();
    appliance::WriteFile(flowtest::kProgressLog, "");
    appliance::SetClockLocal("2026-05-04 23:58:45");

    // Whoever reboots may have left a 0 umask: the command sets root's own
    // before anything, and the power-off it starts inherits it.
    appliance::InstallScriptedTool("/sbin/poweroff", {.otherwise = {.script = "umask > /tmp/poweroff.umask"}});
    auto result =
        appliance::RunCommand("cd " + corv::ShellQuote(flowtest::kPatch) + " && umask 0 && /sbin/reboot 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(appliance::ReadFile("/tmp/poweroff.umask"), "0022\n");

    auto schedules = appliance::ScheduleRequests();
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].count, 1);
    EXPECT_EQ(schedules[0].enabled, 1);
    EXPECT_EQ(schedules[0].entries[0].hour, 0);
    EXPECT_EQ(schedules[0].entries[0].minute, 1);
    EXPECT_EQ(schedules[0].entries[0].weekdays, 0x7F);
    const auto poweroff = appliance::ToolCalls("/sbin/poweroff");
    ASSERT_EQ(poweroff.size(), 1u);
    EXPECT_EQ(poweroff[0].argv, std::vector<std::string>{"/sbin/poweroff"});
    EXPECT_TRUE(appliance::ToolCalls("/sbin/halt").empty());

    EXPECT_EQ(appliance::ReadFile(flowtest::kProgressLog), "") << "no progress record";
    EXPECT_FALSE(appliance::Exists(flowtest::kProgress));
    EXPECT_FALSE(appliance::SyslogHas("Start of the updater..."));
    EXPECT_EQ(flashtest::Differences(flash, flashtest::Snapshot()), "");
    EXPECT_TRUE(NothingStaged());
}

} // namespace
