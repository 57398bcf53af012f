/*
 * Tests corelib's locks, both the named locks kept in a process-wide table and the locks taken on
 * any file by path. A request word puts one or more lock bits above the low four bits and the
 * operation in those four. The table row of each bit records its open stream, a nesting count and
 * the operation held. The tests check nesting, time-outs measured on the appliance's clock, giving
 * back part of a failed request, the effects of fork and of closing the table, and what happens
 * when something other than a regular file stands at a lock's path. Holders in other processes
 * come from testutil's child helpers.
 */
#include "appliance.h"
#include "child_helper.h"
#include "corelib.h"
#include "planted_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lock bits are taken from the table; the operations 5 and 6 are the only ones the tests find
// accepted.
constexpr uint32_t kPw = 0x10;
constexpr uint32_t kGr = 0x20;
constexpr uint32_t kHost = 0x100;
constexpr uint32_t kShared = 5;
constexpr uint32_t kExclusive = 6;

// Walks to the row of the bit. For a bit not in the table it returns the terminating row, whose
// bit is 0.
const LockTableEntry &Row(uint32_t bit)
{
    const LockTableEntry *row = WLIBCFileLockTableGet();
    while (row->bit != 0 && row->bit != bit) {
        ++row;
    }
    return *row;
}

// Whether another process could take the lock exclusively right now.
bool FreeForOthers(uint32_t bit)
{
    // The attempt is made in a child, which waits 0 seconds, so the parent's own holds do not nest
    // with it.
    return testutil::RunInChild([bit] { return WLIBCFileLock(bit | kExclusive, 0) == 0 ? 0 : 1; }) == 0;
}

// Counts every entry of /proc/self/fd, including "." and ".." and the directory's own descriptor.
// The count is only compared with itself before and after, so those extra entries cancel out.
int OpenDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

class NamedLock : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        // The lock directory must exist because the library creates missing lock files but not
        // their directory.
        appliance::MakeDir("/run/corvsdk/lock");
    }
};

TEST_F(NamedLock, TableHoldsTheRowsInTakingOrder)
{
    const LockTableEntry *table = WLIBCFileLockTableGet();
    int rows = 0;
    uint32_t all = 0;
    // Before anything is taken every row has a null stream. No two rows share a bit.
    for (const LockTableEntry *row = table; row->bit != 0; ++row, ++rows) {
        EXPECT_EQ(row->stream, nullptr);
        EXPECT_EQ(all & row->bit, 0u) << row->path;
        all |= row->bit;
    }
    // 28 rows whose bits together make 0xFFFFFFF0, which has 28 set bits, so each row holds
    // exactly one bit and the low four bits stay free for the operation.
    EXPECT_EQ(rows, 28);
    EXPECT_EQ(all, 0xFFFFFFF0u);
    EXPECT_STREQ(table[0].path, "/run/corvsdk/lock/lock_corvinfo");
    EXPECT_EQ(table[0].bit, 0x800u);
    EXPECT_STREQ(table[26].path, "/run/corvsdk/lock/lock_sshd_refernce");
    // Row 28 is the terminator, with bit 0 and an empty path.
    EXPECT_STREQ(table[28].path, "");
}

