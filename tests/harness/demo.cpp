// A whole firmware update on a simulated appliance, shown as the upgrade
// service would see it: a patch unpacked on the work volume, the real updater
// started from inside it, every progress record it writes, the update log,
// and what changed on the flash and the volume. A second run with a flash
// write failure shows the roll-back putting the flash back; then the
// pre-upgrade check ("updater -p") gives a blocking verdict and one with soft
// notes, installing the patch's newer disk compatibility database.
#include "appliance.h"
#include "appliance_system.h"
#include "patch_builder.h"
#include "simulated_appliance.h"
#include "simulated_disks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr int kPartitions = 6;

void Heading(const std::string &text)
{
    printf("\n=== %s ===\n", text.c_str());
}

std::vector<std::string> FlashSnapshot()
{
    std::vector<std::string> partitions;
    for (int n = 0; n < kPartitions; ++n) {
        partitions.push_back(appliance::ReadFile("/dev/mtd" + std::to_string(n)));
    }
    return partitions;
}

void ShowDirectory(const char *title)
{
    printf("%s\n", title);
    printf("  %-16s %10s %10s %10s\n", "name", "flash base", "size", "data len");
    for (const auto &entry : appliance::ReadFlashDirectory()) {
        printf("  %-16.16s 0x%08x 0x%08x 0x%08x\n", entry.name, entry.flash_base, entry.size, entry.data_length);
    }
}

void CompareFlash(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    for (int n = 0; n < kPartitions; ++n) {
        std::string name = appliance::ReadFile("/sys/class/mtd/mtd" + std::to_string(n) + "/name");
        name = "(" + name.substr(0, name.find('\n')) + ")";
        printf("  /dev/mtd%d %-16s %s\n", n, name.c_str(), before[n] == after[n] ? "unchanged" : "rewritten");
    }
}

// The command that starts the updater as the upgrade service does: the
// program seen as "updater" inside the patch directory. The built program
// is started under that name rather than put there: a patch holds only its
// own members (root's own files and directories, no link).
std::vector<std::string> UpdaterCommand(const std::vector<std::string> &options)
{
    const std::string program = appliance::BuildDir() + "/updater/updater";
    const std::string argv0 = std::string(kPatchDir) + "/updater";
    std::vector<std::string> command = appliance::ProgramPrefix();
    if (!command.empty()) {
        // The emulator takes the first word the program is to see.
        command.insert(command.end(), {"-0", argv0, program});
    } else {
        command = {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0, program};
    }
    command.insert(command.end(), options.begin(), options.end());

    std::string shown = argv0 + " ";
    for (const auto &option : options) {
        shown += option + " ";
    }
    printf("$ cd %s && %s\n", kPatchDir, shown.c_str());
    fflush(stdout);
    return command;
}

// Every record the run writes to the progress file, in order: once its log
// exists, the simulated platform appends each record written to the file.
// The file itself holds only the last one.
constexpr const char *kProgressLog = "/sim/watch/tmp_update.progress";

void PrintRecord(const std::string &record, int times)
{
    if (times == 1) {
        printf("  progress  %s\n", record.c_str());
    } else if (times > 1) {
        printf("  progress  %s (%d times in a row)\n", record.c_str(), times);
    }
}

// The whole sequence, a record written again in a row shown once with its
// count (the flash write reports after every chunk).
void ShowProgressRecords()
{
    const std::string log = appliance::ReadFile(kProgressLog);
    // Each record is "%c:%d:" and six blanks.
    const std::string end = ":      ";
    std::string last;
    int times = 0;
    for (size_t at = 0, stop; at < log.size(); at = stop + end.size()) {
        stop = log.find(end, at);
        if (stop == std::string::npos) {
            PrintRecord(last, times);
            printf("  progress  %s (torn)\n", log.substr(at).c_str());
            return;
        }
        const std::string record = log.substr(at, stop - at);
        if (record != last) {
            PrintRecord(last, times);
            last = record;
            times = 0;
        }
        ++times;
    }
    PrintRecord(last, times);
}

