#include "appliance.h"
#include "shared_dir.h"
#include "mount_root.h"
#include "mount_helpers.h"
#include "planted_files.h"
#include "child_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using appliance::Planted;

constexpr const char *kPath = "/tmp/opened";
constexpr const char *kContent = "root's bytes\n";

// What stands at the path, whose file is accepted, and what the opener does.
struct OpenCase {
    const char *name;
    void (*lay)();
    corv::FileOwner owner;
    int error;  // 0: opened
};

void RootsFile()
{
    appliance::WriteFile(kPath, kContent, 0644);
}

void OthersFile()
{
    appliance::Plant(kPath, {Planted::Kind::File, kContent});
}

void LinkToRootsFile()
{
    appliance::WriteFile("/tmp/target", kContent, 0644);
    appliance::Plant(kPath, {Planted::Kind::Link, "/tmp/target"});
}

// Root's file under a second name, as another account may give it where
// the kernel does not stop that.
void SecondNameOfRootsFile()
{
    appliance::WriteFile("/tmp/target", kContent, 0644);
    appliance::Remove(kPath);
    ASSERT_EQ(link("/tmp/target", kPath), 0);
}

void Fifo()
{
    appliance::Plant(kPath, {Planted::Kind::Fifo});
}

void Directory()
{
    appliance::Plant(kPath, {Planted::Kind::Dir, "", 0755});
}

void DeviceNode()
{
    appliance::Plant(kPath, {Planted::Kind::CharDevice});
}

void Nothing()
{
    appliance::Remove(kPath);
}

