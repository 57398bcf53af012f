/*
 * Tests of hwlib's partition and boot-lock calls on a simulated appliance. PartitionGeometry feeds
 * a scripted sfdisk to the geometry parser and checks how the system partition path follows the
 * board flags. BootLock checks a semaphore-guarded mount of the boot partition at /tmp/bootmnt and
 * of the EFI partition at /boot/efi. It does this through /proc/mounts, the semaphore's value,
 * files under /sim/blk and syslog lines. Forked children are used where the library caches per
 * process and where a second lock holder is needed.
 */
#include "appliance.h"
#include "planted_files.h"
#include "hwlib.h"
#include "corv_platform.h"
#include "simulated_appliance.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class PartitionGeometry : public appliance::ApplianceTest {
protected:
    // A partition tool that records its arguments and prints one line.
    static void ToolPrints(const std::string &line)
    {
        // The script saves its arguments to /tmp/sfdisk.args and prints the given line with printf
        // '%s', adding no newline of its own.
        appliance::InstallTool("/sbin/sfdisk", "#!/bin/sh\necho \"$@\" > /tmp/sfdisk.args\nprintf '%s' '" + line + "'\n");
    }
};

TEST_F(PartitionGeometry, ReadsStartLengthAndIdOfTheListedPartition)
{
    // The simulated layout supplies the listing. "sda" and "/dev/sda" name the same disk, and
    // partition 1 starts at 2048 with 4980480 sectors and id 0xfd.
    appliance::LayOutSimulatedAppliance();
    // `length` is the expected return, where -1 means failure. `start` and `id` are checked only
    // when the length is positive.
    struct Case {
        int n;
        const char *disk;
        int64_t length;
        uint64_t start;
        int id;
    } cases[] = {
        {1, "sda", 4980480, 2048, 0xfd},
        {1, "/dev/sda", 4980480, 2048, 0xfd},
        {4, "sda", 262144, 9176832, 0x83},
        {3, "sda", -1, 0, 0},  // not listed: no output
        {0, "sda", -1, 0, 0},
        {1, nullptr, -1, 0, 0},
    };
    for (const auto &c : cases) {
        uint64_t start = 0;
        int id = 0;
        EXPECT_EQ(RCPartitionConfigs(c.n, c.disk, &start, &id), c.length) << c.n << (c.disk ? c.disk : "(null)");
        if (c.length > 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(id, c.id);
        }
    }
}

// A line is accepted only with the device, start, end and length as whole numbers, a hex id and at
// least one field after it. Spaces or tabs may separate them. The id ending the line, a "*" as
// start, "4980480x" or an id of "zz" each give -1.
TEST_F(PartitionGeometry, LineMustCarryFiveFieldsOfWholeNumbers)
{
    struct Case {
        const char *line;
        int64_t length;
    } cases[] = {
        {"/dev/sda1   2048  4982527  4980480  fd  Linux raid autodetect\n", 4980480},
        {"/dev/sda1\t2048\t4982527\t4980480\tfd\tLinux\n", 4980480},
        {"/dev/sda1   2048  4982527  4980480  fd\n", -1},  // the id ends the line
        {"/dev/sda1   2048  4982527  4980480\n", -1},
        {"/dev/sda1   *  4982527  4980480  fd  Linux\n", -1},
        {"/dev/sda1   2048  4982527  4980480x  fd  Linux\n", -1},
        {"/dev/sda1   2048  4982527  4980480  zz  Linux\n", -1},
        {"Disk /dev/sda: 1000 GB, 1000204886016 bytes\n", -1},
    };
    for (const auto &c : cases) {
        ToolPrints(c.line);
        uint64_t start = 0;
        int id = 0;
        EXPECT_EQ(RCPartitionConfigs(1, "/dev/sda", &start, &id), c.length) << c.line;
    }
    // The file holds the last call's arguments: -l lists, -uS counts in sectors, and -N1 picks
    // partition 1.
    EXPECT_EQ(appliance::ReadFile("/tmp/sfdisk.args"), "-l -uS -N1 /dev/sda\n");
}

