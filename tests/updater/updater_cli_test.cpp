// The real updater program, run inside the appliance as the upgrade service
// or the installer ramdisk would start it.
#include "appliance.h"
#include "shell_command.h"
#include "simulated_appliance.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class UpdaterProgram : public appliance::ApplianceTest {
protected:
    // Runs the program with the given (already quoted) arguments.
    appliance::CommandResult Run(const std::string &args)
    {
        std::string command;
        for (const auto &part : appliance::ProgramPrefix()) {
            command += corv::ShellQuote(part) + " ";
        }
        command += corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " " + args;
        logStart_ = appliance::SyslogMessages().size();
        return appliance::RunCommand(command);
    }

    // Whether the last run logged a message containing the fragment.
    bool Logged(const std::string &fragment)
    {
        const auto messages = appliance::SyslogMessages();
        for (size_t i = logStart_; i < messages.size(); ++i) {
            if (messages[i].find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static bool RootMounted() { return appliance::ReadFile("/proc/mounts").find(" /tmpRoot ") != std::string::npos; }

private:
    size_t logStart_ = 0;
};

TEST_F(UpdaterProgram, HelpFirstPrintsTheUsageAndSucceeds)
{
    auto result = Run("-h -b");
    EXPECT_EQ(result.status, 0);
    for (const char *line : {
             "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n",
             " -g: for group update\n",
             " -v: specify an avaible volume for upgrade task.\n",
             " -x: decompress hda1.tgz to CorvUpgrade.tar, default to mv hda1.tgz to CorvUpgrade.tar.gz\n",
             " -d: specify an upd@ter path and check version of system on disk.\n",
             " -a: check the recover patch is available or not.\n",
             " -k: execute pre/post hook\n",
         }) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(appliance::Exists("/tmp/update.progress"));
    EXPECT_TRUE(Logged("Start of the updater..."));
    EXPECT_NE(appliance::ReadFile("/var/log/corvupdate.log").find("\tStart of the update...\n"), std::string::npos);
}

// Root's flags and files in the shared "/tmp" rely on the kernel's hard-link
// protection: a run on a kernel without it says so in one warning at its
// start, whatever mode it runs.
TEST_F(UpdaterProgram, WarnsAtStartWhenTheKernelLetsAnyAccountLinkOthersFiles)
{
    constexpr const char *kSetting = "/proc/sys/fs/protected_hardlinks";
    const std::string warning = std::string("warning: the kernel lets any account give another's file a second name (") +
                                kSetting + " is not 1)";
    for (const char *value : {"1\n", "0\n"}) {
        SCOPED_TRACE(value);
        appliance::WriteFile("/tmp/protected_hardlinks", value);
        ASSERT_EQ(appliance::RunCommand(std::string("mount --bind /tmp/protected_hardlinks ") + kSetting).status, 0);
        Run("-h");
        const auto messages = appliance::SyslogMessages();
        const auto warnings = std::count_if(messages.begin(), messages.end(), [&](const std::string &message) {
            return message.find(warning) != std::string::npos;
        });
        EXPECT_EQ(warnings, value[0] == '0' ? 1 : 0);
        ASSERT_EQ(appliance::RunCommand(std::string("umount ") + kSetting).status, 0);
    }
}

TEST_F(UpdaterProgram, OptionErrorsEndWithTheAnalyseRecord)
{
    const std::string longVolume = "/volume1/" + std::string(23, 'v'); // 32 characters
    struct Case {
        std::string args;
        const char *logged;
    } cases[] = {
        {"-b -h", "updater: invalid option [b]"},
        {"-f x", "updater: invalid option [f]"},
        {"-q", "updater: invalid option [?]"},
        {"-v", "updater: invalid option [?]"}, // argument missing
        {"-k Pre", "updater: invalid option for -k [pre/post]"},
        {"-k pre -k pos", "updater: invalid option for -k [pre/post]"},
        // Paths that do not fit their buffers are refused, not cut.
        {"-v " + longVolume, "updater: invalid option [v]"},
        {"-r " + longVolume, "updater: invalid option [r]"},
        {"-d " + longVolume, "updater: invalid option [d]"},
        {"-a " + longVolume, "updater: invalid option [a]"},
        // An empty work volume would stage into "/".
        {"-v ''", "updater: invalid option [v]"},
        {"-r ''", "updater: invalid option [r]"},
    };
    for (const auto &c : cases) {
        appliance::Remove("/tmp/update.progress");
        auto result = Run(c.args);
        EXPECT_EQ(result.status, 255) << c.args;
        EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "A:-21:      ") << c.args;
        EXPECT_TRUE(Logged(c.logged)) << c.args;
    }
}

TEST_F(UpdaterProgram, ArgumentsThatFitTheirBuffersAreTaken)
{
    const std::string volume = "/volume1/" + std::string(22, 'v'); // 31 characters
    struct Case {
        std::string args;
        int status;         // -1: whatever the mode gives
        const char *logged; // null: nothing asked
    } cases[] = {
        {"-v " + volume, -1, nullptr},
        {"-r " + volume, -1, nullptr},
        {"-a " + volume, -1, nullptr},
        {"-l abcdefg -l ''", -1, nullptr},
        // A language is cut to its first 7 characters, also in front of -h
        // and under -p, whose texts are then looked for in the cut folder.
        {"-l abcdefghi -h", 0, nullptr},
        {"-p -l abcdefghi", 62, "/texts/abcdefg/strings"},
    };
    for (const auto &c : cases) {
        appliance::Remove("/tmp/update.progress");
        auto result = Run(c.args);
        EXPECT_FALSE(Logged("invalid option")) << c.args;
        if (c.status >= 0) {
            EXPECT_EQ(result.status, c.status) << c.args;
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.args;
        }
        // The update flow or -a ran, not the option error's record.
        EXPECT_NE(appliance::Exists("/tmp/update.progress") ? appliance::ReadFile("/tmp/update.progress") : "",
                  "A:-21:      ")
            << c.args;
    }
}

TEST_F(UpdaterProgram, DiskCheckIsRefusedOnAnInstalledSystem)
{
    appliance::LayOutSimulatedAppliance();
    auto result = Run("-d /tmp/patch");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Logged("Bad parameters: is network install: 0"));
    EXPECT_FALSE(appliance::Exists("/tmpRoot"));
    EXPECT_FALSE(appliance::Exists("/tmp/update.progress"));
}

