#include "appliance.h"
#include "nofollow_open.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// The flag and name-read test: only root's own regular file counts.
TEST(IsRootRegularFile, OnlyRootsOwnRegularFile)
{
    const struct {
        const char *name;
        void (*lay)();
        bool trusted;
    } cases[] = {
        {"root's file", RootsFile, true},       {"another account's file", OthersFile, false},
        {"link to root's file", LinkToRootsFile, false}, {"FIFO", Fifo, false},
        {"directory", Directory, false},        {"nothing", Nothing, false},
        {"second name of root's file", SecondNameOfRootsFile, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.lay();
        EXPECT_EQ(corv::IsRootRegularFile(kPath), c.trusted);
    }
}

// A planted tree goes whole, and a link in it or at its top takes nothing
// of what it leads to along.
TEST(RemoveNoFollow, RemovesTheTreeNeverWhatItsLinksLeadTo)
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
}

// Root's own directory stays as it is; anything else at the name is
// replaced by one, never used.
TEST(MakeRootOnlyDirectory, KeepsRootsOwnAndReplacesAnythingElse)
{
    appliance::ShareTmp();
    appliance::WriteFile("/tmp/kept/file", kContent);
    const struct {
        const char *name;
        void (*lay)();
        bool kept;
    } cases[] = {
        {"nothing", Nothing, false},
        {"root's own directory", [] { appliance::MakeDir(kPath, 0755); appliance::WriteFile("/tmp/opened/in", "x"); },
         true},
        {"root's directory others may write", [] { appliance::MakeDir(kPath, 0777); ASSERT_EQ(chmod(kPath, 0777), 0); },
         false},
        {"another account's directory", Directory, false},
        {"a link to root's directory", [] { appliance::Plant(kPath, {Planted::Kind::Link, "/tmp/kept"}); }, false},
        {"a FIFO", Fifo, false},
        {"another account's file", OthersFile, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Remove(kPath);
        c.lay();
        ASSERT_TRUE(corv::MakeRootOnlyDirectory(kPath, 0755));
        struct stat st{};
        ASSERT_EQ(lstat(kPath, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(appliance::Exists("/tmp/opened/in"), c.kept);
        EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), kContent);
    }
}

} // namespace
