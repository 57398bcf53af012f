// Whole updates on an eMMC board whose boot partition is a file system of
// its own size, with a fault the updater meets while it writes the boot
// images: a cap on the size of the files it may write, set by a program it
// starts (the patch's boot-loader script).
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace {

using flowtest::kEmmcBoot;

constexpr size_t kKiB = 1 << 10;
constexpr size_t kMiB = 1 << 20;

// Shell lines that cap the size of the files the updater (the nearest
// ancestor started as ".../updater", under the emulator too) may write.
std::string CapTheUpdater(size_t bytes)
{
    return "pid=$PPID\n"
           "while [ \"$pid\" -gt 1 ]; do\n"
           "  case \"$(tr '\\0' ' ' < /proc/$pid/cmdline)\" in\n"
           "    */updater*) prlimit --pid \"$pid\" --fsize=" +
           std::to_string(bytes) +
           "; exit $? ;;\n"
           "  esac\n"
           "  pid=$(awk '/^PPid:/ { print $2 }' /proc/$pid/status)\n"
           "done\n"
           "exit 1\n";
}

class BootImageFaults : public flowtest::UpdateFlowTest {
protected:
    void TearDown() override
    {
        std::signal(SIGXFSZ, SIG_DFL);
        flowtest::UpdateFlowTest::TearDown();
    }
};

// A group update makes no backup of the boot images. Its kernel, four times
// the old one's size, fits the partition only over the old one; the write
// fails half-way (EFBIG: the patch's script capped the updater's files at
// 512 KiB). The old kernel's bytes, kept by the run before it wrote, are put
// back: the kernel is whole and old, and the run ends with the install's 16.
TEST_F(BootImageFaults, AGroupUpdateWhoseKernelFailsInPlaceKeepsTheOldKernel)
{
    LayOut({.emmc = true});
    Build({.imageSizes = {{"zImage", kMiB}, {"rd.bin", 4 * kKiB}}, .ubootScript = CapTheUpdater(kMiB / 2)});
    ASSERT_EQ(mount("tmpfs", kEmmcBoot, "tmpfs", MS_REMOUNT, ("size=" + std::to_string(1264 * kKiB)).c_str()), 0)
        << strerror(errno);
    const std::string oldKernel(kMiB / 4, 'z');
    appliance::WriteFile(std::string(kEmmcBoot) + "/zImage", oldKernel);
    const flashtest::FlashState flash = flashtest::Snapshot();
    // Inherited by the updater: a write past the cap fails instead of
    // stopping it.
    std::signal(SIGXFSZ, SIG_IGN);

    auto run = Run("-g");
    EXPECT_EQ(run.status, 16) << run.output;
    EXPECT_EQ(LastProgress(run), "P:-16");
    EXPECT_TRUE(appliance::SyslogHas(
        "fail to write /tmp/bootmnt/zImage in place [File too large]: its old bytes are put back"));
    const std::string kernel = flashtest::ReadBytes(std::string(kEmmcBoot) + "/zImage");
    EXPECT_TRUE(kernel == oldKernel) << kernel.size() << " bytes";
    // The other images are whole, old or new (no backup, nothing restored);
    // the old ramdisk's name is none of the install's.
    EXPECT_EQ(flashtest::ReadBytes(std::string(kEmmcBoot) + "/rd.gz"), "old rd.gz");
    for (const char *image : {"rd.bin", "vendor"}) {
        const std::string path = std::string(kEmmcBoot) + "/" + image;
        const std::string now = appliance::Exists(path) ? flashtest::ReadBytes(path) : "";
        EXPECT_TRUE(now == flashtest::ReadBytes(std::string(flowtest::kPatch) + "/" + image) ||
                    now == (image == std::string("vendor") ? "old vendor" : ""))
            << image << ": " << now.size() << " bytes";
    }
    EXPECT_TRUE(flashtest::Snapshot() == flash) << flashtest::Differences(flash, flashtest::Snapshot());
}

// A run stopped while it writes the new kernel beside the old one (the
// patch's script capped the updater's files at 512 KiB, past which it is
// killed, as at a power cut) leaves the part it wrote under a name of its
// own. After a restart (the partition unmounted) the retry counts that as
// free room: the new kernel goes beside the old one, where, with the
// leftover counted, there was room for it only over the old one, or none.
TEST_F(BootImageFaults, ARetryAfterAStoppedRunFindsTheRoomTheStoppedRunFound)
{
    const struct {
        const char *what;
        size_t partition;
    } cases[] = {
        {"room for the new kernel only without the leftover", 1536 * kKiB},
        {"room over the old kernel only, with the leftover", 1600 * kKiB},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::RunCommand("/bin/umount /tmp/bootmnt");
        LayOut({.emmc = true});
        Build({.imageSizes = {{"zImage", kMiB}, {"rd.bin", 4 * kKiB}}, .ubootScript = CapTheUpdater(kMiB / 2)});
        ASSERT_EQ(mount("tmpfs", kEmmcBoot, "tmpfs", MS_REMOUNT, ("size=" + std::to_string(c.partition)).c_str()),
                  0)
            << strerror(errno);
        appliance::WriteFile(std::string(kEmmcBoot) + "/zImage", std::string(kMiB / 4, 'z'));

        auto stopped = Run();
        ASSERT_EQ(stopped.status, 128 + SIGXFSZ) << stopped.output;
        bool leftover = false;
        for (const auto &entry : std::filesystem::directory_iterator(kEmmcBoot)) {
            leftover = leftover || entry.path().filename().string().rfind("zImage.rewrite-", 0) == 0;
        }
        ASSERT_TRUE(leftover);

        // The restart: the partition unmounted, the script no longer caps.
        ASSERT_EQ(appliance::RunCommand("/bin/umount /tmp/bootmnt").status, 0);
        appliance::WriteFile(std::string(flowtest::kPatch) + "/uboot_do_upd.sh", "exit 0\n");
        const size_t logged = appliance::SyslogMessages().size();
        auto retry = Run();
        EXPECT_EQ(retry.status, 0) << retry.output;
        const auto log = appliance::SyslogMessages();
        for (size_t i = logged; i < log.size(); ++i) {
            EXPECT_EQ(log[i].find("no room on the boot partition for zImage"), std::string::npos) << log[i];
        }
        EXPECT_TRUE(flashtest::ReadBytes(std::string(kEmmcBoot) + "/zImage") ==
                    flashtest::ReadBytes(std::string(flowtest::kPatch) + "/zImage"));
        for (const auto &entry : std::filesystem::directory_iterator(kEmmcBoot)) {
            EXPECT_EQ(entry.path().filename().string().find(".rewrite-"), std::string::npos) << entry.path();
        }
    }
}

} // namespace
