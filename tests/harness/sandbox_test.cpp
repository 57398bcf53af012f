#include "appliance.h"
#include "appliance_system.h"
#include "shell_command.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Run from outside by check_isolation.sh, which then checks the host.
TEST(SandboxProbe, WritesApplianceFiles)
{
    // Asserting first stops the test before the writes below, which outside the sandbox would land
    // on the host's own /etc.defaults and /tmp.
    ASSERT_TRUE(appliance::InSandbox());
    appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    // The trailing spaces belong to the content, and the read-back below compares it exactly.
    appliance::WriteFile("/tmp/update.progress", "U:10:      ");
    EXPECT_EQ(appliance::ReadFile("/etc.defaults/VERSION"), "majorversion=\"7\"\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "U:10:      ");
}

using Sandbox = appliance::ApplianceTest;

TEST_F(Sandbox, LooksLikeAnInstalledSystemWithoutHostSecrets)
{
    EXPECT_TRUE(appliance::Exists("/initrd"));
    // The launcher copies only a named list of /etc files into the root, and shadow is not among
    // them.
    EXPECT_FALSE(appliance::Exists("/etc/shadow"));
    EXPECT_TRUE(appliance::Exists(appliance::SourceDir() + "/CMakeLists.txt"));
}

TEST_F(Sandbox, HostTreesAreReadOnly)
{
    // /usr/lib is bound read-only by the launcher, and the two trees are bound read-only at their
    // places inside.
    for (const std::string &path : std::vector<std::string>{"/usr/lib/appliance-probe", appliance::SourceDir() + "/appliance-probe",
                                   appliance::BuildDir() + "/appliance-probe"}) {
        // errno is cleared so that a value left over from an earlier call cannot satisfy the EROFS
        // check.
        errno = 0;
        EXPECT_EQ(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1) << path;
        EXPECT_EQ(errno, EROFS) << path;
    }
}

// Tests and the code under test mount file systems of their own over the
// appliance's directories. A tree shown below one of them would vanish with
// its programs (the updater of a clone under "/tmp" once did), so the trees
// are shown at fixed places of their own, and never at their host paths:
// a path of the host that slipped into a test fails wherever the clone is.
TEST_F(Sandbox, TreesOutliveMountsOverTheApplianceDirectories)
{
    for (const std::string host : {HOST_BUILD_DIR, HOST_SOURCE_DIR}) {
        // rfind with position 0 is a prefix test.
        if (host.rfind("/usr/", 0) != 0) { // the host's /usr is shown as it is
            EXPECT_FALSE(std::filesystem::exists(host)) << host << ": the sandbox shows a tree at its host path";
        }
    }

    for (const char *dir : {"/tmp", "/var", "/run", "/root", "/home", "/mnt", "/volume1"}) {
        // Each directory gets a mount of its own, so any tree shown below one of them would now be
        // hidden.
        appliance::MountVolume(dir, 1 << 20);
    }
    const std::string cksum = appliance::BuildDir() + "/platform/tools/cksum";
    for (const std::string &path : {appliance::BuildDir() + "/CMakeCache.txt",
                                    appliance::SourceDir() + "/CMakeLists.txt", cksum}) {
        EXPECT_TRUE(appliance::Exists(path))
            << path << " is hidden by a mount: the sandbox must show its trees where no test mounts";
    }
    std::string command;
    for (const auto &part : appliance::ProgramPrefix()) {
        command += corv::ShellQuote(part) + " ";
    }
    // The emulator prefix is needed in a cross build; the command reads /dev/null so cksum gets
    // empty input.
    EXPECT_EQ(appliance::RunCommand(command + corv::ShellQuote(cksum) + " -o 3 </dev/null").output, "0 0\n")
        << "a program of the build tree no longer starts";
}

TEST_F(Sandbox, StandInToolsAndKernelFilesAreSeenAtTheirPaths)
{
    // /sbin/sfdisk may be missing on the host; the launcher makes bin and sbin writable
    // directories of links, so a new entry can be laid there.
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\necho stand-in \"$@\"\n");
    appliance::InstallTool("/sbin/sfdisk", "#!/bin/sh\necho sfdisk\n");
    appliance::SetKernelValue("corv_serial", "1234ABC\n");

    EXPECT_EQ(appliance::RunCommand("/usr/bin/cksum -o 3 x").output, "stand-in -o 3 x\n");
    EXPECT_EQ(appliance::RunCommand("/sbin/sfdisk").output, "sfdisk\n");
    // The value is read back through /proc/sys/kernel, where the launcher binds the root's
    // sim/kernel directory.
    EXPECT_EQ(appliance::ReadFile("/proc/sys/kernel/corv_serial"), "1234ABC\n");
}

TEST_F(Sandbox, ResetReturnsToTheBaseline)
{
    const std::string baselineCksum = appliance::RunCommand("/usr/bin/cksum -o 3 </dev/null").output;
    appliance::WriteFile("/etc.defaults/VERSION", "x");
    appliance::WriteFile("/volume1/CorvUpgrade.tar", "x");
    appliance::WriteFile("/usr/corv/bin/corvwebapi", "x");
    appliance::WriteFile("/dev/mtd0", "flash");
    appliance::WriteFile("/etc/passwd", "changed");
    appliance::SetKernelValue("corv_serial", "1234ABC");
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\necho stand-in\n");
    appliance::Remove("/initrd");
    appliance::MakeDir("/tmp/bootmnt");
    // A real tmpfs mount; /tmp/bootmnt must be gone after Reset(), so Reset() has to unmount it as
    // well as remove the directory.
    ASSERT_EQ(mount("tmpfs", "/tmp/bootmnt", "tmpfs", 0, nullptr), 0);
    // Logged before the reset, so an empty capture afterwards shows that Reset() clears it.
    syslog(LOG_ERR, "before reset");

    appliance::Reset();

    for (const char *gone : {"/etc.defaults", "/volume1", "/usr/corv", "/dev/mtd0", "/proc/sys/kernel/corv_serial",
                             "/tmp/bootmnt"}) {
        EXPECT_FALSE(appliance::Exists(gone)) << gone;
    }
    EXPECT_TRUE(appliance::Exists("/initrd"));
    EXPECT_NE(appliance::ReadFile("/etc/passwd"), "changed");
    EXPECT_EQ(appliance::RunCommand("/usr/bin/cksum -o 3 </dev/null").output, baselineCksum);
    EXPECT_EQ(baselineCksum, "0 0\n");
    EXPECT_TRUE(appliance::SyslogMessages().empty());
}

TEST_F(Sandbox, SyslogKeepsExactMessagesFromThisProcessAndChildren)
{
    // The format is expanded before capture, and the message is kept exactly, trailing newline and
    // all.
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", "file.c", 12, "0 < cbValue", 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        syslog(LOG_ERR, "from the child");
        _exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure its message is logged before the capture is read.
    waitpid(child, &status, 0);

    auto messages = appliance::SyslogMessages();
    // The parent's message comes first because it was logged before the fork.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "file.c:12 Invaild Argument (0 < cbValue)=[0]\n");
    EXPECT_EQ(messages[1], "from the child");
}

} // namespace