// Only the regular file itself is opened, and for root's callers only
// root's: a FIFO does not hold the caller, a link is not followed.
TEST(OpenRegularNoFollow, OnlyTheRegularFileOfTheOwnerAsked)
{
    const OpenCase cases[] = {
        {"root's file", RootsFile, corv::FileOwner::Root, 0},
        {"root's file, any owner", RootsFile, corv::FileOwner::Any, 0},
        {"another account's file, any owner", OthersFile, corv::FileOwner::Any, 0},
        {"another account's file", OthersFile, corv::FileOwner::Root, EPERM},
        {"link to root's file", LinkToRootsFile, corv::FileOwner::Any, ELOOP},
        {"FIFO", Fifo, corv::FileOwner::Any, EINVAL},
        {"directory", Directory, corv::FileOwner::Any, EISDIR},
        {"device node", DeviceNode, corv::FileOwner::Any, EINVAL},
        {"nothing", Nothing, corv::FileOwner::Any, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.lay();
        struct stat st{};
        errno = 0;
        const corv::UniqueFd fd = corv::OpenRegularNoFollow(kPath, O_RDONLY, &st, c.owner);
        if (c.error != 0) {
            EXPECT_FALSE(fd.valid());
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_TRUE(fd.valid());
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, static_cast<off_t>(std::string(kContent).size()));
        char buf[64] = {};
        EXPECT_EQ(read(fd.get(), buf, sizeof buf), static_cast<ssize_t>(std::string(kContent).size()));
        EXPECT_EQ((fcntl(fd.get(), F_GETFD) & FD_CLOEXEC), FD_CLOEXEC);
    }
}

// The caller's flags reach the file: a file opened to append is written at
// its end.
TEST(OpenRegularNoFollow, OpensWithTheCallersFlags)
{
    RootsFile();
    {
        const corv::UniqueFd fd = corv::OpenRegularNoFollow(kPath, O_WRONLY | O_APPEND);
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(write(fd.get(), "more\n", 5), 5);
    }
    EXPECT_EQ(appliance::ReadFile(kPath), std::string(kContent) + "more\n");
}

// A flag is root's own regular file; a file read for what it says is one
// that no other account may write as well. A second name of root's file is
// root's: only the kernel's hard-link protection keeps another account from
// giving one.
TEST(RootsFiles, FlagsAndTrustedContent)
{
    const struct {
        const char *name;
        void (*lay)();
        bool flag;
        bool trusted;
    } cases[] = {
        {"root's file", RootsFile, true, true},
        {"root's file others may write", [] { appliance::WriteFile(kPath, kContent, 0666); ASSERT_EQ(chmod(kPath, 0666), 0); },
         true, false},
        {"root's file its group may write", [] { appliance::WriteFile(kPath, kContent, 0664); ASSERT_EQ(chmod(kPath, 0664), 0); },
         true, false},
        {"another account's file", OthersFile, false, false},
        {"link to root's file", LinkToRootsFile, false, false},
        {"FIFO", Fifo, false, false},
        {"directory", Directory, false, false},
        {"nothing", Nothing, false, false},
        {"second name of root's file", SecondNameOfRootsFile, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.lay();
        EXPECT_EQ(corv::IsRootFlag(kPath), c.flag);
        EXPECT_EQ(corv::IsRootTrustedFile(kPath), c.trusted);
        errno = 0;
        EXPECT_EQ(corv::OpenRegularNoFollow(kPath, O_RDONLY, nullptr, corv::FileOwner::Root).valid(), c.trusted);
    }
}

// What a run made itself goes whole, and a link in it takes nothing of what
// it leads to along; a file system mounted below is never emptied.
TEST(RemoveNoFollow, RemovesTheTreeNeverWhatItsLinksLeadToNorAMountBelow)
{
    appliance::ShareTmp();
    appliance::WriteFile("/tmp/kept/file", kContent);
    const struct {
        const char *name;
        std::string lay;
    } cases[] = {
        {"a link to a directory", "ln -s /tmp/kept /tmp/opened"},
        {"a tree with links, a FIFO and a directory nobody may enter",
         "mkdir -p /tmp/opened/a/b && ln -s /tmp/kept /tmp/opened/a/b/link && ln -s /tmp/kept/file /tmp/opened/f && "
         "mkfifo /tmp/opened/a/fifo && mkdir /tmp/opened/a/closed && touch /tmp/opened/a/closed/x && "
         "chmod 0 /tmp/opened/a/closed"},
        {"a file", "echo x > /tmp/opened"},
        {"nothing", "true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Remove(kPath);
        ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(c.lay)).status, 0);
        EXPECT_TRUE(corv::RemoveNoFollow(kPath));
        struct stat st{};
        EXPECT_NE(lstat(kPath, &st), 0);
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
    }

    appliance::MakeDir("/tmp/opened/below");
    testmount::Mount("/dev/sdz1", "/tmp/opened/below");
    appliance::WriteFile("/tmp/opened/below/image", kContent);
    EXPECT_FALSE(corv::RemoveNoFollow(kPath));
    EXPECT_EQ(appliance::ReadFile("/tmp/opened/below/image"), kContent);
}

// A directory of the same file system bound into the tree keeps the device
// number of the tree: the removal still never enters it, wherever it is
// bound, the tree's own top included.
TEST(RemoveNoFollow, NeverEntersABindMountOfTheSameFileSystem)
{
    appliance::ShareTmp();
    const struct {
        const char *name;
        const char *bound; // where "/tmp/kept" is bound
    } cases[] = {
        {"below the top", "/tmp/opened/below"},
        {"deeper below", "/tmp/opened/a/b/below"},
        {"the top itself", "/tmp/opened"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::WriteFile("/tmp/kept/file", kContent);
        appliance::WriteFile("/tmp/opened/a/b/own", kContent);
        appliance::MakeDir(c.bound);
        ASSERT_EQ(mount("/tmp/kept", c.bound, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        EXPECT_FALSE(corv::RemoveNoFollow(kPath));
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
        EXPECT_EQ(appliance::ReadFile(std::string(c.bound) + "/file"), kContent);
        ASSERT_EQ(umount2(c.bound, MNT_DETACH), 0);
        appliance::Remove(kPath);
    }
}

// A mount is what the kernel marks as one: a directory of the same file
// system bound there is one (a directory bound on itself too), and a plain
// directory is none however its name is spelled. Nothing is mounted on a
// mount of another device, and nothing in a mount is changed or moved.
TEST(MountChecks, ABindMountIsAMountAndAPlainDirectoryNoneWhateverTheSpelling)
{
    appliance::ShareTmp();
    struct stat tmp{};
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    const dev_t otherDevice = makedev(250, 250);
    const struct {
        const char *name;
        const char *source; // bound or mounted at kPath (null: a plain directory)
        const char *path;
        bool mount;
    } cases[] = {
        {"plain directory", nullptr, "/tmp/opened", false},
        {"plain directory, trailing slash", nullptr, "/tmp/opened/", false},
        {"plain directory, trailing dot", nullptr, "/tmp/opened/.", false},
        {"plain directory, doubled slash", nullptr, "/tmp//opened", false},
        {"same file system bound", "/tmp/kept", "/tmp/opened", true},
        {"same file system bound, trailing slash", "/tmp/kept", "/tmp/opened/", true},
        {"same file system bound, trailing dot", "/tmp/kept", "/tmp/opened/.", true},
        {"bound on itself", "/tmp/opened", "/tmp/opened", true},
        {"tmpfs", "tmpfs", "/tmp/opened", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Root's directories that others may write, holding another
        // account's file: what MakeRootOnlyDirectory would close.
        for (const char *dir : {"/tmp/kept", kPath}) {
            appliance::MakeDir(dir, 0777);
            ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(std::string("echo x > ") + dir + "/in")).status, 0);
        }
        if (c.source != nullptr && std::string(c.source) == "tmpfs") {
            testmount::Mount("tmpfs", kPath, "tmpfs", 0, "size=64k,mode=0777");
            ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount("echo x > /tmp/opened/in")).status, 0);
        } else if (c.source != nullptr) {
            ASSERT_EQ(mount(c.source, kPath, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        }
        struct stat st{};
        ASSERT_EQ(stat(c.path, &st), 0);

        for (const auto lookup : {corv::MountLookup::kAttributeOrTable, corv::MountLookup::kTableOnly}) {
            EXPECT_EQ(corv::IsMountRoot(c.path, lookup), c.mount);
            const corv::UniqueFd dir(open(c.path, O_PATH | O_DIRECTORY | O_CLOEXEC));
            EXPECT_EQ(corv::IsMountRootDir(dir.get(), lookup), c.mount);
        }
        EXPECT_EQ(corv::IsMountedDevice(c.path, st.st_dev), c.mount);
        EXPECT_EQ(corv::PrepareMountPoint(c.path, otherDevice),
                  c.mount ? corv::MountPoint::Refused : corv::MountPoint::Ready);
        if (c.mount) {
            EXPECT_EQ(corv::PrepareMountPoint(c.path, st.st_dev), corv::MountPoint::Mounted);
            EXPECT_FALSE(corv::MakeRootOnlyDirectory(c.path, 0755));
        }
        // A mount keeps its mode and what is in it; a plain directory is
        // closed in place.
        struct stat after{};
        ASSERT_EQ(stat(kPath, &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mount ? 0777u : 0755u);
        EXPECT_EQ(appliance::Exists("/tmp/opened/in"), c.mount);
        if (c.source != nullptr) {
            ASSERT_EQ(umount2(kPath, MNT_DETACH), 0);
        }
        appliance::Remove(kPath);
        appliance::Remove("/tmp/kept");
    }
}

// The names beside kPath: what was moved aside.
std::vector<std::string> SetAside()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind("opened.planted-", 0) == 0) {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

void ClearSetAside()
{
    for (const auto &name : SetAside()) {
        appliance::Remove(name);
    }
}

// Root's own directory stays (its mode corrected where others could write
// it); in the shared "/tmp" anything else at the name is moved aside whole
// (a deep tree too), never removed, and root's directory made in its place.
TEST(MakeRootOnlyDirectory, KeepsRootsOwnAndMovesAnythingElseAside)
{
    appliance::ShareTmp();
    appliance::WriteFile("/tmp/kept/file", kContent);
    const struct {
        const char *name;
        std::string lay; // as the other account, or as root when it starts with "root:"
        bool kept;
    } cases[] = {
        {"nothing", "true", false},
        {"root's own directory", "root:mkdir -m 0755 /tmp/opened && echo x > /tmp/opened/in", true},
        {"root's directory others may write",
         "root:mkdir -m 0777 /tmp/opened && chmod 0777 /tmp/opened && echo x > /tmp/opened/in", true},
        {"another account's directory", "mkdir /tmp/opened && echo x > /tmp/opened/in", false},
        {"a tree 80 levels deep", "mkdir -p /tmp/opened/$(printf 'd/%.0s' $(seq 80))", false},
        {"a link to root's directory", "ln -s /tmp/kept /tmp/opened", false},
        {"a FIFO", "mkfifo /tmp/opened", false},
        {"another account's file", "echo x > /tmp/opened", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Remove(kPath);
        ClearSetAside();
        const bool asRoot = c.lay.rfind("root:", 0) == 0;
        ASSERT_EQ(appliance::RunCommand(asRoot ? c.lay.substr(5) : appliance::AsOtherAccount(c.lay)).status, 0);
        struct stat before{};
        const bool planted = lstat(kPath, &before) == 0 && !c.kept;
        ASSERT_TRUE(corv::MakeRootOnlyDirectory(kPath, 0755));
        struct stat st{};
        ASSERT_EQ(lstat(kPath, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(appliance::Exists("/tmp/opened/in"), c.kept);
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
        // What stood there is kept whole under a name beside it.
        const auto aside = SetAside();
        ASSERT_EQ(aside.size(), planted ? 1u : 0u);
        if (planted) {
            struct stat moved{};
            ASSERT_EQ(lstat(aside[0].c_str(), &moved), 0);
            EXPECT_EQ(moved.st_ino, before.st_ino);
        }
    }
}

// A directory root owns that others could write (a program's 0777 or 0775,
// a sticky one) is never moved, wherever it stands: programs may hold locks
// and state in it. Its mode is set in place, and then exactly the names in
// it that another account could have put there are moved aside within it.
TEST(MakeRootOnlyDirectory, RootsDirectoryOthersCouldWriteIsClosedInPlace)
{
    appliance::ShareTmp();
    appliance::MakeDir("/run/private", 0755);
    appliance::WriteFile("/tmp/kept/file", kContent);
    const struct {
        const char *where;
        const char *mode;
    } cases[] = {
        {"/tmp/opened", "0777"},
        {"/tmp/opened", "1777"},
        {"/tmp/opened", "0775"}, // the other account's group
        {"/run/private/dir", "0777"},
    };
    for (const auto &c : cases) {
        const std::string dir = c.where;
        SCOPED_TRACE(dir + " " + c.mode);
        appliance::Remove(dir);
        ClearSetAside();
        ASSERT_EQ(appliance::RunCommand("mkdir " + dir + " && chgrp " + std::to_string(appliance::kOtherAccount) + " " +
                                        dir + " && chmod " + c.mode + " " + dir + " && echo state > " + dir +
                                        "/state && ln -s /tmp/kept/file " + dir + "/roots-link")
                      .status,
                  0);
        ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount("echo x > " + dir + "/planted && ln -s /tmp/kept/file " +
                                                                  dir + "/link && mkdir " + dir + "/sub"))
                      .status,
                  0);
        struct stat before{};
        ASSERT_EQ(lstat(dir.c_str(), &before), 0);

        ASSERT_TRUE(corv::MakeRootOnlyDirectory(dir.c_str(), 0755));
        struct stat after{};
        ASSERT_EQ(lstat(dir.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0755u);
        EXPECT_TRUE(SetAside().empty());
        EXPECT_EQ(appliance::ReadFile(dir + "/state"), "state\n");
        EXPECT_TRUE(appliance::Exists(dir + "/roots-link"));
        // Each name of the other account's is kept whole beside its name.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
        EXPECT_EQ(names[0].rfind("link.planted-", 0), 0u);
        EXPECT_EQ(names[1].rfind("planted.planted-", 0), 0u);
        EXPECT_EQ(names[2], "roots-link");
        EXPECT_EQ(names[3], "state");
        EXPECT_EQ(names[4].rfind("sub.planted-", 0), 0u);
        EXPECT_EQ(appliance::ReadFile(dir + "/" + names[1]), "x\n");
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
    }
}

// Where only root can create names, nothing at the name is moved: it is
// root's own business, and the call fails.
TEST(MakeRootOnlyDirectory, MovesNothingWhereOnlyRootCreatesNames)
{
    appliance::MakeDir("/run/private", 0755);
    appliance::WriteFile("/run/private/dir", kContent);
    EXPECT_FALSE(corv::MakeRootOnlyDirectory("/run/private/dir", 0755));
    EXPECT_EQ(appliance::ReadFile("/run/private/dir"), kContent);
}

// A mount point: the expected device already mounted there is used as it
// is, whatever its root's mode (FAT shows 0777 under a 0 umask); another
// file system there is refused; a planting is moved aside. Nothing on a
// mounted file system is touched.
TEST(PrepareMountPoint, TheKernelsDeviceNumberDecides)
{
    appliance::ShareTmp();
    appliance::MakeDir("/sim/dev/boot");
    testmount::Mount("/dev/sda4", "/sim/dev/boot", "tmpfs", 0, "size=4m,mode=0777");
    appliance::WriteFile("/sim/dev/boot/zImage", kContent);
    struct stat device{};
    ASSERT_EQ(stat("/sim/dev/boot", &device), 0);

    // The boot device bound at the mount point, as a run that was killed
    // leaves it.
    appliance::MakeDir(kPath, 0755);
    ASSERT_EQ(mount("/sim/dev/boot", kPath, nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(corv::PrepareMountPoint(kPath, device.st_dev), corv::MountPoint::Mounted);
    EXPECT_TRUE(corv::IsMountedDevice(kPath, device.st_dev));
    // Another device's number: the mount is not the one expected.
    EXPECT_EQ(corv::PrepareMountPoint(kPath, device.st_dev + 1), corv::MountPoint::Refused);
    EXPECT_FALSE(corv::MakeRootOnlyDirectory(kPath, 0755));
    EXPECT_EQ(appliance::ReadFile("/tmp/opened/zImage"), kContent);
    ASSERT_EQ(umount2(kPath, 0), 0);

    // Another account's directory with the device's file names in it.
    ClearSetAside();
    appliance::Remove(kPath);
    ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount("mkdir -m 0777 /tmp/opened && touch /tmp/opened/zImage"))
                  .status,
              0);
    EXPECT_FALSE(corv::IsMountedDevice(kPath, device.st_dev));
    EXPECT_EQ(corv::PrepareMountPoint(kPath, device.st_dev), corv::MountPoint::Ready);
    EXPECT_TRUE(corv::IsRootOnlyDirectory(kPath));
    EXPECT_EQ(SetAside().size(), 1u);
    EXPECT_EQ(appliance::ReadFile("/sim/dev/boot/zImage"), kContent);
}

// A flag of root's is made exclusively with 0644 whatever the umask, and a
// planting at its name is moved aside first; only root's flag is removed.
TEST(MakeRootFlag, RootsFlagInPlaceOfAnyPlanting)
{
    appliance::ShareTmp();
    appliance::WriteFile("/tmp/kept/file", kContent);
    const mode_t umaskBefore = umask(0);
    const struct {
        const char *name;
        std::string lay;
    } cases[] = {
        {"nothing", "true"},
        {"a dangling link", "ln -s /tmp/kept/new /tmp/opened"},
        {"a link to root's file", "ln -s /tmp/kept/file /tmp/opened"},
        {"a FIFO", "mkfifo /tmp/opened"},
        {"another account's file", "echo x > /tmp/opened"},
        {"another account's directory", "mkdir /tmp/opened"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Remove(kPath);
        ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(c.lay)).status, 0);
        ASSERT_TRUE(corv::MakeRootFlag(kPath));
        struct stat st{};
        ASSERT_EQ(lstat(kPath, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(appliance::Exists("/tmp/kept/new"));
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
        EXPECT_TRUE(corv::RemoveRootFlag(kPath));
        EXPECT_FALSE(appliance::Exists(kPath));
    }
    umask(umaskBefore);
    ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount("echo x > /tmp/opened")).status, 0);
    EXPECT_TRUE(corv::RemoveRootFlag(kPath));
    EXPECT_TRUE(appliance::Exists(kPath));
}

// A caller that is not root makes no flag of root's and takes nothing out
// of the way: the file is made where nothing stands, and call after call
// leaves that one file and nothing beside it; root's own flag or another
// account's planting stays as it is.
TEST(MakeRootFlag, ACallerThatIsNotRootMovesNothing)
{
    appliance::ShareTmp();
    const struct {
        const char *name;
        std::string lay; // as root
        bool made;       // the call reports a flag file standing there
    } cases[] = {
        {"nothing", "true", true},
        {"root's flag", "echo > /tmp/opened", true},
        {"root's directory", "mkdir /tmp/opened", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Remove(kPath);
        ClearSetAside();
        ASSERT_EQ(appliance::RunCommand(c.lay).status, 0);
        struct stat before{};
        const bool stood = lstat(kPath, &before) == 0;
        for (int call = 0; call < 3; ++call) {
            const int result = testutil::RunInChild([] {
                if (setresgid(appliance::kOtherAccount, appliance::kOtherAccount, appliance::kOtherAccount) != 0 ||
                    setresuid(appliance::kOtherAccount, appliance::kOtherAccount, appliance::kOtherAccount) != 0) {
                    return 2;
                }
                return corv::MakeRootFlag(kPath) ? 1 : 0;
            });
            EXPECT_EQ(result, c.made ? 1 : 0);
        }
        struct stat after{};
        ASSERT_EQ(lstat(kPath, &after), 0);
        EXPECT_EQ(after.st_uid, stood ? 0u : appliance::kOtherAccount);
        if (stood) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_TRUE(SetAside().empty());
    }
}

} // namespace
