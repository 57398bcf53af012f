// The real updater program run as the upgrade service runs it: from inside an
// unpacked patch on the work volume of a simulated appliance, with every
// progress record it writes kept in order.
#pragma once

#include "appliance.h"
#include "flash_fixture.h"
#include "patch_builder.h"
#include "shell_command.h"
#include "simulated_appliance.h"
#include "updater.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace flowtest {

constexpr const char *kWorkVolume = "/volume1";
constexpr const char *kPatch = "/volume1/upd@te";
constexpr const char *kProgress = "/tmp/update.progress";
// The simulated platform's log of every write to the progress file.
constexpr const char *kProgressLog = "/sim/watch/tmp_update.progress";
// The exit status of a run in the background, as a FIFO.
constexpr const char *kBackgroundStatus = "/tmp/background.status";
// The RAID board's system partition, as its backing directory shows it.
constexpr const char *kSystemPartition = "/sim/blk/md0";
// The eMMC boot partition's backing directory.
constexpr const char *kEmmcBoot = "/sim/blk/sda4";
// The host's own tools, for stand-ins that wrap them.
constexpr const char *kHostBin = "/.host-usr/bin";


// Every name the staging puts on the work volume.
constexpr const char *kStagedNames[] = {"CorvUpgrade.tar", "CorvUpgrade.tar.gz", "CorvUpgradePackages",
                                        "CorvUpgradeIndexdb.txz", "CorvUpgradeCorvhdpackImg.txz",
                                        "sas_fw_upgrade_tool"};

struct Board {
    bool emmc = false;
    int systemBuild = 7400;
};

struct RunResult {
    int status = -1;
    std::string output;
    // Every progress record of the run, e.g. "P:60", in the order written.
    std::vector<std::string> progress;
};

class UpdateFlowTest : public appliance::ApplianceTest {
protected:
    // The program at path behind a script that runs the lines first, at
    // every call.
    static void BeforeEveryCall(const std::string &path, const std::string &lines)
    {
        const std::string real = "/tmp/real" + path;
        if (!appliance::Exists(real)) {
            appliance::CopyTree(path, real);
        }
        appliance::InstallTool(path, "#!/bin/sh\n" + lines + "\nexec " + corv::ShellQuote(real) + " \"$@\"\n");
    }

    // An installed system of the given build on the RAID board with a 4 GiB
    // system partition, an empty work volume, and on eMMC boards the
    // installed boot images.
    void LayOut(const Board &board = {})
    {
        appliance::SimulatedApplianceOptions options;
        if (board.emmc) {
            options.boardFlags["support_emmc_boot"] = "yes";
        }
        appliance::LayOutSimulatedAppliance(options);
        appliance::InstalledSystem system;
        system.build = board.systemBuild;
        system.workVolume = kWorkVolume;
        appliance::LayOutInstalledSystem(system);
        if (board.emmc) {
            for (const char *image : {"zImage", "rd.gz", "vendor"}) {
                appliance::WriteFile(std::string(kEmmcBoot) + "/" + image, std::string("old ") + image);
            }
        }
    }

    // A patch in dir, as the upgrade service unpacks one. The program is not
    // put in it: Run starts the built one under the name of the patch's.
    appliance::BuiltPatch Build(const appliance::PatchOptions &options = {}, const std::string &dir = kPatch)
    {
        return appliance::BuildPatch(dir, options);
    }

    // Runs the program with first word argv0 from the directory cwd (a word
    // without '/' as a shell passes a program it found through the PATH),
    // started by the command words of starter when given (quoted for the
    // shell: e.g. a tool that watches its calls).
    RunResult Run(const std::string &args = "", const std::string &argv0 = std::string(kPatch) + "/updater",
                  const std::string &cwd = "/", const std::string &starter = "")
    {
        RecordProgress();
        auto result = appliance::RunCommand(Command(args, argv0, cwd, starter));
        RunResult run;
        run.status = result.status;
        run.output = result.output;
        run.progress = ReadProgress();
        return run;
    }