// Starts the updater from inside the patch directory, and prints every
// progress record it wrote. Returns the exit status.
int RunUpdater(const std::vector<std::string> &options)
{
    std::vector<std::string> command = UpdaterCommand(options);
    if (command.empty()) {
        return -1;
    }

    // A fresh progress file, as the upgrade service starts each update; the
    // tools the updater runs write their chatter to a file of their own.
    appliance::Remove("/tmp/update.progress");
    appliance::WriteFile(kProgressLog, "");
    pid_t child = fork();
    if (child == 0) {
        int out = open("/tmp/updater.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (chdir(kPatchDir) != 0 || out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
            _exit(127);
        }
        std::vector<char *> argv;
        for (auto &word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ShowProgressRecords();
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("  exit status %d\n", exitStatus);
    return exitStatus;
}

void ShowUpdateLog()
{
    printf("/var/log/corvupdate.log:\n");
    const std::string log = appliance::Exists("/var/log/corvupdate.log")
                                ? appliance::ReadFile("/var/log/corvupdate.log")
                                : std::string();
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        printf("  %s\n", log.substr(start, end - start).c_str());
    }
}

void LayOutAppliance()
{
    appliance::LayOutSimulatedAppliance();
    appliance::LayOutInstalledSystem();
}

// Runs "updater -p" from inside the patch directory and shows the verdict
// the upgrade service would show the user. Returns the exit status.
int RunCheck()
{
    std::vector<std::string> command = UpdaterCommand({"-p"});
    if (command.empty()) {
        return -1;
    }
    std::string line;
    for (const auto &word : command) {
        line += "'" + word + "' ";
    }
    const auto result = appliance::RunCommand("cd " + std::string(kPatchDir) + " && " + line + ">/dev/null 2>&1");
    printf("  exit status %d\n", result.status);
    printf("/tmp/customized_reason:\n%s",
           appliance::RunCommand("sed 's/^/  /' /tmp/customized_reason 2>/dev/null").output.c_str());
    return result.status;
}

void ShowDatabases(const char *title)
{
    printf("%s\n%s", title,
           appliance::RunCommand("cd /var/lib/disk-compatibility && for f in *.version; do "
                                 "echo \"  $f: $(cat $f)\"; done")
               .output.c_str());
}

// The disk compatibility database of this board ("qx200_host_v7"): the
// board's drive model supported up to build 31500, or from it on.
std::string DiskDatabase(bool supportedFromNextBuild)
{
    const char *before = supportedFromNextBuild ? "unverified" : "support";
    const char *after = supportedFromNextBuild ? "support" : "not_support";
    return std::string(R"({"disk_compatbility_info": {"WDC WD40EFRX-68N": {"default": {"znm_ver": ["31500.0"],)"
                       R"( "compatibility_interval": [{"compatibility": ")") +
           before + R"("}, {"compatibility": ")" + after + R"("}]}}}})";
}

int CheckDemo()
{
    Heading("The pre-upgrade check (updater -p): a block");
    // The next boot consumed what was staged; the work volume is a volume
    // of its own now, which the check measures for the patch's packages.
    appliance::MountVolume("/volume1", 256 << 20, "/dev/md2");
    appliance::PatchOptions options;
    options.version["buildnumber"] = "31500";
    options.strings["enu"] = std::nullopt;
    options.diskDatabases.push_back({"qx200_host_v7", "20", DiskDatabase(false)});
    appliance::BuildPatch(kPatchDir, options);
    printf("Patch build 31500 with its user texts (texts/enu/strings) and DiskCompatibilityDB.tar.\n");
    appliance::WriteFile("/var/packages/Reelbay/enabled", "");
    appliance::WriteFile("/var/packages/Reelbay/INFO", "package=\"Reelbay\"\nversion=\"3.1.0-1320\"\n");
    printf("Installed: the video package Reelbay 3.1.0-1320 (build 1555 or later is needed).\n");
    const int blocked = RunCheck();

    Heading("The pre-upgrade check: soft notes");
    appliance::Remove("/var/packages/Reelbay");
    appliance::WriteFile("/var/packages/Notepine/enabled", "");
    appliance::WriteFile("/var/packages/Gridlane/INFO", "package=\"Gridlane\"\nversion=\"2.3.1\"\n");
    // One of the maker's drives in the first bay, and the database this
    // board has installed: version 19, which supports the drive.
    appliance::SetBoardKeys({{"internalportcfg", "0xf"}, {"esataportcfg", "0x10"}, {"usbportcfg", "0x30000"},
                             {"upnpmodelname", "QX200"}, {"support_disk_compatibility", "yes"}});
    appliance::SetKernelValue("corv_hw_version", "QX200-j\n");
    appliance::AddDisk({.name = "sda", .ataPort = 1});
    appliance::WriteFile("/run/corvstorage/disks/sda/vendor", "Corvanta\n");
    appliance::WriteFile("/var/lib/disk-compatibility/qx200_host_v7.version", "19\n");
    appliance::WriteFile("/var/lib/disk-compatibility/qx200_host_v7.db", DiskDatabase(true));
    printf("Installed: the package Notepine (never supported by the new system), the document suite "
           "Gridlane 2.3.1,\n  and a maker's drive WDC WD40EFRX-68N in bay 1.\n");
    ShowDatabases("Disk compatibility databases before:");
    const int noted = RunCheck();
    ShowDatabases("Disk compatibility databases after (the patch's newer one is installed, and says the drive is "
                  "not supported from build 31500 on):");
    return blocked == 62 && noted == 62 ? 0 : 1;
}