std::string VersionFile(int major, const std::string &minor, int build, const char *unique = "corv_armada_ds1")
{
    std::string text = unique != nullptr ? std::string("unique=\"") + unique + "\"\n" : "";
    text += "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + minor +
            "\"\nbuildphase=\"0\"\nproductversion=\"" + std::to_string(major) + "." + minor +
            "\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
    text += "extractsize=100\npackageextractsize=10\nindexdbextractsize=1\ncorvhdpackimgextractsize=1\n";
    return text;
}

TEST_F(UpdaterProgram, DiskCheckInANetworkInstallAppliesTheVersionRules)
{
    appliance::LayOutSimulatedAppliance();
    appliance::Remove("/initrd");
    // The disk's system partition is "/dev/md0" on this RAID board.
    const std::string disk = "/sim/blk/md0";
    struct Case {
        const char *name;
        bool diskHasSystem;
        int diskMajor;
        int patchBuild;   // 0: no patch VERSION
        const char *patchUnique; // null: no such key
        const char *patchMinor;
        int status;
        bool diskEmptyBuildPhase = false;
        const char *diskConf = "unique=\"corv_armada_ds1\"\n";
    } cases[] = {
        {"no readable system on the disk", false, 6, 7000, "corv_armada_ds1", "2", 0},
        {"patch older than the disk's system", true, 6, 7320, "corv_armada_ds1", "2", 10},
        {"same build", true, 6, 7321, "corv_armada_ds1", "2", 0},
        {"newer patch", true, 6, 8000, "corv_armada_ds1", "2", 0},
        {"patch VERSION missing", true, 6, 0, "corv_armada_ds1", "2", 7},
        {"patch without model", true, 6, 8000, nullptr, "2", 9},
        // An empty value is no value.
        {"patch with an empty model", true, 6, 8000, "", "2", 9},
        {"patch with an empty minor version", true, 6, 8000, "corv_armada_ds1", "", 7},
        {"major version 1 on the disk", true, 1, 8000, "corv_armada_ds1", "2", 13},
        // The installed system's empty build phase is read, not taken for a
        // disk without a system that accepts any patch.
        {"disk's system with an empty build phase", true, 6, 7320, "corv_armada_ds1", "2", 10, true},
        // Nor is its empty model; an absent one leaves no readable system.
        {"disk's system with an empty model", true, 6, 7320, "corv_armada_ds1", "2", 10, false, "unique=\"\"\n"},
        {"disk's system without a model", true, 6, 7320, "corv_armada_ds1", "2", 0, false, "os_name=\"ZNM\"\n"},
    };
    for (const auto &c : cases) {
        appliance::Remove(disk + "/etc.defaults");
        appliance::Remove("/tmp/patch");
        if (c.diskHasSystem) {
            appliance::WriteFile(disk + "/etc.defaults/corvinfo.conf", c.diskConf);
            std::string version = VersionFile(c.diskMajor, "2", 7321);
            if (c.diskEmptyBuildPhase) {
                version.replace(version.find("buildphase=\"0\""), 14, "buildphase=\"\"");
            }
            appliance::WriteFile(disk + "/etc.defaults/VERSION", version);
        }
        if (c.patchBuild != 0) {
            appliance::WriteFile("/tmp/patch/VERSION", VersionFile(6, c.patchMinor, c.patchBuild, c.patchUnique));
        } else {
            appliance::MakeDir("/tmp/patch");
        }
        auto result = Run("-d /tmp/patch");
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_FALSE(RootMounted()) << c.name;
        EXPECT_FALSE(appliance::Exists("/tmp/update.progress")) << c.name;
    }
}