TEST_F(NamedLock, MissingFilesAreCreatedReadOnlyButNotTheDirectory)
{
    // The first lock creates its missing file with mode 0444.
    ASSERT_EQ(WLIBCFileLock(kHost | kShared, 0), 0);
    struct stat st {};
    ASSERT_EQ(stat("/run/corvsdk/lock/lock_sftp_currlog", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(WLIBCFileUnlock(kHost), 0);

    // With the directory gone the lock fails with 0x0900 and the directory is not recreated.
    appliance::Remove("/run/corvsdk");
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCFileLock(kHost | kShared, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    EXPECT_FALSE(appliance::Exists("/run/corvsdk/lock"));
}

TEST_F(NamedLock, NestedSharedHoldsEndWithTheLastUnlock)
{
    // A second shared hold nests: count 2, one lock. Only the last unlock frees it for others.
    ASSERT_EQ(WLIBCFileLock(kHost | kShared, 0), 0);
    ASSERT_EQ(WLIBCFileLock(kHost | kShared, 0), 0);
    EXPECT_EQ(Row(kHost).count, 2);
    EXPECT_EQ(Row(kHost).operation, 5);

    EXPECT_EQ(WLIBCFileUnlock(kHost), 0);
    EXPECT_EQ(Row(kHost).count, 1);
    EXPECT_FALSE(FreeForOthers(kHost));

    EXPECT_EQ(WLIBCFileUnlock(kHost), 0);
    EXPECT_EQ(Row(kHost).stream, nullptr);
    EXPECT_EQ(Row(kHost).count, 0);
    EXPECT_TRUE(FreeForOthers(kHost));
    // An extra unlock of a lock not held returns 0.
    EXPECT_EQ(WLIBCFileUnlock(kHost), 0) << "unlocking an unheld lock is a no-op";
}

TEST_F(NamedLock, SharedThenExclusiveInOneThreadFailsAtOnce)
{
    ASSERT_EQ(WLIBCFileLock(kPw | kShared, 0), 0);
    auto start = Clock::now();
    // The request includes pw, already held shared, in exclusive mode. It is refused at once with
    // 0x0400 rather than waiting out the 5 seconds. The pw hold is untouched and gr, taken in the
    // same attempt, is released.
    EXPECT_EQ(WLIBCFileLock(kGr | kPw | kExclusive, 5), -1);
    EXPECT_LT(Clock::now() - start, 2500ms) << "well short of the 5 s time-out, even on a loaded machine";
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0400);
    EXPECT_EQ(Row(kPw).count, 1);
    EXPECT_EQ(Row(kPw).operation, 5);
    EXPECT_EQ(Row(kGr).stream, nullptr) << "locks taken earlier in the attempt are given back";

    // Exclusive then shared nests.
    ASSERT_EQ(WLIBCFileLock(kGr | kExclusive, 0), 0);
    // Asking for shared while holding exclusive nests instead of failing.
    EXPECT_EQ(WLIBCFileLock(kGr | kShared, 0), 0);
    EXPECT_EQ(Row(kGr).count, 2);
}

TEST_F(NamedLock, TimeOutsAgainstAnotherProcess)
{
    testutil::Holder holder([] { return WLIBCFileLock(kPw | kExclusive, 0) == 0; });
    ASSERT_TRUE(holder.Locked());

    struct Case {
        int timeout;
        std::chrono::milliseconds waited;
    } cases[] = {
        {0, 0ms},
        {1, 1000ms}, // 21 tries, 50 ms apart
        {5, 5000ms},
        {-2, 0ms},
    };
    // Each wait is measured on the appliance's clock. A time-out of n seconds waits exactly n
    // seconds, and 1 s is 21 tries 50 ms apart, i.e. 20 gaps. A time-out of -2 does not wait at
    // all. The 0x0400 code and an empty row follow each failure.
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        const auto before = appliance::ClockElapsed();
        EXPECT_EQ(WLIBCFileLock(kPw | kShared, c.timeout), -1) << c.timeout;
        EXPECT_EQ(appliance::ClockElapsed() - before, c.waited) << c.timeout;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0400) << c.timeout;
        EXPECT_EQ(Row(kPw).stream, nullptr) << c.timeout;
    }
}

TEST_F(NamedLock, WaitingForeverEndsWhenTheHolderLetsGo)
{
    // The holder lets go after 300 ms. A time-out of -1 waits until then; the 200 ms bound leaves
    // margin for scheduling.
    testutil::Holder holder([] { return WLIBCFileLock(kPw | kExclusive, 0) == 0; }, 300ms);
    ASSERT_TRUE(holder.Locked());
    auto start = Clock::now();
    EXPECT_EQ(WLIBCFileLock(kPw | kExclusive, -1), 0);
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(Row(kPw).operation, 6);
}

// The retries wait on the appliance's clock, which runs far ahead of real
// time; a holder that is really working must still get to finish within a
// time-out long enough on the appliance.
TEST_F(NamedLock, TimeOutLeavesARealHolderTimeToLetGo)
{
    testutil::Holder holder([] { return WLIBCFileLock(kPw | kExclusive, 0) == 0; }, 200ms);
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(WLIBCFileLock(kPw | kExclusive, 60), 0);
    // The lock came before the appliance's clock used up the 60 s time-out.
    EXPECT_LT(appliance::ClockElapsed(), 60s);
}