// Each board variant in a process of its own: the board flags are cached
// for the life of a process.
TEST_F(PartitionGeometry, SystemPartitionFollowsTheBoard)
{
    // `size` is the buffer length passed in. With 5, only four characters and the terminator fit,
    // so the expected path is "/dev".
    struct Case {
        const char *conf;
        int size;
        const char *path;
    } cases[] = {
        {"supportraid=\"yes\"\nqel_znm=\"yes\"\n", 64, "/dev/md0"},
        {"qel_znm=\"yes\"\n", 64, "/dev/sda5"},
        {"supportraid=\"no\"\n", 64, "/dev/sda1"},
        {"", 5, "/dev"},
    };
    for (const auto &c : cases) {
        // The flags are written before the fork, so the new process reads them fresh.
        appliance::WriteFile("/etc.defaults/corvinfo.conf", c.conf);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        if (child == 0) {
            char path[64] = "unchanged";
            // The child writes "result path" to the pipe. The parent expects, for example, "0
            // /dev/md0".
            int result = CORVDiskSysDevicePathGet(path, c.size);
            dprintf(out[1], "%d %s", result, path);
            _exit(0);
        }
        // With its write end closed, the parent's read ends at end of file if the child dies, and
        // the ASSERT_GT then fails instead of hanging.
        close(out[1]);
        char answer[128] = {};
        ASSERT_GT(read(out[0], answer, sizeof answer - 1), 0);
        close(out[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(std::string(answer), std::string("0 ") + c.path) << c.conf;
    }
    char path[8];
    // A null buffer and a zero length each return -1, and the test expects the log line below.
    EXPECT_EQ(CORVDiskSysDevicePathGet(nullptr, 8), -1);
    EXPECT_EQ(CORVDiskSysDevicePathGet(path, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas(" out put szDevPath can not be NULL and path length can't be zero"));
}

class BootLock : public appliance::ApplianceTest {
protected:
    // Deletes any existing set under CORV_BOOT_SEM_KEY, so every semaphore value this test sees
    // comes from its own calls.
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutSimulatedAppliance();
        // The semaphore set outlives a test inside one sandbox.
        int id = semget(CORV_BOOT_SEM_KEY, 1, 0);
        if (id >= 0) {
            semctl(id, 0, IPC_RMID);
        }
    }

    // -1 when no set exists. Elsewhere the tests expect 0 while the lock is held and 1 when it is
    // free.
    static int SemValue()
    {
        int id = semget(CORV_BOOT_SEM_KEY, 1, 0);
        return id < 0 ? -1 : semctl(id, 0, GETVAL);
    }

    // A substring search. Callers end their text with a space so that "/tmp/bootmnt " cannot match
    // a longer mount point.
    static bool Mounted(const std::string &line)
    {
        return appliance::ReadFile("/proc/mounts").find(line) != std::string::npos;
    }
};

TEST_F(BootLock, UnlockMountsTheBootPartitionUnderTheLockAndLockUndoesIt)
{
    appliance::WriteFile("/sim/blk/corvboot2/zImage", "kernel");
    // Unlock takes the lock and mounts. Lock unmounts and releases it.
    ASSERT_EQ(CORVBootPartitionUnlock(), 0);
    EXPECT_EQ(SemValue(), 0);
    EXPECT_TRUE(Mounted("/dev/corvboot2 /tmp/bootmnt "));
    EXPECT_EQ(appliance::ReadFile("/tmp/bootmnt/zImage"), "kernel");

    EXPECT_EQ(CORVBootPartitionLock(), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_FALSE(Mounted(" /tmp/bootmnt "));
    EXPECT_EQ(CORVBootPartitionLock(), 0) << "an unmount that fails is not reported";
    EXPECT_FALSE(appliance::Exists("/proc/sys/kernel/corv_install_flag")) << "no dedicated boot partitions";

    // Only root may take or break the lock.
    semid_ds info{};
    ASSERT_EQ(semctl(semget(CORV_BOOT_SEM_KEY, 1, 0), 0, IPC_STAT, &info), 0);
    // Mode 0600: only root can take or remove the set.
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
}

// The partition is mounted only on root's own directory: whatever another
// account put at the name in the shared "/tmp" goes first, so neither the
// mount nor what is written through it lands where that account chose.
TEST_F(BootLock, UnlockMountsOnlyOnRootsOwnDirectory)
{
    using appliance::Planted;
    appliance::ShareTmp();
    appliance::WriteFile("/sim/blk/corvboot2/zImage", "kernel");
    const appliance::PlantingCase cases[] = {
        {"a link to another account's directory", {Planted::Kind::Link, "/tmp/elsewhere"}},
        {"a link to root's directory", {Planted::Kind::Link, "/etc.defaults"}},
        {"another account's directory", {Planted::Kind::Dir, "", 0777}},
        {"another account's file", {Planted::Kind::File, "x"}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The directory that the first case's link points to is planted again before each case.
        appliance::Plant("/tmp/elsewhere/.keep", {Planted::Kind::File});
        appliance::Plant("/tmp/bootmnt", c.planted);
        ASSERT_EQ(CORVBootPartitionUnlock(), 0);
        EXPECT_TRUE(Mounted("/dev/corvboot2 /tmp/bootmnt "));
        struct stat st;
        ASSERT_EQ(lstat("/tmp/bootmnt", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(appliance::ReadFile("/tmp/bootmnt/zImage"), "kernel");
        // zImage must be read only through the new mount, never written through a planted link's
        // target.
        EXPECT_FALSE(appliance::Exists("/tmp/elsewhere/zImage"));
        EXPECT_FALSE(appliance::Exists("/etc.defaults/zImage"));
        EXPECT_TRUE(appliance::SyslogHas("/tmp/bootmnt is not root's own directory"));
        EXPECT_EQ(CORVBootPartitionLock(), 0);
        EXPECT_FALSE(Mounted(" /tmp/bootmnt "));
        EXPECT_EQ(SemValue(), 1);
    }
}

// What is mounted at a mount point is judged by the kernel's device number
// before anything is touched: the partition's own mount there is the
// kernel's "busy" and is never emptied (its FAT root may show 0777);
// another file system there is refused, and the unmount that releases the
// lock leaves it mounted; a deep tree another account planted is moved
// aside.
TEST_F(BootLock, AMountAlreadyThereIsNeverEmptiedNorUnmountedByAnother)
{
    appliance::ShareTmp();
    appliance::WriteFile("/sim/blk/corvboot2/zImage", "kernel");
    appliance::WriteFile("/sim/blk/corvboot1/efi.img", "efi");
    appliance::WriteFile("/sim/blk/sda1/kept", "kept");
    const struct {
        const char *what;
        const char *dir;
        // Each case's `result` is what the mount call should return, and `mountedAfter` is a
        // /proc/mounts entry expected to exist afterwards.
        std::string setUp; // shell lines run as root
        int result;
        const char *mountedAfter;
    } cases[] = {
        {"the partition itself, its root 0777", "/tmp/bootmnt",
         "chmod 0777 /sim/blk/corvboot2 && mkdir /tmp/bootmnt && /bin/mount /dev/corvboot2 /tmp/bootmnt", -1,
         "/dev/corvboot2 /tmp/bootmnt "},
        {"another file system", "/tmp/bootmnt", "mkdir /tmp/bootmnt && /bin/mount /dev/sda1 /tmp/bootmnt", -1,
         "/dev/sda1 /tmp/bootmnt "},
        {"another account's tree 80 levels deep", "/tmp/bootmnt",
         appliance::AsOtherAccount("mkdir /tmp/bootmnt && cd /tmp/bootmnt && for i in $(seq 80); do mkdir d && "
                                   "cd d; done"),
         0, "/dev/corvboot2 /tmp/bootmnt "},
        {"another file system on the EFI mount point", "/boot/efi",
         "mkdir -p /boot/efi && /bin/mount /dev/sda1 /boot/efi", -1, "/dev/sda1 /boot/efi "},
        {"no EFI mount point at all", "/boot/efi", "rm -rf /boot/efi", 0, "/dev/corvboot1 /boot/efi "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // EFI cases go through CORVBootEfiPartitionMount and the rest through
        // CORVBootPartitionMount(nullptr, op). Op 1 mounts and op 0 unmounts.
        const bool efi = std::string(c.dir) == "/boot/efi";
        const auto mount = [&](int op) {
            return efi ? CORVBootEfiPartitionMount(op) : CORVBootPartitionMount(nullptr, op);
        };
        ASSERT_EQ(appliance::RunCommand(c.setUp).status, 0);

        EXPECT_EQ(mount(1), c.result);
        EXPECT_TRUE(Mounted(c.mountedAfter));
        // The unchanged files on all three devices show that nothing was emptied.
        EXPECT_EQ(appliance::ReadFile("/sim/blk/corvboot2/zImage"), "kernel");
        EXPECT_EQ(appliance::ReadFile("/sim/blk/corvboot1/efi.img"), "efi");
        EXPECT_EQ(appliance::ReadFile("/sim/blk/sda1/kept"), "kept");
        // On success the lock stays held, with value 0, until mount(0). On refusal it comes back
        // at 1, so the test takes it with CORVBootSemWait to drive the release path.
        if (c.result == 0) {
            EXPECT_EQ(SemValue(), 0);
            EXPECT_EQ(mount(0), 0);
            EXPECT_FALSE(Mounted(std::string(" ") + c.dir + " "));
        } else {
            EXPECT_EQ(SemValue(), 1);
            // The release unmounts only the partition itself.
            ASSERT_EQ(CORVBootSemWait(), 1);
            EXPECT_EQ(mount(0), 0);
            // After the release, only a mount of /dev/sda1 is expected to remain. The partition's
            // own earlier mount is expected to be gone.
            EXPECT_EQ(Mounted(c.mountedAfter), std::string(c.mountedAfter).rfind("/dev/sda1 ", 0) == 0);
        }
        EXPECT_EQ(SemValue(), 1);
        // Repeats the lazy unmount until it fails, clearing stacked mounts before the next case
        // removes the directory.
        while (umount2(c.dir, MNT_DETACH) == 0) {
        }
        appliance::Remove(c.dir);
    }
    EXPECT_TRUE(appliance::SyslogHas("another file system is mounted on /tmp/bootmnt"));
    EXPECT_TRUE(appliance::SyslogHas("another file system is mounted on /boot/efi"));
    EXPECT_TRUE(appliance::SyslogHas("was moved aside to /tmp/bootmnt.planted-"));
}

TEST_F(BootLock, SecondProcessWaitsUntilTheHolderReleases)
{
    ASSERT_EQ(CORVBootPartitionUnlock(), 0);
    pid_t waiter = fork();
    if (waiter == 0) {
        int result = CORVBootPartitionUnlock();
        CORVBootPartitionLock();
        _exit(result == 0 ? 0 : 1);
    }
    // After 300 ms, WNOHANG returning 0 shows the child is still blocked in Unlock. Once the
    // parent releases, the child takes the lock, releases it and exits 0.
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(waitpid(waiter, &status, WNOHANG), 0) << "the waiter must still be blocked";
    ASSERT_EQ(CORVBootPartitionLock(), 0);
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootLock, HolderThatDiesGivesTheLockBack)
{
    pid_t holder = fork();
    if (holder == 0) {
        // The child exits while holding the lock, without releasing it. The test expects the value
        // back at 1 after that exit.
        _exit(CORVBootSemWait() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootLock, FailedMountsReleaseTheLock)
{
    // Busy on the first ("ext2") attempt: no second try, no log line.
    appliance::AddBlockDevice("sdb2", "ext2");
    appliance::MakeDir("/tmp/bootmnt");
    // sdb2 is already mounted as ext2 at /tmp/bootmnt, so the boot mount's first attempt meets a
    // busy target.
    ASSERT_EQ(CORVPlatformMount("/dev/sdb2", "/tmp/bootmnt", "ext2", 0, nullptr), 0);
    appliance::SyslogMessages();
    EXPECT_EQ(CORVBootPartitionMount("/dev/sdb2", 1), -1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(appliance::SyslogMessages().empty());
    ASSERT_EQ(umount("/tmp/bootmnt"), 0);

    // No such device: both types fail.
    EXPECT_EQ(CORVBootPartitionMount("/dev/sdz9", 1), -1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(appliance::SyslogHas("boot_lock("));
    EXPECT_TRUE(appliance::SyslogHas("): failed to mount boot device /dev/sdz9 /tmp/bootmnt (errno:"));

    appliance::WriteFile("/tmp/file", "x");
    // mkdir under a regular file cannot succeed, so the mount returns -1 and logs the mkdir
    // failure.
    EXPECT_EQ(CORVBootDeviceMount("/dev/corvboot2", "/tmp/file/mnt"), -1);
    EXPECT_TRUE(appliance::SyslogHas("): failed to mkdir."));
}

TEST_F(BootLock, StatusDumpCountsAnyExitAsRun)
{
    // The script exits with status 3. Any exit counts as a run, so the call returns 0, and its
    // single argument is "DState".
    appliance::InstallTool("/usr/corv/sbin/corv_system_dump", "#!/bin/sh\necho \"$@\" > /tmp/dump.args\nexit 3\n");
    EXPECT_EQ(CORVSysStatusDump(), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/dump.args"), "DState\n");

    // A script killed by a signal did not exit, and that gives a negative return and a log line.
    appliance::InstallTool("/usr/corv/sbin/corv_system_dump", "#!/bin/sh\nkill -9 $$\n");
    EXPECT_LT(CORVSysStatusDump(), 0);
    EXPECT_TRUE(appliance::SyslogHas(" WLIBCExecl(/usr/corv/sbin/corv_system_dump) failed"));
}

} // namespace