int Demo()
{
    Heading("A simulated appliance");
    LayOutAppliance();
    ShowDirectory("The boot loader's flash directory (/dev/mtd5):");
    printf("Installed system (/etc.defaults/VERSION): 7.0 build 7400\n");

    Heading("A patch, unpacked on the work volume");
    auto patch = appliance::BuildPatch(kPatchDir);
    for (const auto &[name, size] : patch.files) {
        if (name.find('/') == std::string::npos) {
            printf("  %-22s %10llu bytes\n", name.c_str(), static_cast<unsigned long long>(size));
        }
    }
    printf("  patch build %s\n", patch.version["buildnumber"].c_str());

    Heading("The update");
    const auto before = FlashSnapshot();
    int status = RunUpdater({});
    ShowUpdateLog();
    printf("Flash:\n");
    CompareFlash(before, FlashSnapshot());
    ShowDirectory("The flash directory now:");
    printf("Staged on the work volume for the next boot:\n%s",
           appliance::RunCommand("cd /volume1 && ls -l | grep -v upd@te | sed 's/^/  /'").output.c_str());
    printf("Staged archive's checksum line:\n  %s",
           appliance::RunCommand("cat /volume1/checksum.corv 2>/dev/null").output.c_str());
    if (status != 0) {
        printf("The update failed.\n");
        return 1;
    }

    Heading("A second update whose flash write fails");
    // The next boot consumes what was staged; then a newer patch arrives.
    appliance::RunCommand("cd /volume1 && rm -rf CorvUpgrade* checksum.corv sas_fw_upgrade_tool");
    appliance::Remove(kPatchDir);
    appliance::Remove("/var/log/corvupdate.log");
    appliance::PatchOptions newer;
    newer.version["buildnumber"] = "7600";
    newer.imageSizes["rd.bin"] = 0x2B0000;
    appliance::BuildPatch(kPatchDir, newer);
    // Every write to the ramdisk's partition fails: three attempts, then
    // the roll-back from the raw backups.
    appliance::PlanFaults("write:/dev/mtd2 * 5\n");
    const auto beforeFailure = FlashSnapshot();
    int failed = RunUpdater({});
    appliance::PlanFaults("");
    ShowUpdateLog();
    printf("Flash after the roll-back:\n");
    CompareFlash(beforeFailure, FlashSnapshot());
    const bool restored = beforeFailure == FlashSnapshot();
    printf("The flash is %s the one before the failed update.\n",
           restored ? "byte for byte" : "NOT");
    const std::string left = appliance::RunCommand("cd /volume1 && ls | grep -v upd@te | tr '\\n' ' '").output;
    printf("Staged payloads left on the work volume: %s\n", left.empty() ? "none" : left.c_str());
    if (failed != 20 || !restored) {
        return 1;
    }
    return CheckDemo();
}

} // namespace

int main(int argc, char **argv)
{
    appliance::EnterSandbox(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Demo();
    } catch (const std::exception &e) {
        fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
