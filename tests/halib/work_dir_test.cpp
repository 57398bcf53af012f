// The cluster's work directory "/tmp/ha" in the shared "/tmp": the library
// makes it root's own before it makes a file there, and reads a file there
// only while it is. Whatever another account put at the name is moved
// aside, never used, written through or removed.
#include "appliance.h"
#include "ha_fixture.h"
#include "halib.h"
#include "halib/work_dir.h"
#include "planted_files.h"
#include "child_helper.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

namespace {

using appliance::Planted;

// The names in a directory.
std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *listing = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(listing);
    }
    return names;
}

// What was moved out of the work directory's way, beside it in "/tmp".
std::set<std::string> SetAside()
{
    std::set<std::string> aside;
    for (const std::string &name : Names("/tmp")) {
        if (name.rfind("ha.planted-", 0) == 0) {
            aside.insert(name);
        }
    }
    return aside;
}

bool IsRootsOwnDirectory(const char *szPath)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0755;
}

class WorkDir : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::ShareTmp();
        // A root directory elsewhere that a link may lead to.
        appliance::MakeDir(kElsewhere);
    }

    static constexpr const char *kElsewhere = "/var/elsewhere";
};

// Before the first lock file: a link or another account's directory (with a
// link and a FIFO at lock names) is moved aside whole, and the lock is taken
// in a new directory of root's.
TEST_F(WorkDir, LocksAreTakenOnlyInRootsOwnDirectory)
{
    struct Case {
        const char *what;
        std::function<void()> lay;
    } cases[] = {
        {"a link to another directory", [] { appliance::Plant(HA_WORK_DIR, {Planted::Kind::Link, kElsewhere}); }},
        {"another account's directory",
         [] {
             appliance::Plant(HA_WORK_DIR, {Planted::Kind::Dir, "", 0755});
             appliance::Plant(HA_WORK_DIR "/.ha.upgrade.lock", {Planted::Kind::Link, "/var/elsewhere/created"});
             appliance::Plant(HA_WORK_DIR "/.ha.space.lock", {Planted::Kind::Fifo});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.lay();
        const std::set<std::string> before = Names(HA_WORK_DIR);
        for (int type : {HA_LOCK_UPGRADE, HA_LOCK_SPACE}) {
            FILE *handle = nullptr;
            ASSERT_EQ(HAResourceLock(&handle, type, 0), 0);
            EXPECT_EQ(HAResourceUnlock(&handle), 0);
        }
        EXPECT_TRUE(IsRootsOwnDirectory(HA_WORK_DIR));
        EXPECT_EQ(Names(HA_WORK_DIR), (std::set<std::string>{".ha.space.lock", ".ha.upgrade.lock"}));
        struct stat st{};
        ASSERT_EQ(lstat(HA_WORK_DIR "/.ha.upgrade.lock", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_TRUE(Names(kElsewhere).empty());
        // The planting is kept as it was, beside the name.
        const std::set<std::string> aside = SetAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(Names("/tmp/" + *aside.begin()), before);
    }
}

// Root's own directory that a cluster program left open to every account,
// with a lock held in it by a running process and the node status in it:
// the directory stays (its mode corrected), so the lock still keeps the next
// caller out, the status stays, and only another account's names in it are
// moved aside.
TEST_F(WorkDir, RootsDirectoryOthersCouldWriteKeepsItsLocksAndState)
{
    for (const mode_t mode : {0777, 01777, 0775}) {
        SCOPED_TRACE(mode);
        SetUp();
        appliance::Remove(HA_WORK_DIR);
        appliance::MakeDir(HA_WORK_DIR, mode);
        ASSERT_EQ(chmod(HA_WORK_DIR, mode), 0);
        appliance::WriteFile(HA_NODE_STATUS_FILE, "nodeA:ONLINE\n");
        appliance::Plant(HA_WORK_DIR "/.ha.upgrade.lock", {Planted::Kind::Link, "/var/elsewhere/created"});
        testutil::Holder holder([] {
            const int fd = open(HA_WORK_DIR "/.ha.crm_operation.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        ASSERT_TRUE(holder.Locked());
        struct stat before{};
        ASSERT_EQ(lstat(HA_WORK_DIR, &before), 0);

        FILE *handle = nullptr;
        EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 0), -1);
        EXPECT_EQ(handle, nullptr);
        ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_UPGRADE, 0), 0);
        EXPECT_EQ(HAResourceUnlock(&handle), 0);

        struct stat after{};
        ASSERT_EQ(lstat(HA_WORK_DIR, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(IsRootsOwnDirectory(HA_WORK_DIR));
        EXPECT_TRUE(SetAside().empty());
        EXPECT_EQ(appliance::ReadFile(HA_NODE_STATUS_FILE), "nodeA:ONLINE\n");
        EXPECT_TRUE(Names(kElsewhere).empty());
        struct stat lock{};
        ASSERT_EQ(lstat(HA_WORK_DIR "/.ha.upgrade.lock", &lock), 0);
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        int movedAside = 0;
        for (const std::string &name : Names(HA_WORK_DIR)) {
            movedAside += name.rfind(".ha.upgrade.lock.planted-", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(movedAside, 1);
    }
}

// A reader never believes a node-status file that anyone but root could have
// put or written there, never waits on a FIFO, and leaves the directory as
// it finds it.
TEST_F(WorkDir, ANodeStatusFileCountsOnlyAsRootsOwnInRootsOwnDirectory)
{
    const std::string forged = "nodeA:ONLINE\nnodeB:ONLINE\n";
    struct Case {
        const char *what;
        std::function<void(const std::string &)> lay;
        HANodeStatus peer;
    } cases[] = {
        {"root's own file in root's own directory",
         [](const std::string &content) {
             appliance::MakeDir(HA_WORK_DIR);
             appliance::WriteFile(HA_NODE_STATUS_FILE, content);
         },
         HA_NODE_STATUS_ONLINE},
        {"another account's directory and file",
         [](const std::string &content) {
             appliance::Plant(HA_WORK_DIR, {Planted::Kind::Dir, "", 0755});
             appliance::Plant(HA_NODE_STATUS_FILE, {Planted::Kind::File, content, 0644});
         },
         HA_NODE_STATUS_UNKNOWN},
        {"root's file in another account's directory",
         [](const std::string &content) {
             appliance::Plant(HA_WORK_DIR, {Planted::Kind::Dir, "", 0755});
             appliance::WriteFile(HA_NODE_STATUS_FILE, content);
         },
         HA_NODE_STATUS_UNKNOWN},
        {"a link to root's directory",
         [](const std::string &content) {
             appliance::WriteFile(std::string(kElsewhere) + "/ha_node_status", content);
             appliance::Plant(HA_WORK_DIR, {Planted::Kind::Link, kElsewhere});
         },
         HA_NODE_STATUS_UNKNOWN},
        {"root's directory that anyone may write",
         [](const std::string &content) {
             appliance::MakeDir(HA_WORK_DIR, 01777);
             appliance::WriteFile(HA_NODE_STATUS_FILE, content);
         },
         HA_NODE_STATUS_UNKNOWN},
        {"root's file that anyone may write",
         [](const std::string &content) {
             appliance::MakeDir(HA_WORK_DIR);
             appliance::WriteFile(HA_NODE_STATUS_FILE, content, 0666);
         },
         HA_NODE_STATUS_UNKNOWN},
        {"a FIFO in another account's directory",
         [](const std::string &) {
             appliance::Plant(HA_WORK_DIR, {Planted::Kind::Dir, "", 0755});
             appliance::Plant(HA_NODE_STATUS_FILE, {Planted::Kind::Fifo, "", 0666});
         },
         HA_NODE_STATUS_UNKNOWN},
        {"root's FIFO in root's own directory",
         [](const std::string &) {
             appliance::MakeDir(HA_WORK_DIR);
             ASSERT_EQ(mkfifo(HA_NODE_STATUS_FILE, 0644), 0);
         },
         HA_NODE_STATUS_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        hatest::RunningCluster("");
        appliance::Remove(HA_WORK_DIR);
        c.lay(forged);
        struct stat before{};
        ASSERT_EQ(lstat(HA_WORK_DIR, &before), 0);

        EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST1), c.peer);
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), c.peer);
        EXPECT_EQ(HAReadCrmNodeFlags("nodeB"), c.peer == HA_NODE_STATUS_ONLINE ? HA_CRM_ONLINE : 0);
        if (c.peer != HA_NODE_STATUS_ONLINE) {
            EXPECT_TRUE(appliance::SyslogHas("Failed to open " HA_NODE_STATUS_FILE ": "));
        }

        struct stat after{};
        ASSERT_EQ(lstat(HA_WORK_DIR, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(SetAside().empty());
    }
}

// Readers with nothing at the name: no file, and nothing said about the
// directory.
TEST_F(WorkDir, ReadersNeitherMakeNorComplainOfAMissingDirectory)
{
    EXPECT_EQ(HAWorkDirIsRootOnly(), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(appliance::Exists(HA_WORK_DIR));
    EXPECT_FALSE(appliance::SyslogHas("only root can write"));

    appliance::Plant(HA_WORK_DIR, {Planted::Kind::Dir, "", 0755});
    EXPECT_EQ(HAWorkDirIsRootOnly(), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(appliance::SyslogHas(HA_WORK_DIR " is not a directory that only root can write"));

    EXPECT_EQ(HAWorkDirMake(), 1);
    EXPECT_TRUE(IsRootsOwnDirectory(HA_WORK_DIR));
    EXPECT_EQ(HAWorkDirIsRootOnly(), 1);
}

} // namespace
