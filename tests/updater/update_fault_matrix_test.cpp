// A whole update once per fault point: each request of the simulated flash
// and boot devices, and each call of every program the flow starts, fails in
// turn, one per run. After every run the box is as it was before, with the
// failure code of the stage that failed reported, or, where the flow rides
// out the failure (a retried erase, a payload move that is only logged), the
// update is whole.
//
// Each kind of request or program is a test of its own: a clean run counts
// how many the update makes, then every count from 1 to that number fails
// once, each run on a fresh appliance with the one patch built for the kind.
// Under the emulator of the 32-bit ARM build an update takes several times
// as long, so there only a sample of the counts runs (the first, the last
// and every third); the native build tries them all.
#include "shell_command.h"
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using flashtest::FlashState;
using flashtest::ReadBytes;
using flashtest::Snapshot;

constexpr const char *kCalls = "/sim/matrix";
constexpr int kDeviceError = 5; // EIO
constexpr const char *kUbootScript = "uboot_do_upd.sh";
constexpr const char *kManutil = "updater_manutil";

struct FaultKind {
    const char *name;
    std::string kind; // a device request kind of the simulated platform, or a program's path
    bool program;
    bool emmc = false;
};

// A case shows as its name in the test's description.
void PrintTo(const FaultKind &c, std::ostream *os)
{
    *os << c.name;
}

// What the flow makes of a board without eMMC: the flash requests, the
// system partition's mount for the recover patch, and the programs; the
// eMMC board adds the boot partition's mount.
const std::vector<FaultKind> kKinds = {
    {"DeviceInfo", "MEMGETINFO", false},
    {"Erase", "MEMERASE", false},
    {"Unlock", "MEMUNLOCK", false},
    {"PartitionSize", "PARTITION_SIZE", false},
    {"DirectoryEntry", "FIS_ENTRY", false},
    {"DriverBuffer", "MTD_BUFFER", false},
    {"WriteBootLoader", "write:/dev/mtd0", false},
    {"WriteKernel", "write:/dev/mtd1", false},
    {"WriteRamdisk", "write:/dev/mtd2", false},
    {"WriteVendor", "write:/dev/mtd3", false},
    {"MountSystemPartition", "mount:/dev/md0", false},
    {"MountEmmcBoot", "mount:/dev/sda4", false, true},
    {"Copy", "/bin/cp", true},
    {"Move", "/bin/mv", true},
    {"Remove", "/bin/rm", true},
    {"MakeDirectory", "/bin/mkdir", true},
    {"FlashBackup", "/bin/dd", true},
    {"Mount", "/bin/mount", true},
    {"Unmount", "/bin/umount", true},
    {"Grep", "/bin/grep", true},
    {"Decompress", "/usr/bin/xz", true},
    {"Checksum", "/usr/bin/cksum", true},
    {"EmmcCopy", "/bin/cp", true, true},
    {"EmmcChecksum", "/usr/bin/cksum", true, true},
    {"BootLoaderScript", kUbootScript, true},
    {"MakerTool", kManutil, true},
};

std::string CallsFile(const std::string &program, const char *what)
{
    std::string name = program;
    for (char &c : name) {
        c = c == '/' ? '_' : c;
    }
    return std::string(kCalls) + "/" + name + "." + what;
}

// Shell lines that count one call of the program and fail the planned one.
// Only built-ins: a command substitution would start a subshell and a cat
// for every call the update makes.
std::string CountCall(const std::string &program)
{
    const std::string count = corv::ShellQuote(CallsFile(program, "count"));
    const std::string fail = corv::ShellQuote(CallsFile(program, "fail"));
    return "matrix_n=0; [ -f " + count + " ] && read -r matrix_n < " + count + "\nmatrix_n=$((matrix_n + 1)); echo $matrix_n > " +
           count + "\nmatrix_fail=; [ -f " + fail + " ] && read -r matrix_fail < " + fail +
           "\n[ \"$matrix_n\" = \"$matrix_fail\" ] && exit 1\n";
}

long ReadCount(const std::string &path)
{
    const std::string text = appliance::Exists(path) ? appliance::ReadFile(path) : "";
    return text.empty() ? 0 : std::stol(text);
}