TEST_F(UpdaterProgram, DiskCheckFailsWhenTheSystemPartitionDoesNotMount)
{
    appliance::LayOutSimulatedAppliance();
    appliance::Remove("/initrd");
    appliance::InstallTool("/bin/mount", "#!/bin/sh\nexit 32\n");
    appliance::InstallTool("/usr/corv/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 0\n");
    appliance::WriteFile("/tmp/patch/VERSION", VersionFile(6, "2", 8000));
    auto result = Run("-d /tmp/patch");
    EXPECT_EQ(result.status, 5);
    EXPECT_TRUE(Logged("Disable NCQ done"));
    EXPECT_TRUE(Logged("mount root partition failed. devPath=/dev/md0, path=/tmpRoot"));
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
}

// A recover patch as the backup writes it: each file's checksum-tool line,
// its offset field and the 4-byte sample taken at offset 0.
void WriteRecoverPatch(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string listing;
    for (const auto &[name, content] : files) {
        ASSERT_GE(content.size(), 4u);
        appliance::WriteFile(dir + "/" + name, content);
        auto tool = appliance::RunCommand("cd " + corv::ShellQuote(dir) + " && /usr/bin/cksum -o 3 " + corv::ShellQuote(name));
        ASSERT_EQ(tool.status, 0) << tool.output;
        int sample = 0;
        for (int i = 0; i < 4; ++i) {
            sample += static_cast<unsigned char>(content[i]);
        }
        listing += tool.output.substr(0, tool.output.find('\n')) + " " + std::to_string(content.size()) + " " +
                   std::to_string(sample) + "\n";
    }
    appliance::WriteFile(dir + "/checksum.corv", listing);
}