    // Starts the program as Run does and returns at once; WaitForBackground
    // gives its exit status once it has ended.
    void StartInBackground(const std::string &args = "", const std::string &argv0 = std::string(kPatch) + "/updater")
    {
        RecordProgress();
        appliance::Remove(kBackgroundStatus);
        ASSERT_EQ(mkfifo(kBackgroundStatus, 0600), 0) << strerror(errno);
        const std::string command = "(" + Command(args, argv0, "/") + " > /tmp/background.out; echo $? > " +
                                    kBackgroundStatus + ") < /dev/null > /dev/null 2>&1 &";
        ASSERT_EQ(appliance::RunCommand(command).status, 0);
    }

    static int WaitForBackground()
    {
        std::ifstream status(kBackgroundStatus);
        int code = -1;
        status >> code;
        return code;
    }

    // The appliance's checksum tool behind a script that first runs the
    // given shell lines (with the tool's arguments as "$@").
    static void WrapChecksumTool(const std::string &lines)
    {
        appliance::InstallToolFrom("/tmp/real-cksum", appliance::BuildDir() + "/platform/tools/cksum");
        appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\n" + lines + "\nexec /tmp/real-cksum \"$@\"\n");
    }

    // The update flow inside this process, for boards the simulated platform
    // does not offer to the program.
    RunResult RunFlowHere(const UPDTFLOWOPTIONS &options)
    {
        RecordProgress();
        RunResult run;
        run.status = UPDTUpdateFlow(&options);
        run.progress = ReadProgress();
        return run;
    }

    // Whether the records hold these, in this order (others may lie between).
    static ::testing::AssertionResult InOrder(const std::vector<std::string> &records,
                                              const std::vector<std::string> &expected)
    {
        size_t at = 0;
        for (const auto &record : records) {
            if (at < expected.size() && record == expected[at]) {
                ++at;
            }
        }
        if (at == expected.size()) {
            return ::testing::AssertionSuccess();
        }
        std::string all;
        for (const auto &record : records) {
            all += record + " ";
        }
        return ::testing::AssertionFailure() << "missing " << expected[at] << " in order; records: " << all;
    }

    static bool AnyWithState(const std::vector<std::string> &records, char state)
    {
        for (const auto &record : records) {
            if (!record.empty() && record[0] == state) {
                return true;
            }
        }
        return false;
    }

    // The index of the first (or last) log message holding the fragment, -1
    // if none.
    static long LogIndex(const std::string &fragment, bool last = false)
    {
        const auto log = appliance::SyslogMessages();
        long found = -1;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].find(fragment) != std::string::npos) {
                found = static_cast<long>(i);
                if (!last) {
                    break;
                }
            }
        }
        return found;
    }

    static std::string Staged(const std::string &name) { return std::string(kWorkVolume) + "/" + name; }

    // Whether the flash holds these images, each with its directory entry.
    static ::testing::AssertionResult FlashHolds(const std::map<std::string, std::string> &images)
    {
        const char *imageOf[] = {"RedBoot.msys", "zImage", "rd.bin", "vendor"};
        const auto directory = appliance::ReadFlashDirectory();
        for (size_t n = 0; n < 4; ++n) {
            const std::string &image = images.at(imageOf[n]);
            if (!StartsWith(flashtest::ReadBytes("/dev/mtd" + std::to_string(n)), image) ||
                directory.at(n).data_length != image.size()) {
                return ::testing::AssertionFailure() << imageOf[n] << " is not on the flash as written";
            }
        }
        return ::testing::AssertionSuccess();
    }

    static ::testing::AssertionResult NothingStaged()
    {
        for (const char *name : kStagedNames) {
            if (appliance::Exists(Staged(name))) {
                return ::testing::AssertionFailure() << name << " is staged";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Images of the patch, read before the run moves things.
    static std::map<std::string, std::string> Images(const std::string &dir = kPatch)
    {
        std::map<std::string, std::string> images;
        for (const char *name : {"RedBoot.msys", "zImage", "rd.bin", "vendor"}) {
            images[name] = flashtest::ReadBytes(dir + "/" + name);
        }
        return images;
    }

    static bool StartsWith(const std::string &bytes, const std::string &prefix)
    {
        return bytes.size() >= prefix.size() && bytes.compare(0, prefix.size(), prefix) == 0;
    }

    // Puts a payload of every staged name on the work volume.
    static void StageStalePayloads()
    {
        for (const char *name : kStagedNames) {
            const std::string path = Staged(name);
            if (std::string(name).find('.') == std::string::npos || std::string(name) == "CorvUpgradePackages") {
                appliance::WriteFile(path + "/stale", "stale");
            } else {
                appliance::WriteFile(path, "stale");
            }
        }
    }

    // What stands at every staged name (and the archive's checksum list):
    // each file's content, each tree's files.
    static std::map<std::string, std::string> StagedNow()
    {
        std::map<std::string, std::string> staged;
        std::vector<std::string> names(std::begin(kStagedNames), std::end(kStagedNames));
        names.push_back("checksum.corv");
        for (const auto &name : names) {
            struct stat st;
            if (lstat(Staged(name).c_str(), &st) != 0) {
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                staged[name] = flashtest::ReadBytes(Staged(name));
                continue;
            }
            for (const auto &[file, content] : Tree(Staged(name))) {
                staged[name + "/" + file.substr(2)] = content;
            }
        }
        return staged;
    }

    // A stand-in for /bin/rm that logs what it removes, then removes it.
    static void LogRemovals()
    {
        appliance::InstallTool("/bin/rm", std::string("#!/bin/sh\n") + kHostBin + "/logger -t rm \"rm $*\"\nexec " +
                                              kHostBin + "/rm \"$@\"\n");
    }

    static std::string LastProgress(const RunResult &run) { return run.progress.empty() ? "" : run.progress.back(); }

    // Every file and directory under dir, with the files' contents.
    static std::map<std::string, std::string> Tree(const std::string &dir)
    {
        std::map<std::string, std::string> tree;
        auto result = appliance::RunCommand("cd " + corv::ShellQuote(dir) + " && find . -mindepth 1 | sort");
        std::istringstream names(result.output);
        for (std::string name; std::getline(names, name);) {
            struct stat st;
            const std::string path = dir + "/" + name.substr(2);
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                tree[name] = flashtest::ReadBytes(path);
            } else {
                tree[name] = "<dir>";
            }
        }
        return tree;
    }

private:
    // The shell command that runs the program as Run describes.
    static std::string Command(const std::string &args, const std::string &argv0, const std::string &cwd,
                               const std::string &starter = "")
    {
        std::string command = "cd " + corv::ShellQuote(cwd) + " && " + (starter.empty() ? "" : starter + " ");
        const auto prefix = appliance::ProgramPrefix();
        if (prefix.empty()) {
            // The built program under the first word the patch's is started
            // by (a bare name as a shell passes one it found through the
            // PATH): a patch holds only its own members, which a link to the
            // build tree is not.
            command += "/bin/bash -c 'exec -a \"$0\" \"$@\"' " + corv::ShellQuote(argv0) + " " +
                       corv::ShellQuote(appliance::BuildDir() + "/updater/updater");
        } else {
            for (const auto &part : prefix) {
                command += corv::ShellQuote(part) + " ";
            }
            command += "-0 " + corv::ShellQuote(argv0) + " " +
                       corv::ShellQuote(appliance::BuildDir() + "/updater/updater");
        }
        return command + " " + args + " 2>&1";
    }

    // Every record the program writes to the progress file, in order: the
    // simulated platform appends each one to the watch log laid out here.
    void RecordProgress() { appliance::WriteFile(kProgressLog, ""); }

    std::vector<std::string> ReadProgress()
    {
        const std::string bytes = appliance::ReadFile(kProgressLog);
        // Each record is "%c:%d:" and six blanks.
        std::vector<std::string> records;
        const std::string end = ":      ";
        for (size_t at = 0; at < bytes.size();) {
            const size_t stop = bytes.find(end, at);
            if (stop == std::string::npos) {
                ADD_FAILURE() << "torn progress record: " << bytes.substr(at);
                break;
            }
            records.push_back(bytes.substr(at, stop - at));
            at = stop + end.size();
        }
        return records;
    }
};

// Shell lines for a stand-in the updater starts: they kill the updater and
// every process between it and the stand-in at once (the updater first, the
// caller last), as a power cut would.
inline std::string PowerCut()
{
    return R"(p=$$; tree=""
while [ "$p" -gt 1 ]; do
  tree="$p $tree"
  if tr '\0' ' ' < /proc/$p/cmdline | grep -q 'upd@te/updater'; then kill -KILL $tree; exit 1; fi
  p=$(awk '{print $4}' /proc/$p/stat)
done)";
}

} // namespace flowtest