// A directory, file or link as it lay in the appliance. Every fault point
// lays the same patch and programs out again on a fresh appliance; writing
// them back from memory starts no shell, tar or cp, whose starts would cost
// more than the writes.
struct KeptEntry {
    std::string path;
    fs::file_type type;
    fs::perms perms;
    std::string content; // a file's bytes, a link's target
};

std::vector<KeptEntry> Keep(const std::string &path)
{
    std::vector<KeptEntry> kept;
    auto add = [&](const fs::path &at) {
        const fs::file_status status = fs::symlink_status(at);
        KeptEntry entry{at.string(), status.type(), status.permissions(), ""};
        if (entry.type == fs::file_type::symlink) {
            entry.content = fs::read_symlink(at).string();
        } else if (entry.type == fs::file_type::regular) {
            entry.content = ReadBytes(entry.path);
        }
        kept.push_back(std::move(entry));
    };
    add(path);
    if (fs::is_directory(fs::symlink_status(path))) {
        // Parents come before what they hold.
        for (const auto &entry : fs::recursive_directory_iterator(path)) {
            add(entry.path());
        }
    }
    return kept;
}

void LayBack(const std::vector<KeptEntry> &kept)
{
    for (const KeptEntry &entry : kept) {
        const std::string &path = entry.path;
        switch (entry.type) {
        case fs::file_type::directory:
            appliance::MakeDir(path, static_cast<mode_t>(entry.perms));
            break;
        case fs::file_type::symlink:
            fs::create_symlink(entry.content, path);
            break;
        case fs::file_type::regular:
            appliance::WriteFile(path, entry.content, static_cast<mode_t>(entry.perms));
            break;
        default:
            ADD_FAILURE() << "cannot lay out " << entry.path << " again";
        }
    }
}

