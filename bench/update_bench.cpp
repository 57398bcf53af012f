// A whole update on the simulated appliance with a large root archive,
// against what its payload work costs at the least: "xz -cd" of the same
// archive plus the checksum tool over the result. Also the updater's own
// peak memory, for two archive sizes: it streams the archive, so the peak
// must not grow with it.
#include "appliance.h"
#include "patch_builder.h"
#include "simulated_appliance.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kPatchDir = "/volume1/upd@te";

struct Measure {
    double seconds;
    long peakKB;
    int status;
};

// The peak resident size the kernel has seen for the process so far.
long HighWaterKB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

Measure RunUpdate()
{
    // The built program started under the name of the patch's, which it
    // takes its patch directory from: a patch holds only its own members,
    // which a link to the build tree is not.
    const std::string program = appliance::BuildDir() + "/updater/updater";
    const std::string argv0 = std::string(kPatchDir) + "/updater";
    std::vector<std::string> command = appliance::ProgramPrefix();
    std::string path = program;
    if (command.empty()) {
        command.push_back(argv0);
    } else {
        path = command.front();
        command.insert(command.end(), {"-0", argv0, program});
    }
    fflush(stdout);
    const auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        freopen("/tmp/updater.out", "w", stdout);
        freopen("/tmp/updater.out", "a", stderr);
        if (chdir(kPatchDir) != 0) {
            _exit(127);
        }
        std::vector<char *> argv;
        for (auto &word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    long peak = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        peak = std::max(peak, HighWaterKB(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, peak, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double TimeCommand(const std::string &command)
{
    const auto start = Clock::now();
    auto result = appliance::RunCommand(command);
    if (result.status != 0) {
        fprintf(stderr, "%s failed: %s\n", command.c_str(), result.output.c_str());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    appliance::EnterSandbox(argc, argv);
    // Best and median of this many runs of each side, every run on a fresh
    // appliance. On a shared machine the median of the ratios taken within
    // one run (both sides under the same load) moves least.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    printf("%-10s %12s %14s %8s %16s %14s %14s %12s\n", "archive", "update (s)", "xz+cksum (s)", "ratio",
           "updater peak KB", "median upd.", "median ref.", "median ratio");
    int failures = 0;
    for (uint64_t mib : {8, 64}) {
        double update = 0;
        double baseline = 0;
        long peakKB = 0;
        std::vector<double> updates;
        std::vector<double> references;
        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            appliance::Reset();
            appliance::LayOutSimulatedAppliance();
            appliance::LayOutInstalledSystem();
            appliance::PatchOptions options;
            options.rootArchiveBytes = mib << 20;
            appliance::BuildPatch(kPatchDir, options);
            appliance::RunCommand("cp /volume1/upd@te/hda1.tgz /volume1/archive.txz");
            // Both sides start with nothing of the set-up left unwritten: the
            // update syncs what it stages, and that must not include the
            // patch just built.
            appliance::RunCommand("sync");

            const Measure measured = RunUpdate();
            appliance::RunCommand("sync");
            const double reference =
                TimeCommand("/usr/bin/xz -cd /volume1/archive.txz > /volume1/plain.tar && /usr/bin/cksum -o 3 "
                            "/volume1/plain.tar > /dev/null");
            if (measured.status != 0) {
                fprintf(stderr, "the update ended with %d\n", measured.status);
                ++failures;
            }
            update = run == 0 ? measured.seconds : std::min(update, measured.seconds);
            baseline = run == 0 ? reference : std::min(baseline, reference);
            peakKB = std::max(peakKB, measured.peakKB);
            updates.push_back(measured.seconds);
            references.push_back(reference);
            ratios.push_back(measured.seconds / reference);
        }
        printf("%4llu MiB   %12.2f %14.2f %7.2fx %16ld %14.2f %14.2f %11.2fx\n", static_cast<unsigned long long>(mib),
               update, baseline, update / baseline, peakKB, Median(updates), Median(references), Median(ratios));
    }
    return failures == 0 ? 0 : 1;
}