TEST_F(NamedLock, PartlyObtainedRequestGivesBackWhatItGot)
{
    testutil::Holder holder([] { return WLIBCFileLock(kGr | kExclusive, 0) == 0; });
    ASSERT_TRUE(holder.Locked());
    ASSERT_EQ(WLIBCFileLock(kPw | kShared, 0), 0);

    // pw is obtained, as a nested hold, before gr is refused. The failed request takes back its
    // increment, leaving count 1.
    EXPECT_EQ(WLIBCFileLock(kPw | kGr | kShared, 0), -1);
    EXPECT_EQ(Row(kPw).count, 1) << "the nested hold of the failed attempt is undone";
    EXPECT_EQ(WLIBCFileUnlock(kPw), 0);

    // Without an earlier hold the exclusive pw taken in the attempt is released entirely.
    EXPECT_EQ(WLIBCFileLock(kPw | kGr | kExclusive, 0), -1);
    EXPECT_EQ(Row(kPw).stream, nullptr);
    EXPECT_TRUE(FreeForOthers(kPw));
}

TEST_F(NamedLock, OnlyNonBlockingSharedOrExclusiveOperationsAreAccepted)
{
    // Every operation but 5 and 6 is refused with 0x0D00 and logged, even with a time-out of -1.
    for (uint32_t operation : {0u, 1u, 2u, 4u, 7u, 8u, 0xDu}) {
        WLIBCErrSet(0, nullptr, 0);
        auto start = Clock::now();
        EXPECT_EQ(WLIBCFileLock(kPw | operation, -1), -1) << operation;
        EXPECT_LT(Clock::now() - start, 2s) << operation; // refused, not waited on
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << operation;
        EXPECT_EQ(Row(kPw).stream, nullptr) << operation;
    }
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument ("));
}

TEST_F(NamedLock, ForkedChildHoldsNoLocks)
{
    ASSERT_EQ(WLIBCFileLock(kPw | kGr | kExclusive, 0), 0);
    ASSERT_EQ(WLIBCFileLock(kHost | kShared, 0), 0);
    // The child's table starts empty, and its own attempt at the exclusive pw lock fails with -1
    // while the parent holds it.
    int child = testutil::RunInChild([] {
        for (const LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
            if (row->stream != nullptr || row->count != 0 || row->operation != 0) {
                return 1;
            }
        }
        // The child's copy is gone; taking the lock again is a fresh try.
        return WLIBCFileLock(kPw | kExclusive, 0) == -1 ? 0 : 2;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(Row(kPw).count, 1);
    // The parent's holds and counts are still in force after the child has ended.
    EXPECT_FALSE(FreeForOthers(kPw)) << "the child's close must not release the parent's lock";
    EXPECT_FALSE(FreeForOthers(kGr));
}

TEST_F(NamedLock, TableCloseForgetsHoldsWithoutUnlocking)
{
    ASSERT_EQ(WLIBCFileLock(kPw | kShared, 0), 0);
    ASSERT_EQ(WLIBCFileLock(kPw | kShared, 0), 0);
    // Closing the table clears the rows without unlocking each one. Closing the only descriptor
    // still ends the flock, so the lock is free for others.
    EXPECT_EQ(WLIBCFileLockTableClose(), 0);
    EXPECT_EQ(Row(kPw).stream, nullptr);
    EXPECT_EQ(Row(kPw).count, 0);
    EXPECT_TRUE(FreeForOthers(kPw)) << "closing the only descriptor ends the flock";
}

// What may stand at a lock's name instead of a regular file. Opening a FIFO
// for writing waits for a reader; through a link to nowhere root would
// create the target; a device would be opened and made read-only.
TEST_F(NamedLock, PlantedLockPathsAreRefusedOrMovedAsideWithoutWaiting)
{
    using appliance::Planted;
    // Each kind is planted both at a named lock's path and at a by-file lock's path.
    const appliance::PlantingCase plantings[] = {
        {"FIFO", {Planted::Kind::Fifo}},
        {"link to a FIFO", {Planted::Kind::Link, "/run/fifo"}},
        {"link to nowhere", {Planted::Kind::Link, "/run/made-by-link"}},
        {"link to a device", {Planted::Kind::Link, "/run/device"}},
        {"device", {Planted::Kind::CharDevice}},
        {"directory", {Planted::Kind::Dir, "", 0755}},
    };
    ASSERT_EQ(mkfifo("/run/fifo", 0666), 0);
    // mknod's mode is reduced by the umask, so chmod sets 0666 explicitly. The end of the loop
    // checks that the device kept it.
    ASSERT_EQ(mknod("/run/device", S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(chmod("/run/device", 0666), 0);
    constexpr const char *kDir = "/run/corvsdk/lock";
    constexpr const char *kNamed = "/run/corvsdk/lock/lock_pw";
    constexpr const char *kByFile = "/run/corvsdk/lock/disk.lock";

    // A call that waits on a FIFO shows as 128 + SIGALRM; one that tries
    // again as 3.
    const auto bounded = [](const std::function<int()> &call) {
        return testutil::RunInChild([&] {
            // The alarm kills a child that blocks, which then shows as 128 + SIGALRM instead of
            // hanging the test.
            alarm(30);
            WLIBCErrSet(0, nullptr, 0);
            const auto before = appliance::ClockElapsed();
            const int result = call();
            return result != 0 ? result : appliance::ClockElapsed() == before ? 0 : 3;
        });
    };
    for (const bool shared : {false, true}) {
        for (const auto &c : plantings) {
            SCOPED_TRACE(std::string(c.what) + (shared ? " in a shared directory" : ""));
            // 01777 is a world-writable sticky directory; 0755 is one only its owner can write.
            ASSERT_EQ(chmod(kDir, shared ? 01777 : 0755), 0);
            for (const char *path : {kNamed, kByFile}) {
                appliance::Plant(path, c.planted);
            }
            struct stat planted {};
            ASSERT_EQ(lstat(kNamed, &planted), 0);

            // Refused at once where only root can have put it (the other
            // locks still work); elsewhere moved aside and the lock taken on
            // a new file.
            EXPECT_EQ(bounded([&] {
                          // In the shared directory the planted entry is moved aside and the
                          // exclusive lock taken. Otherwise the call gives -1 with 0x0400 and
                          // another named lock still works.
                          const int result = WLIBCFileLock(kPw | kExclusive, 1);
                          if (shared) {
                              return result == 0 && Row(kPw).operation == 6 ? 0 : 1;
                          }
                          if (result != -1 || WLIBCErrCodeGet() != 0x0400) {
                              return 2;
                          }
                          return WLIBCFileLock(kGr | kExclusive, 0) == 0 ? 0 : 4;
                      }),
                      0);
            EXPECT_EQ(bounded([&] {
                          int fd = -7;
                          // The by-file call follows the same rule: 1 with a descriptor in the
                          // shared directory, or 0 with the descriptor set to -1 and 0x0400.
                          const int result = WLIBCFileLockTimeByFile(kByFile, 1, 1, &fd);
                          if (shared) {
                              return result == 1 && fd >= 0 ? 0 : 1;
                          }
                          return result == 0 && fd == -1 && WLIBCErrCodeGet() == 0x0400 ? 0 : 2;
                      }),
                      0);

            for (const char *path : {kNamed, kByFile}) {
                struct stat st {};
                ASSERT_EQ(lstat(path, &st), 0) << path;
                // In the shared directory each path now holds a root-owned regular file. Elsewhere
                // the planted entry's type is unchanged.
                if (shared) {
                    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << path;
                } else {
                    EXPECT_EQ(st.st_mode & S_IFMT, planted.st_mode & S_IFMT) << path << " is left as it is";
                }
            }
            // Moved-aside entries carry ".planted-" in their names. There are two in the shared
            // case, one per path, and they are removed before the next case.
            int movedAside = 0;
            DIR *dir = opendir(kDir);
            for (const dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
                movedAside += std::string(entry->d_name).find(".planted-") != std::string::npos ? 1 : 0;
            }
            closedir(dir);
            EXPECT_EQ(movedAside, shared ? 2 : 0);
            appliance::RunCommand("rm -f /run/corvsdk/lock/*.planted-*");

            // Neither the link to nowhere was followed into creating its target nor was the
            // device's mode changed.
            EXPECT_FALSE(appliance::Exists("/run/made-by-link"));
            struct stat device {};
            ASSERT_EQ(stat("/run/device", &device), 0);
            EXPECT_TRUE(S_ISCHR(device.st_mode));
            EXPECT_EQ(device.st_mode & 07777, 0666u);
        }
    }
}

using FileLock = appliance::ApplianceTest;

TEST_F(FileLock, LocksAnyFileSharedOrExclusive)
{
    int fd = -7;
    // The second argument 0 asks for shared. Success returns 1 and gives the descriptor; the file
    // is created with mode 0644.
    ASSERT_EQ(WLIBCFileLockTimeByFile("/tmp/disk.lock", 0, 0, &fd), 1);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/disk.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    EXPECT_EQ(testutil::RunInChild([] {
                  int other = -1;
                  return WLIBCFileLockTimeByFile("/tmp/disk.lock", 0, 0, &other) == 1 ? 0 : 1;
              }),
              0)
        << "shared holds do not exclude each other";
    // With the second argument 1 (exclusive) the child's attempt returns 0 while the parent holds
    // the file shared.
    EXPECT_EQ(testutil::RunInChild([] {
                  int other = -1;
                  return WLIBCFileLockTimeByFile("/tmp/disk.lock", 1, 0, &other) == 0 ? 0 : 1;
              }),
              0);
    // Unlocking returns 1 and also closes the descriptor, so F_GETFD fails on it.
    EXPECT_EQ(WLIBCFileUnlockByFile(fd), 1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

TEST_F(FileLock, FailedLockClosesItsDescriptor)
{
    testutil::Holder holder([] {
        int fd = -1;
        return WLIBCFileLockTimeByFile("/tmp/disk.lock", 1, 0, &fd) == 1;
    });
    ASSERT_TRUE(holder.Locked());

    const int before = OpenDescriptors();
    // Each failed attempt returns 0, sets the descriptor to -1 and the code to 0x0400. The
    // time-outs 0 and -2 do not wait, so the 1 s of appliance time comes from the time-out of 1
    // alone.
    for (int timeout : {0, 1, -2}) {
        int fd = -7;
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCFileLockTimeByFile("/tmp/disk.lock", 0, timeout, &fd), 0) << timeout;
        EXPECT_EQ(fd, -1) << timeout;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0400) << timeout;
    }
    EXPECT_EQ(appliance::ClockElapsed(), 1s) << "the time-out of 1 s waited on the appliance's clock";
    // An equal count shows each failed attempt closed the descriptor it opened.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileLock, RefusesBadArguments)
{
    // Every failure hands the caller -1, never its old value.
    int fd = -7;
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
        int fdAfter;
    } cases[] = {
        {"null path", [&] { return WLIBCFileLockTimeByFile(nullptr, 1, 0, &fd); }, 0x0D00, -1},
        {"null out", [] { return WLIBCFileLockTimeByFile("/tmp/x.lock", 1, 0, nullptr); }, 0x0D00, -7},
        {"no directory", [&] { return WLIBCFileLockTimeByFile("/no/such/dir/x.lock", 1, 0, &fd); }, 0x0900, -1},
        {"negative descriptor", [] { return WLIBCFileUnlockByFile(-1); }, 0x0D00, -7},
    };
    for (const auto &c : cases) {
        fd = -7;
        WLIBCErrSet(0, nullptr, 0);
        // These failures return 0, not -1. With a null out pointer the caller's variable keeps -7,
        // since there is nowhere to write.
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << c.what;
        EXPECT_EQ(fd, c.fdAfter) << c.what;
    }
    // The null-out call is refused before the file would be created.
    EXPECT_FALSE(appliance::Exists("/tmp/x.lock"));
}

} // namespace
