// The two System V locks, the boot partition's and an expansion-unit host's,
// against what another account or a dead process leaves at their keys and
// against releases of a lock the process does not hold.
#include "appliance.h"
#include "child_helper.h"
#include "hwlib.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

struct Lock {
    const char *name;
    key_t key;
    std::function<int()> take;
    std::function<int()> give;
};

int HostLock(int (*op)(EBOX_HANDLE *))
{
    // A handle of its own each time: nothing carried over in it.
    EBOX_HANDLE handle{};
    handle.HostNo = 3;
    handle.Semid = -1;
    return op(&handle);
}

const Lock kLocks[] = {
    {"the boot lock", CORV_BOOT_SEM_KEY, CORVBootSemWait, CORVBootSemPost},
    {"host 3's lock", EBOX_SEM_KEY_BASE + 3, [] { return HostLock(CORVEBox3xxxWait); },
     [] { return HostLock(CORVEBox3xxxSignal); }},
};

class SemaphoreLocks : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        for (const Lock &lock : kLocks) {
            RemoveSet(lock.key);
        }
    }

    static void RemoveSet(key_t key)
    {
        const int id = semget(key, 0, 0);
        if (id >= 0) {
            semctl(id, 0, IPC_RMID);
        }
    }

    // A set made at the key by the account, with the mode and, unless
    // negative, the value (SETVAL: no operation on it yet); its id.
    static int MakeSet(key_t key, uid_t owner, int mode, int value)
    {
        const int made = testutil::RunInChild([&] {
            if (owner != 0 && (setresgid(owner, owner, owner) != 0 || setresuid(owner, owner, owner) != 0)) {
                return 1;
            }
            const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
            return id >= 0 && (value < 0 || semctl(id, 0, SETVAL, value) == 0) ? 0 : 1;
        });
        return made == 0 ? semget(key, 0, 0) : -1;
    }

    // Takes the lock in a child that then ends (its hold given back): 0
    // when it took it; a wait that would never end fails the test instead.
    static int TakeInChild(const Lock &lock)
    {
        return testutil::RunInChild([&] {
            alarm(20);
            return lock.take() == 1 ? 0 : 1;
        });
    }

    static int Value(key_t key) { return semctl(semget(key, 0, 0), 0, GETVAL); }
};

// Another account's set at the key stops every taker (value 0) or shares
// the lock with that account (value 1); so does root's own set that every
// account may operate on. Each is removed and root's own made anew.
TEST_F(SemaphoreLocks, ASetAnotherAccountMadeOrMayUseIsMadeAnew)
{
    const struct {
        const char *what;
        uid_t owner;
        int mode;
        int value;
    } plants[] = {
        {"another account's set holding the lock", appliance::kOtherAccount, 0666, 0},
        {"another account's free set", appliance::kOtherAccount, 0666, 1},
        {"another account's set only it may use", appliance::kOtherAccount, 0600, 1},
        {"root's set every account may use", 0, 0666, 1},
    };
    for (const Lock &lock : kLocks) {
        for (const auto &plant : plants) {
            SCOPED_TRACE(std::string(lock.name) + ", " + plant.what);
            RemoveSet(lock.key);
            const int planted = MakeSet(lock.key, plant.owner, plant.mode, plant.value);
            ASSERT_GE(planted, 0);
            EXPECT_EQ(TakeInChild(lock), 0);
            semid_ds planted_info{};
            EXPECT_NE(semctl(planted, 0, IPC_STAT, &planted_info), 0) << "the planted set is still there";
            const int id = semget(lock.key, 0, 0);
            semid_ds info{};
            ASSERT_EQ(semctl(id, 0, IPC_STAT, &info), 0);
            EXPECT_EQ(info.sem_perm.cuid, 0u);
            EXPECT_EQ(info.sem_perm.uid, 0u);
            EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
            EXPECT_EQ(Value(lock.key), 1) << "free again once the taker ended";
        }
    }
    EXPECT_TRUE(appliance::SyslogHas("is not root's own (creator 65534, owner 65534, mode 0666, 1 semaphores): "
                                     "removing it"));
}

// A taker killed between making the set and giving it its first value
// leaves it at 0, never operated on: the next taker gives it that value.
TEST_F(SemaphoreLocks, ASetNeverOperatedOnGetsItsFirstValueFromItsFinder)
{
    for (const Lock &lock : kLocks) {
        SCOPED_TRACE(lock.name);
        RemoveSet(lock.key);
        const int made = MakeSet(lock.key, 0, 0600, -1);
        ASSERT_GE(made, 0);
        ASSERT_EQ(Value(lock.key), 0);
        ASSERT_EQ(TakeInChild(lock), 0);
        EXPECT_EQ(semget(lock.key, 0, 0), made) << "root's own set is kept";
        EXPECT_EQ(Value(lock.key), 1);
        // Once operated on, a held lock (0) is waited for, never raised.
        ASSERT_EQ(lock.take(), 1);
        EXPECT_EQ(testutil::RunInChild([&] { return lock.give() == 0 && Value(lock.key) == 0 ? 0 : 1; }), 0)
            << "a process that holds nothing gave the lock back";
        ASSERT_EQ(lock.give(), 1);
    }
}

// A second release, or one without a take, would raise the value to 2 and
// let two takers hold the lock together: a release gives back only this
// process's own hold.
TEST_F(SemaphoreLocks, AReleaseGivesBackOnlyWhatThisProcessHolds)
{
    for (const Lock &lock : kLocks) {
        SCOPED_TRACE(lock.name);
        EXPECT_EQ(lock.give(), 0) << "a release without a take";
        ASSERT_EQ(Value(lock.key), 1);
        ASSERT_EQ(lock.take(), 1);
        EXPECT_EQ(Value(lock.key), 0);
        EXPECT_EQ(lock.give(), 1);
        EXPECT_EQ(lock.give(), 0) << "a second release";
        EXPECT_EQ(Value(lock.key), 1);
        // A child holds nothing of what its parent took.
        ASSERT_EQ(lock.take(), 1);
        EXPECT_NE(testutil::RunInChild([&] { return lock.give(); }), 1);
        EXPECT_EQ(Value(lock.key), 0);
        EXPECT_EQ(lock.give(), 1);
        EXPECT_EQ(Value(lock.key), 1);
    }
}

} // namespace