TEST_F(UpdaterProgram, RecoverPatchIsVerifiedAgainstItsChecksumFile)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"VERSION", "majorversion=\"6\"\nbuildnumber=\"8000\"\n"},
        {"hda1.tgz", std::string(5000, 'r')},
    };
    WriteRecoverPatch("/mnt/sys/.corv/patch", files);
    WriteRecoverPatch("/.corv/patch", files);
    for (const char *root : {"/mnt/sys", "/mnt/sys/", "/"}) {
        EXPECT_EQ(Run(std::string("-a ") + root).status, 0) << root;
    }
    appliance::Remove("/initrd"); // the installer ramdisk verifies too
    EXPECT_EQ(Run("-a /mnt/sys").status, 0);

    appliance::WriteFile("/mnt/sys/.corv/patch/hda1.tgz", std::string(4999, 'r') + "x");
    auto result = Run("-a /mnt/sys/");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(Logged("CORVBootVerifyPatch("));
    EXPECT_TRUE(Logged("fail to verify recover patch at /mnt/sys//.corv/patch"));
    EXPECT_EQ(Run("-a /nowhere").status, 255);
    EXPECT_FALSE(appliance::Exists("/tmp/update.progress"));
}

// Settings the options leave for the modes, seen in the program's own process.
class UpdaterSettings : public appliance::ApplianceTest {
protected:
    int Main(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/volume1/upd@te/updater");
        std::vector<char *> argv;
        for (auto &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        return UPDTMain(static_cast<int>(args.size()), argv.data());
    }
};

TEST_F(UpdaterSettings, WorkVolumeTakesTheLastOptionThatSetsIt)
{
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_emmc_boot=\"yes\"\n");
    struct Case {
        std::vector<std::string> args;
        const char *workVolume;
    } cases[] = {
        {{}, "/volume1"},
        {{"-g", "-v", "/volume2"}, "/volume2"},
        {{"-v", "/volume2", "-g"}, "/tmp"}, // group update on an eMMC-boot model
        {{"-d", "/tmp/patch", "-v", "/volume3"}, "/volume3"},
        {{"-v", "/volume3", "-r", "/volume4"}, "/volume4"},
    };
    for (const auto &c : cases) {
        Main(c.args);
        EXPECT_STREQ(gszWorkVolume, c.workVolume);
    }
    EXPECT_EQ(gSupportEmmcBoot, 1);
    EXPECT_EQ(gIsGroupUpdate, 0);
    Main({"-g"});
    EXPECT_EQ(gIsGroupUpdate, 1);
}

TEST_F(UpdaterSettings, LanguageProgramPathAndNetworkInstall)
{
    Main({"-l", ""});
    EXPECT_STREQ(gszLanguage, "enu");
    Main({"-l", "abcdefghi"});
    EXPECT_STREQ(gszLanguage, "abcdefg");
    EXPECT_EQ(gIsNetInstall, 0);
    EXPECT_STREQ(gszWorkVolume, "/volume1"); // -g on a board without eMMC boot
    Main({"-l", "cht", "-p", "-g"});
    EXPECT_STREQ(gszLanguage, "cht");
    EXPECT_STREQ(gszProgramPath, "/volume1/upd@te/updater");
    EXPECT_STREQ(gszWorkVolume, "/volume1");
    EXPECT_EQ(gSupportEmmcBoot, 0);
    appliance::Remove("/initrd");
    Main({"-p"}); // ignored here: the update flow runs
    EXPECT_EQ(gIsNetInstall, 1);
    // No patch beside the program: the update flow ends at once.
    EXPECT_TRUE(appliance::SyslogHas("fail to chdir, errno = 2, No such file or directory"));
}

// The page an operator reads for "the box reported status N, what failed?"
// (docs/exit_status.md), against the codes the update flow's source sets.
std::string SourceFile(const std::string &relative)
{
    std::ifstream in(appliance::SourceDir() + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// NAME = N of every enumerator or integer constant whose name matches.
std::map<std::string, int> Constants(const std::string &source, const std::string &namePattern)
{
    std::map<std::string, int> constants;
    const std::regex definition("(" + namePattern + ")\\s*=\\s*(-?\\d+)\\s*[,;]");
    for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end; ++it) {
        constants[(*it)[1]] = std::stoi((*it)[2]);
    }
    return constants;
}

struct PageRow {
    int status;
    std::string record;
};

// The rows "| status | record | ..." of the table under the heading.
std::vector<PageRow> TableRows(const std::string &page, const std::string &heading)
{
    std::vector<PageRow> rows;
    const size_t start = page.find("\n## " + heading + "\n");
    if (start == std::string::npos) {
        return rows;
    }
    std::istringstream lines(page.substr(start, page.find("\n## ", start + 1) - start));
    const std::regex row("^\\| (\\d+) \\| ([^|]*) \\|");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            rows.push_back({std::stoi(match[1]), match[2]});
        }
    }
    return rows;
}

