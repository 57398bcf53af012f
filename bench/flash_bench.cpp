// Writing and verifying a 4 MiB image on the simulated flash: the updater's
// erase/write/verify of one partition against dd plus cmp of the same bytes,
// in the same sandbox and the same run.
//
//   flash_bench [runs]
#include "appliance.h"
#include "corv_platform.h"
#include "simulated_appliance.h"
#include "updater.h"
#include "unique_fd.h"
#include "updater_flash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One erase block of 128 KiB; 40 of them make the 5 MiB kernel partition.
constexpr uint32_t kBlock = 0x20000;
// 4 MiB, which is 256 writes of 16 KiB (0x4000).
constexpr size_t kImageSize = 4u << 20;
constexpr const char *kPatchDir = "/patch";
constexpr const char *kImage = "/patch/zImage";

// Unlike bench::Seconds, this returns the time even when the run fails. run() comes before ok, so
// it always runs, and a single failure leaves ok false for the rest of the benchmark.
double Seconds(const std::function<bool()> &run, bool &ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For an even count this takes the upper middle value: of 4 values, index 2, the third smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The default flash with a kernel partition of 5 MiB.
void LayOutBenchFlash()
{
    appliance::FlashLayout layout = appliance::DefaultFlash();
    // The difference between 5 MiB and partition 1's present size. Every later partition moves up
    // by the same amount, so the partitions stay in their order.
    const uint32_t grow = 40 * kBlock - layout.partitions[1].size;
    layout.partitions[1].size += grow;
    for (size_t i = 2; i < layout.partitions.size(); ++i) {
        layout.partitions[i].flashBase += grow;
    }
    appliance::LayOutFlash(layout);
}

// fis belongs to the caller and must outlive the UPDTDoPatch call that reads fis.data().
bool PlanKernel(std::vector<FIS_ENTRY> &fis)
{
    fis = appliance::ReadFlashDirectory();
    gPatchInfoCount = UPDTPatchInfoLoad(gPatchInfo, UPDT_PATCHINFO_ROWS, gMtdPatchInfoTemplate,
                                        UPDT_MTD_PATCHINFO_COUNT);
    return UPDTInitPatchInfo(fis.data(), static_cast<int>(fis.size())) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    appliance::EnterSandbox(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    appliance::Reset();
    LayOutBenchFlash();
    std::string image(kImageSize, '\0');
    std::mt19937 random(9);
    for (auto &byte : image) {
        byte = static_cast<char>(random());
    }
    appliance::WriteFile(kImage, image);
    strcpy(gszPatchDir, kPatchDir);
    strcpy(gszDevMtdPartition, "/dev/mtd5");
    UPDTMtdDeviceTableInit();
    if (chdir(kPatchDir) != 0) {
        perror("chdir");
        return 1;
    }

    std::vector<double> stage, copyVerify, tools, platform;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        std::vector<FIS_ENTRY> fis;
        ok = PlanKernel(fis) && ok;
        // The whole stage for one partition: erase, write, verify, entry.
        stage.push_back(Seconds([&] { return UPDTDoPatch(fis.data(), static_cast<int>(fis.size())) == 0; }, ok));
        // Writing and verifying alone, on a freshly erased partition.
        ok = system("/bin/dd if=/dev/zero bs=131072 count=40 2>/dev/null | tr '\\0' '\\377' > /dev/mtd1") == 0 && ok;
        // The fill just before this is untimed: 40 blocks of 0377 bytes (tr turns dd's zeros into
        // them), which is what erased flash reads as.
        copyVerify.push_back(Seconds(
            [&] {
                return UPDTCopyFile(kImage, "/dev/mtd1", kImageSize, 0x4000) == 0 &&
                       UPDTVerifyFile(kImage, "/dev/mtd1", kImageSize, 8192) == 0;
            },
            ok));
        // The simulated device's own cost: the same 256 writes of 16 KiB
        // straight through the platform layer.
        platform.push_back(Seconds(
            [&] {
                corv::UniqueFd fd(open("/dev/mtd1", O_WRONLY | O_CLOEXEC));
                // 4 MiB in 16 KiB steps makes 256 writes. A descriptor that failed to open skips
                // the loop and returns false.
                for (size_t at = 0; fd.valid() && at < kImageSize; at += 0x4000) {
                    if (CORVPlatformDeviceWrite(fd.get(), image.data() + at, 0x4000) != 0x4000) {
                        return false;
                    }
                }
                return fd.valid();
            },
            ok));
        tools.push_back(Seconds(
            [&] {
                // conv=notrunc writes into the device without cutting it short. cmp -n compares
                // only the image's 4194304 bytes, not the whole 5 MiB partition.
                return system("/bin/dd if=/patch/zImage of=/dev/mtd1 bs=16384 conv=notrunc 2>/dev/null && "
                              "/usr/bin/cmp -n 4194304 /patch/zImage /dev/mtd1") == 0;
            },
            ok));
    }
    // One failed step in any run discards every timing.
    if (!ok) {
        fprintf(stderr, "flash_bench: a run failed\n");
        return 1;
    }
    // The dd plus cmp median is the base, so a printed ratio above 1 means slower than the tools.
    const double base = Median(tools);
    printf("4 MiB image, median of %d runs\n", runs);
    printf("  dd + cmp                        %8.1f ms\n", base * 1000);
    printf("  UPDTCopyFile + UPDTVerifyFile   %8.1f ms  (%.2fx)\n", Median(copyVerify) * 1000,
           Median(copyVerify) / base);
    printf("  UPDTDoPatch (erase 5 MiB too)   %8.1f ms  (%.2fx)\n", Median(stage) * 1000, Median(stage) / base);
    printf("  of which the simulated device's writes alone %8.1f ms\n", Median(platform) * 1000);
    return 0;
}
