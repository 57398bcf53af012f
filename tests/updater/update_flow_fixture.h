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
#include <fcntl.h>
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
// The RAID board's system partition, as its backing directory shows it.
constexpr const char *kSystemPartition = "/sim/blk/md0";
// The eMMC boot partition's backing directory.
constexpr const char *kEmmcBoot = "/sim/blk/sda4";
// The host's own tools, for stand-ins that wrap them.
constexpr const char *kHostBin = "/.host-usr/bin";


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
    void TearDown() override
    {
        if (progressReader_ >= 0) {
            close(progressReader_);
        }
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

    // A patch in dir with the updater in it, as the upgrade service unpacks
    // one.
    appliance::BuiltPatch Build(const appliance::PatchOptions &options = {}, const std::string &dir = kPatch)
    {
        auto patch = appliance::BuildPatch(dir, options);
        Link(dir + "/updater");
        return patch;
    }

    // The program at path (a link, so that it is not one of the patch's
    // files), for runs whose first word is that path.
    static void Link(const std::string &path)
    {
        appliance::Remove(path);
        auto result =
            appliance::RunCommand("ln -s " + corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " " + corv::ShellQuote(path));
        ASSERT_EQ(result.status, 0) << result.output;
    }

    // Runs the program with first word argv0 from the directory cwd. A word
    // without '/' is found through the PATH, as a shell finds it.
    RunResult Run(const std::string &args = "", const std::string &argv0 = std::string(kPatch) + "/updater",
                  const std::string &cwd = "/")
    {
        RecordProgress();
        std::string command = "cd " + corv::ShellQuote(cwd) + " && ";
        const auto prefix = appliance::ProgramPrefix();
        if (prefix.empty()) {
            if (argv0.find('/') == std::string::npos) {
                appliance::MakeDir("/tmp/path");
                Link("/tmp/path/" + argv0);
                command += "PATH=/tmp/path:$PATH ";
            }
            command += corv::ShellQuote(argv0);
        } else {
            for (const auto &part : prefix) {
                command += corv::ShellQuote(part) + " ";
            }
            command += "-0 " + corv::ShellQuote(argv0) + " " + corv::ShellQuote(appliance::BuildDir() + "/updater/updater");
        }
        auto result = appliance::RunCommand(command + " " + args + " 2>&1");
        RunResult run;
        run.status = result.status;
        run.output = result.output;
        run.progress = ReadProgress();
        return run;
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
    // The progress file as a pipe that this test drains after the run: the
    // program writes each record at the start of "the file", and every one
    // of them arrives here in order.
    void RecordProgress()
    {
        if (progressReader_ >= 0) {
            close(progressReader_);
        }
        appliance::Remove(kProgress);
        ASSERT_EQ(mkfifo(kProgress, 0644), 0) << strerror(errno);
        progressReader_ = open(kProgress, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(progressReader_, 0) << strerror(errno);
        fcntl(progressReader_, F_SETPIPE_SZ, 1 << 20);
    }

    std::vector<std::string> ReadProgress()
    {
        std::string bytes;
        char block[4096];
        for (ssize_t got; (got = read(progressReader_, block, sizeof block)) > 0;) {
            bytes.append(block, static_cast<size_t>(got));
        }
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

    int progressReader_ = -1;
};

} // namespace flowtest
