// Directory checksum check against two references over the same files: the
// checksum tool run once per file (what the check must do by design), which
// isolates the check's own cost (scratch file, samples, parsing); and zlib's
// crc32 in this process, which shows what the per-file tool runs cost on top
// of reading and summing. Run inside the appliance sandbox:
//   cksum_bench [repetitions]
#include "appliance.h"
#include "bench_timing.h"
#include "corelib.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kFiles = 200;
constexpr uint64_t kTotalBytes = uint64_t{512} << 20;
const std::string kDir = "/volume1/cksum_bench";


std::string FileName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "file%03d.bin", i);
    return name;
}

// Sizes differ from file to file (by up to a fifth) and add up to the total.
uint64_t FileSize(int i)
{
    const uint64_t base = kTotalBytes / kFiles;
    auto size = [&](int k) { return base + static_cast<uint64_t>(k % 5) * (base / 10) - base / 5; };
    if (i < kFiles - 1) {
        return size(i);
    }
    uint64_t others = 0;
    for (int k = 0; k < kFiles - 1; ++k) {
        others += size(k);
    }
    return kTotalBytes - others;
}

bool WriteFileOfSize(const std::string &path, uint64_t size, uint64_t seed, uLong *pCrc)
{
    FILE *fp = std::fopen(path.c_str(), "we");
    if (fp == nullptr) {
        return false;
    }
    std::vector<unsigned char> block(1 << 20);
    uLong crc = crc32_z(0L, Z_NULL, 0);
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        for (size_t i = 0; i < n; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (size_t b = 0; b < 8 && i + b < n; ++b) {
                block[i + b] = static_cast<unsigned char>(state >> (8 * b));
            }
        }
        crc = crc32_z(crc, block.data(), n);
        if (std::fwrite(block.data(), 1, n, fp) != n) {
            std::fclose(fp);
            return false;
        }
        left -= n;
    }
    *pCrc = crc;
    return std::fclose(fp) == 0;
}

// The directory and its "checksum.corv", written as the updater writes it.
bool LayOutDirectory()
{
    appliance::MakeDir(kDir);
    std::string list;
    int32_t sizes = 0;
    int32_t offsets = 0;
    int32_t samples = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = kDir + "/" + FileName(i);
        const uint64_t size = FileSize(i);
        uLong crc = 0;
        if (!WriteFileOfSize(path, size, static_cast<uint64_t>(i) + 1, &crc)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        int offset = -1;
        int sample = 0;
        int fileSize = 0;
        if (CksumFileSample(path.c_str(), &offset, &sample, &fileSize) != 0) {
            std::fprintf(stderr, "cannot sample %s\n", path.c_str());
            return false;
        }
        char line[512];
        std::snprintf(line, sizeof line, "%lu %" PRIu64 " %s %d %d\n", static_cast<unsigned long>(crc), size,
                      FileName(i).c_str(), offset + fileSize, sample);
        list += line;
        sizes += fileSize;
        offsets += offset + fileSize;
        samples += sample;
    }
    list += "#Corvcksum " + std::to_string(sizes) + " " + std::to_string(offsets) + " " + std::to_string(samples) +
            "\n";
    appliance::WriteFile(kDir + "/checksum.corv", list);
    return true;
}

// The same bytes through zlib in this process, in the tool's block size.
bool CrcAllFiles(uLong *pCombined)
{
    std::vector<unsigned char> block(1 << 20);
    uLong combined = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = kDir + "/" + FileName(i);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        uLong crc = crc32_z(0L, Z_NULL, 0);
        ssize_t n;
        while ((n = read(fd, block.data(), block.size())) > 0) {
            crc = crc32_z(crc, block.data(), static_cast<size_t>(n));
        }
        close(fd);
        if (n < 0) {
            return false;
        }
        combined ^= crc;
    }
    *pCombined = combined;
    return true;
}

// "/usr/bin/cksum -o 3 <file>" for every file, one start each, its output
// read through a pipe, as the check starts it.
bool RunToolPerFile()
{
    for (int i = 0; i < kFiles; ++i) {
        std::string path = kDir + "/" + FileName(i);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char tool[] = "/usr/bin/cksum";
        char option[] = "-o";
        char algorithm[] = "3";
        char *argv[] = {tool, option, algorithm, path.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, tool, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[512];
        ssize_t got = 0;
        for (ssize_t n; spawned == 0 && (n = read(out[0], line, sizeof line)) > 0;) {
            got += n;
        }
        close(out[0]);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0 || got == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    appliance::EnterSandbox(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!LayOutDirectory()) {
        return 1;
    }

    uLong combined = 0;
    // One untimed pass of each, so that all read from the page cache.
    if (CksumCheckDirEx(kDir.c_str(), 1) != 0 || !RunToolPerFile() || !CrcAllFiles(&combined)) {
        std::fprintf(stderr, "the directory does not pass its own check\n");
        return 1;
    }
    // Interleaved, so that a busy moment of the machine hits all alike.
    double check = 0;
    double tool = 0;
    double crc = 0;
    for (int r = 0; r < repetitions; ++r) {
        const double runs[] = {bench::Seconds([] { return CksumCheckDirEx(kDir.c_str(), 1) == 0; }),
                               bench::Seconds(RunToolPerFile), bench::Seconds([&] { return CrcAllFiles(&combined); })};
        double *best[] = {&check, &tool, &crc};
        for (int k = 0; k < 3; ++k) {
            if (runs[k] < 0) {
                std::fprintf(stderr, "a timed run failed\n");
                return 1;
            }
            *best[k] = r == 0 ? runs[k] : std::min(*best[k], runs[k]);
        }
    }
    const double mib = static_cast<double>(kTotalBytes) / (1 << 20);
    std::printf("%d files, %.0f MiB, best of %d\n", kFiles, mib, repetitions);
    std::printf("CksumCheckDirEx (strict)       %8.3f s  %8.1f MiB/s\n", check, mib / check);
    std::printf("checksum tool, once per file   %8.3f s  %8.1f MiB/s\n", tool, mib / tool);
    std::printf("zlib crc32, one process        %8.3f s  %8.1f MiB/s\n", crc, mib / crc);
    std::printf("ratio check / tool per file    %8.2f\n", check / tool);
    std::printf("ratio check / crc32            %8.2f\n", check / crc);
    return 0;
}