TEST(ExitStatusPage, TheUpdateFlowTableHoldsEveryCodeTheFlowSets)
{
    const std::string flow = SourceFile("updater/updater_flow.cpp");
    const std::string page = SourceFile("docs/exit_status.md");
    // What the checks and the patch check return: the flow fails with it,
    // in state 'A', through a variable.
    std::set<int> returned;
    for (const auto &[name, code] : Constants(SourceFile("updater/updater.h"), "UPDT_ERR_\\w+")) {
        returned.insert(code);
    }
    for (const auto &[name, code] : Constants(SourceFile("updater/updater_patch_check.cpp"), "k\\w+StepCode")) {
        returned.insert(code);
    }
    const std::map<std::string, int> flowCodes = Constants(flow, "k\\w+Code");
    const auto values = [&](const std::string &token) -> std::set<int> {
        if (std::isdigit(static_cast<unsigned char>(token[0])) != 0) {
            return {std::stoi(token)};
        }
        return flowCodes.count(token) != 0 ? std::set<int>{flowCodes.at(token)} : returned;
    };
    std::set<std::pair<char, int>> failures; // state letter, code
    const std::regex fail("Fail\\(flow, (\\w+), '([A-Z])'");
    for (std::sregex_iterator it(flow.begin(), flow.end(), fail), end; it != end; ++it) {
        for (int code : values((*it)[1].str())) {
            failures.insert({(*it)[2].str()[0], code});
        }
    }
    // Codes set without a state of their own: with the state reached, or
    // with no record at all.
    std::set<int> stateless;
    const std::regex assigned("flow\\.code = (\\w+);");
    for (std::sregex_iterator it(flow.begin(), flow.end(), assigned), end; it != end; ++it) {
        for (int code : values((*it)[1])) {
            stateless.insert(code);
        }
    }
    for (const auto &[name, code] : flowCodes) {
        stateless.insert(code);
    }
    ASSERT_GT(failures.size(), 20u) << "the scan of updater_flow.cpp found too little";
    ASSERT_FALSE(stateless.empty());

    const std::vector<PageRow> rows = TableRows(page, "The update flow");
    ASSERT_GT(rows.size(), 20u) << "no table under \"## The update flow\" in docs/exit_status.md";
    std::set<int> codes = stateless;
    codes.insert(0); // success
    for (const auto &[state, code] : failures) {
        codes.insert(code);
        const std::string record = "`" + std::string(1, state) + ":-" + std::to_string(code) + "`";
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const PageRow &row) {
            return row.status == code && row.record.find(record) != std::string::npos;
        })) << "status " << code << " with the record " << record << " has no row";
    }
    for (int code : stateless) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const PageRow &row) { return row.status == code; }))
            << "status " << code << " has no row";
    }
    const std::regex record("`([ACPRS]):(-?\\d+)`");
    for (const PageRow &row : rows) {
        EXPECT_EQ(codes.count(row.status), 1u) << "a row gives status " << row.status << ", which the flow never sets";
        for (std::sregex_iterator it(row.record.begin(), row.record.end(), record), end; it != end; ++it) {
            EXPECT_EQ(-std::stoi((*it)[2]), row.status) << row.record;
        }
    }

    // A bad option's record, with the status 255 it comes with.
    const auto option = Constants(SourceFile("updater/updater.cpp"), "kOptionErrorProgress");
    ASSERT_EQ(option.size(), 1u);
    EXPECT_NE(page.find("| 255 | `A:" + std::to_string(option.begin()->second) + "` |"), std::string::npos);
}

} // namespace
