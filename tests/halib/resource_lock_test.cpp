/*
 * Tests the typed resource locks of halib. Only types 0 to 15 are accepted, and each one is a lock
 * file under /tmp/ha. A held lock is retried once per second until the timeout, a lock held by a
 * dead process is free, and lock files are neither followed through links nor truncated. Holder
 * keeps a lock in a forked child until the test closes the child's pipe.
 */
#include "appliance.h"
#include "halib.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;
using ResourceLock = appliance::ApplianceTest;

const std::string kCrmLock = "/tmp/ha/.ha.crm_operation.lock";

// Another process holding a lock type until told to go (or dying with it).
class Holder {
public:
    // The child reports 'L' or 'F' through the ready pipe and then blocks reading the go pipe. The
    // constructor waits for that report, so the lock is held by the time it returns.
    explicit Holder(int type)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(go_[1]);
            FILE *handle = nullptr;
            const char result = HAResourceLock(&handle, type, 0) == 0 ? 'L' : 'F';
            (void)!write(ready[1], &result, 1);
            char c;
            (void)!read(go_[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go_[0]);
        char result = 0;
        EXPECT_EQ(read(ready[0], &result, 1), 1);
        EXPECT_EQ(result, 'L');
        close(ready[0]);
    }
    ~Holder() { Release(); }
    // Can be called more than once: pid_ is set to -1 after the first call, so the destructor does
    // nothing more.
    void Release()
    {
        if (pid_ > 0) {
            // Closing the write end makes the child's read return at end of file, so it exits.
            // waitpid makes sure it is gone before the test locks again.
            close(go_[1]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int go_[2] = {-1, -1};
};

TEST_F(ResourceLock, TableOfTypes)
{
    // The valid indexes run from 0 to 15; 16 and -1 are refused, logged and leave the handle null.
    EXPECT_EQ(HAResourceLockIndex(0), 0);
    EXPECT_EQ(HAResourceLockIndex(15), 15);
    for (int type : {16, -1}) {
        FILE *handle = nullptr;
        EXPECT_EQ(HAResourceLockIndex(type), -1);
        EXPECT_EQ(HAResourceLock(&handle, type, 0), -1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(appliance::SyslogHas("Error file lock type : " + std::to_string(type)));
    }
    // A refused type creates nothing, not even the lock directory.
    EXPECT_FALSE(appliance::Exists("/tmp/ha"));
    EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("[HA-ERROR] ha_resource_lock.cpp:"));

    FILE *handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_SWITCHOVER_CHECK, 0), 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(appliance::Exists("/tmp/ha/.ha.switchover.check.lock"));
    // Unlock nulls the handle; a second unlock on it, or a null pointer, gives -1.
    EXPECT_EQ(HAResourceUnlock(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(HAResourceUnlock(&handle), -1);
    EXPECT_EQ(HAResourceUnlock(nullptr), -1);
}

TEST_F(ResourceLock, HeldElsewhereTriesOncePerSecond)
{
    Holder holder(HA_LOCK_CRM_OPERATION);
    // The caller's handle stays as it was when the lock is not obtained.
    FILE *mine = std::fopen("/dev/null", "r");
    FILE *handle = mine;
    appliance::SetClock(1700000000);
    // A 10-second timeout costs 10 simulated seconds of one-second tries; a timeout of 0 makes a
    // single try with no wait.
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 10), -1);
    EXPECT_EQ(appliance::ClockElapsed(), 10s);
    EXPECT_EQ(handle, mine);
    EXPECT_EQ(std::fgetc(handle), EOF); // still open and usable
    appliance::SetClock(1700000000);
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 0), -1);
    EXPECT_EQ(appliance::ClockElapsed(), 0s);
    std::fclose(mine);

    // Another type is not held.
    handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_UPGRADE, 0), 0);
    HAResourceUnlock(&handle);

    holder.Release();
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 0), 0);
    // Not re-entrant: a second lock in the same process waits like any other.
    FILE *second = nullptr;
    EXPECT_EQ(HAResourceLock(&second, HA_LOCK_CRM_OPERATION, 1), -1);
    HAResourceUnlock(&handle);
}

TEST_F(ResourceLock, DeadHolderReleasesIt)
{
    // The child exits without unlocking.
    const pid_t child = fork();
    if (child == 0) {
        FILE *handle = nullptr;
        _exit(HAResourceLock(&handle, HA_LOCK_SPACE, 0) == 0 ? 0 : 1); // dies holding it
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FILE *handle = nullptr;
    appliance::SetClock(1700000000);
    // Taken at once, in 0 seconds, although up to 10 were allowed, so the dead holder's lock does
    // not linger.
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_SPACE, 10), 0);
    EXPECT_EQ(appliance::ClockElapsed(), 0s);
    HAResourceUnlock(&handle);
}

TEST_F(ResourceLock, NeitherFollowsALinkNorEmptiesTheFile)
{
    // An existing lock file keeps its content through lock and unlock.
    appliance::WriteFile("/tmp/ha/.ha.upgrade.lock", "kept\n");
    FILE *handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_UPGRADE, 0), 0);
    HAResourceUnlock(&handle);
    EXPECT_EQ(appliance::ReadFile("/tmp/ha/.ha.upgrade.lock"), "kept\n");

    appliance::WriteFile("/etc/victim", "precious\n");
    // One link points at an existing file and one at a missing one; both are refused, the target
    // stays intact and the missing one is not created.
    ASSERT_EQ(symlink("/etc/victim", "/tmp/ha/.ha.space.lock"), 0);
    ASSERT_EQ(symlink("/etc/created", "/tmp/ha/.ha.load_space.lock"), 0);
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_SPACE, 0), -1);
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_LOAD_SPACE, 0), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(appliance::ReadFile("/etc/victim"), "precious\n");
    EXPECT_FALSE(appliance::Exists("/etc/created"));
    EXPECT_TRUE(appliance::SyslogHas("failed to fopen /tmp/ha/.ha.space.lock, errno="));
}

} // namespace