// The names in a flat directory, each with its size and a hash of its bytes
// (a short line to show when they differ), read without starting a program:
// every fault point reads the boot partition twice.
std::map<std::string, std::string> Files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file()) {
            files[name] = "not a file";
            continue;
        }
        const std::string bytes = ReadBytes(entry.path().string());
        files[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

// The failure codes of the stage a run stopped in, as the flow's table of
// stages gives them: the failure record's state letter and, in the flash
// stage, the last progress value reported before it name the step.
std::set<int> StageCodes(const std::vector<std::string> &records, bool emmc)
{
    const char state = records.back()[0];
    const std::string before = records.size() < 2 ? "" : records[records.size() - 2];
    switch (state) {
    case 'A':
        // The patch files' check refuses an image (19) or a payload (26)
        // before any record; after 'A' 10 only the driver buffer is left.
        return before.empty() ? std::set<int>{19, 26} : before == "A:10" ? std::set<int>{23} : std::set<int>{};
    case 'P': {
        if (before.empty() || before[0] != 'P') {
            return {};
        }
        const int value = std::stoi(before.substr(2));
        // From each reported value on, the step that runs next fails with:
        const std::map<int, int> mtd = {{0, 18}, {10, 19}, {20, 15}, {60, 20}};
        const std::map<int, int> withEmmc = {{0, 19},  {10, 19}, {20, 15}, {30, 16}, {40, 21},
                                             {50, 18}, {60, 19}, {70, 15}, {80, 20}};
        const auto &steps = emmc ? withEmmc : mtd;
        auto step = steps.upper_bound(value);
        return step == steps.begin() ? std::set<int>{} : std::set<int>{std::prev(step)->second};
    }
    case 'C':
        return {26}; // staging (a board without dual heads rides out the recover patch)
    case 'R':
        return {23}; // the driver buffer's release, after a whole update
    default:
        return {};
    }
}

class UpdateFaultMatrix : public flowtest::UpdateFlowTest, public ::testing::WithParamInterface<FaultKind> {
protected:
    // A fresh appliance with the kind's patch and, for a program, its
    // counting stand-in; the flash as it is before the run.
    FlashState Prepare(const std::vector<KeptEntry> &patch)
    {
        const FaultKind &c = GetParam();
        appliance::Reset();
        LayOut({.emmc = c.emmc});
        LayBack(patch);
        appliance::MakeDir(kCalls);
        if (c.program && c.kind.front() == '/') {
            const std::string real = CallsFile(c.kind, "real");
            appliance::CopyTree(c.kind, real);
            appliance::InstallTool(c.kind, "#!/bin/sh\n" + CountCall(c.kind) + "exec " + corv::ShellQuote(real) +
                                               " \"$@\"\n");
        }
        return Snapshot();
    }

    // The patch (small images, so that a write fails at few points), with
    // the boot-loader script and the maker's tool counted; kept in memory.
    // It is the same for every kind and board: the harness builds it once
    // for all of them.
    std::vector<KeptEntry> BuildOnce()
    {
        Build({.imageSizes = {{"RedBoot.msys", 0x4000}, {"zImage", 0x8000}, {"rd.bin", 0x8000}, {"vendor", 0x100}},
               .ubootScript = CountCall(kUbootScript),
               .manutil = "#!/bin/sh\n" + CountCall(kManutil)});
        return Keep(flowtest::kPatch);
    }

    void Plan(long count)
    {
        const FaultKind &c = GetParam();
        if (c.program) {
            appliance::WriteFile(CallsFile(c.kind, "fail"), std::to_string(count) + "\n");
        } else {
            // Count 0 never comes: the requests are only counted.
            appliance::PlanFaults(c.kind + " " + std::to_string(count) + " " + std::to_string(kDeviceError) + "\n");
        }
    }

    long Made() const
    {
        const FaultKind &c = GetParam();
        if (c.program) {
            return ReadCount(CallsFile(c.kind, "count"));
        }
        std::string counter = "/sim/platform/count.";
        for (char ch : c.kind) {
            counter += (ch == '/' || ch == ' ') ? '_' : ch;
        }
        return ReadCount(counter);
    }
};

TEST_P(UpdateFaultMatrix, EveryFailureLeavesTheBoxAsItWasOrWhole)
{
    const FaultKind &c = GetParam();
    const std::vector<KeptEntry> patch = BuildOnce();

    Prepare(patch);
    const auto images = Images();
    Plan(0);
    auto clean = Run();
    ASSERT_EQ(clean.status, 0) << clean.output;
    const long made = Made();
    ASSERT_GT(made, 0) << "the update makes no " << c.kind;

    const bool sample = !appliance::ProgramPrefix().empty();
    long tried = 0;
    for (long count = 1; count <= made; ++count) {
        if (sample && count != 1 && count != made && count % 3 != 0) {
            continue;
        }
        ++tried;
        SCOPED_TRACE(c.kind + " fails at " + std::to_string(count) + " of " + std::to_string(made));
        const FlashState before = Prepare(patch);
        const auto bootBefore = c.emmc ? Files(flowtest::kEmmcBoot) : std::map<std::string, std::string>{};
        Plan(count);
        auto run = Run();
        const std::string records = ::testing::PrintToString(run.progress);
        ASSERT_FALSE(run.progress.empty()) << run.output;
        // The last record, over the blank tail of a longer one before it.
        const std::string last = LastProgress(run) + ":      ";
        const std::string file = appliance::ReadFile(flowtest::kProgress);
        EXPECT_TRUE(file.compare(0, last.size(), last) == 0 && file.find_first_not_of(' ', last.size()) == std::string::npos)
            << "progress file: [" << file << "] " << records;
        if (run.status == 0 || run.progress.back()[0] == 'R') {
            // Ridden out, or a late failure of a whole update.
            EXPECT_EQ(run.status, run.status == 0 ? 0 : 23) << run.output;
            EXPECT_EQ(LastProgress(run), run.status == 0 ? "R:0" : "R:-23") << records;
            EXPECT_TRUE(FlashHolds(images));
            EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar")));
            continue;
        }
        EXPECT_TRUE(StageCodes(run.progress, c.emmc).count(run.status))
            << "exit status " << run.status << " after " << records << "\n" << run.output;
        EXPECT_EQ(LastProgress(run).substr(1), ":-" + std::to_string(run.status)) << records;
        EXPECT_TRUE(Snapshot() == before) << flashtest::Differences(before, Snapshot());
        EXPECT_TRUE(NothingStaged());
        if (c.emmc) {
            // Nothing the install added stays ("rd.bin", "checksum.corv").
            EXPECT_EQ(Files(flowtest::kEmmcBoot), bootBefore);
        }
    }
    std::printf("%s: %ld fault points tried of %ld\n", c.kind.c_str(), tried, made);
    RecordProperty("fault_points", static_cast<int>(tried));
}

INSTANTIATE_TEST_SUITE_P(UpdateSafety, UpdateFaultMatrix, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FaultKind> &info) { return std::string(info.param.name); });

} // namespace
