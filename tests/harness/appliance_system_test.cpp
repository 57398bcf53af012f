/*
 * Exercises each fixture of appliance_system.h through the same interfaces the code under test
 * would use: file reads, ioctl, uname, a tty descriptor, kill, statfs and shell commands such as
 * ip, pidof, dd and rsync. Each test lays its fixtures, checks what a caller sees, then calls
 * appliance::Reset() and checks the result is gone or back to the host's value. Some tests then
 * lay the same names again to show Reset left nothing behind. ProcText and Alive are the two small
 * helpers the process checks share.
 */
#include "appliance.h"
#include "appliance_system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

namespace {

using SystemFixtures = appliance::ApplianceTest;

// Builds the path from the numeric pid rather than "self", so it can read another process's /proc
// entries.
std::string ProcText(pid_t pid, const std::string &file)
{
    return appliance::ReadFile("/proc/" + std::to_string(pid) + "/" + file);
}

// Signal 0 delivers nothing and only checks that the pid exists and can be signalled. A zombie
// still answers, so a loop on Alive only ends once the process has been reaped.
bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

TEST_F(SystemFixtures, ProcFilesReadTheFixtureAndKeepWhatCodeWrites)
{
    // The host's content is saved first, so the check after Reset shows the bind was removed
    // rather than the file rewritten.
    const std::string hostDevices = appliance::ReadFile("/proc/devices");
    appliance::BindProcFile("/proc/devices", "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n");
    EXPECT_EQ(appliance::ReadFile("/proc/devices"), "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n");
    // Binding the same path again replaces what reads see.
    appliance::BindProcFile("/proc/devices", "again\n");
    EXPECT_EQ(appliance::ReadFile("/proc/devices"), "again\n");

    // The kernel here refuses -900 to root; the fixture keeps it.
    appliance::BindProcFile("/proc/self/oom_score_adj", "0\n");
    // Written through /proc/self but read back through /proc/<pid>; the test expects both names to
    // reach the bound file.
    FILE *oom = fopen("/proc/self/oom_score_adj", "w");
    ASSERT_NE(oom, nullptr);
    fprintf(oom, "%d", -900);
    EXPECT_EQ(fclose(oom), 0);
    // fprintf wrote no newline, so the file holds exactly "-900".
    EXPECT_EQ(appliance::ReadFile("/proc/" + std::to_string(getpid()) + "/oom_score_adj"), "-900");

    appliance::Reset();
    EXPECT_EQ(appliance::ReadFile("/proc/devices"), hostDevices);
    EXPECT_NE(appliance::ReadFile("/proc/self/oom_score_adj"), "-900");
}

// The MAC as the code reads it: SIOCGIFHWADDR, -1 and the errno otherwise.
int ReadMac(const char *name, unsigned char mac[6])
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // The zero-initialised request keeps the last byte of ifr_name as the terminator.
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    int rc = ioctl(sock, SIOCGIFHWADDR, &request);
    // Saved before close(), which may change errno, and restored so callers can test for ENODEV.
    int error = errno;
    close(sock);
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    errno = error;
    return rc;
}

TEST_F(SystemFixtures, NetworkInterfacesShowTheirMacAndGoWithReset)
{
    // eth0 takes the default up = true; eth1 is left down.
    appliance::AddNetworkInterface("eth0", "00:11:32:aa:bb:0c");
    appliance::AddNetworkInterface("eth1", "00:11:32:aa:bb:0d", false);

    unsigned char mac[6];
    ASSERT_EQ(ReadMac("eth0", mac), 0);
    const unsigned char want[6] = {0x00, 0x11, 0x32, 0xaa, 0xbb, 0x0c};
    EXPECT_EQ(memcmp(mac, want, 6), 0);
    // An interface that is down still reports its MAC.
    ASSERT_EQ(ReadMac("eth1", mac), 0);
    EXPECT_EQ(mac[5], 0x0d);
    // Cleared first, so the ENODEV check proves this call set it.
    errno = 0;
    EXPECT_EQ(ReadMac("eth2", mac), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_NE(if_nametoindex("eth0"), 0u);
    // The absence of "state DOWN" shows the default brought eth0 up.
    EXPECT_EQ(appliance::RunCommand("ip -o link show eth0").output.find("state DOWN"), std::string::npos);

    appliance::AddAddress("169.254.1.2");
    appliance::AddAddress("10.0.0.5/24", "eth0");
    EXPECT_NE(appliance::RunCommand("ip -o address show dev lo").output.find("169.254.1.2/32"), std::string::npos);

    appliance::Reset();
    EXPECT_EQ(ReadMac("eth0", mac), -1);
    EXPECT_EQ(errno, ENODEV);
    // The peer end "p-eth1" is gone too; if_nametoindex returns 0 for an unknown name.
    EXPECT_EQ(if_nametoindex("p-eth1"), 0u);
    const std::string lo = appliance::RunCommand("ip -o address show dev lo").output;
    EXPECT_EQ(lo.find("169.254.1.2"), std::string::npos);
    EXPECT_NE(lo.find("127.0.0.1/8"), std::string::npos);
    // The same names are free again for the next test.
    appliance::AddNetworkInterface("eth0", "00:11:32:aa:bb:0e");
    appliance::AddAddress("169.254.1.2");
}

TEST_F(SystemFixtures, HostNameReadsBackEverywhere)
{
    // Recorded so the check after Reset can compare against the host's name.
    utsname before{};
    uname(&before);
    appliance::SetHostName("corv-node-a");

    char name[256] = "";
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "corv-node-a");
    utsname now{};
    uname(&now);
    EXPECT_STREQ(now.nodename, "corv-node-a");
    EXPECT_EQ(appliance::ReadFile("/proc/sys/kernel/hostname"), "corv-node-a\n");
    EXPECT_EQ(appliance::RunCommand("hostname").output, "corv-node-a\n");

    appliance::Reset();
    uname(&now);
    EXPECT_STREQ(now.nodename, before.nodename);
}

TEST_F(SystemFixtures, SerialLineCarriesBytesBothWaysUnchanged)
{
    appliance::AddSerialLine("/dev/ttyS1");
    struct stat st{};
    ASSERT_EQ(stat("/dev/ttyS1", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    int line = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    EXPECT_TRUE(isatty(line));
    // Built with an explicit length of 6 because it holds a NUL. The \r\n and 0xff would be
    // altered by a cooked tty, so an equal read-back shows the line is raw.
    const std::string frame("\x02" "1\r\n\x00\xff", 6);
    ASSERT_EQ(write(line, frame.data(), frame.size()), 6);
    EXPECT_EQ(appliance::ReadSerialLine("/dev/ttyS1"), frame);
    // Empty because ReadSerialLine consumes what it returns.
    EXPECT_EQ(appliance::ReadSerialLine("/dev/ttyS1"), "");

    appliance::WriteSerialLine(std::string("OK\n\x00", 4));
    char got[8] = {};
    // All 4 bytes arrive, the trailing NUL included.
    EXPECT_EQ(read(line, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), std::string("OK\n\x00", 4));
    close(line);

    // Code in another process, closing and opening the line again.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int again = open("/dev/ttyS1", O_WRONLY | O_NOCTTY);
        // The child exits 0 only when both the open and the full 8-byte write succeed; _exit skips
        // the parent's atexit handlers and buffered output.
        _exit(again >= 0 && write(again, "shutdown", 8) == 8 ? 0 : 1);
    }
    // With atLeast = 8 the read waits for the child's write instead of racing it.
    EXPECT_EQ(appliance::ReadSerialLine("/dev/ttyS1", 8), "shutdown");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);

    appliance::Reset();
    EXPECT_FALSE(appliance::Exists("/dev/ttyS1"));
}

TEST_F(SystemFixtures, NamedProcessesShowTheirNameAndPidFile)
{
    // A bare name has an idle program placed under "/sim/processes/", and its pid goes to the pid
    // file.
    const pid_t bare = appliance::StartProcess({"hwevd"}, "/var/run/hwevd.pid");
    const pid_t full = appliance::StartProcess({"/usr/corv/sbin/corvscemd", "--daemon"});

    EXPECT_EQ(ProcText(bare, "comm"), "hwevd\n");
    // cmdline separates arguments with NULs and ends with one, hence 6 bytes for "hwevd".
    EXPECT_EQ(ProcText(bare, "cmdline"), std::string("hwevd\0", 6));
    EXPECT_EQ(appliance::ReadFile("/var/run/hwevd.pid"), std::to_string(bare) + "\n");
    EXPECT_EQ(ProcText(full, "comm"), "corvscemd\n");
    // 34 bytes: the 24-byte path, a NUL, the 8-byte "--daemon" and a NUL.
    EXPECT_EQ(ProcText(full, "cmdline"), std::string("/usr/corv/sbin/corvscemd\0--daemon\0", 34));
    EXPECT_EQ(appliance::RunCommand("pidof hwevd").output, std::to_string(bare) + "\n");

    // Ended by a signal as a daemon is, it does not linger as a zombie.
    ASSERT_EQ(kill(full, SIGTERM), 0);
    // Polls for at most about one second, 1000 steps of 1 ms.
    for (int i = 0; i < 1000 && Alive(full); ++i) {
        usleep(1000);
    }
    EXPECT_FALSE(Alive(full));

    // Reset ends whatever still runs, started by the harness or by the code.
    pid_t strayShell = -1;
    // $! writes the background sleep's pid to /tmp/stray; its output goes to /dev/null so it holds
    // none of the command's output.
    ASSERT_EQ(appliance::RunCommand("sleep 1000 >/dev/null 2>&1 & echo $! >/tmp/stray").status, 0);
    strayShell = std::stoi(appliance::ReadFile("/tmp/stray"));
    ASSERT_TRUE(Alive(strayShell));
    appliance::Reset();
    EXPECT_FALSE(Alive(bare));
    EXPECT_FALSE(Alive(strayShell));
    EXPECT_FALSE(appliance::Exists("/var/run/hwevd.pid"));
    // The program placed for the full path was removed along with the process.
    EXPECT_FALSE(appliance::Exists("/usr/corv"));
}

TEST_F(SystemFixtures, VolumesHaveExactlyTheirSize)
{
    // 100 << 20 is 104857600 bytes, which is 0x6400000, a whole number of 4 KiB pages.
    appliance::MountVolume("/volume1", 100 << 20, "/dev/vg1000/lv");
    struct statfs fs{};
    ASSERT_EQ(statfs("/volume1", &fs), 0);
    EXPECT_EQ(static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize), 0x6400000u);
    EXPECT_NE(appliance::ReadFile("/proc/mounts").find("/dev/vg1000/lv /volume1 tmpfs"), std::string::npos);

    appliance::WriteFile("/volume1/a", std::string(4096, 'x'));
    ASSERT_EQ(statfs("/volume1", &fs), 0);
    // One 4096-byte file uses exactly one page of the volume.
    EXPECT_EQ(static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize), 0x6400000u - 4096);
    // Filling it fails as a full disk does.
    EXPECT_NE(appliance::RunCommand("dd if=/dev/zero of=/volume1/b bs=1M count=101").status, 0);

    appliance::Reset();
    EXPECT_FALSE(appliance::Exists("/volume1"));
}

TEST_F(SystemFixtures, RsyncPeerTakesAPushOnlyWithTheRightPassword)
{
    appliance::AddAddress("169.254.1.2");
    // Port 874 rather than the default 873, which also shows the port field is honoured.
    appliance::StartRsyncDaemon({"169.254.1.2", 874,
                                 {{"corvha_root", "/sim/peer", "root", "s3cret", "/sim/peer.secrets"}}});
    appliance::WriteFile("/tmp/ha/handle_ais.sh", "#!/bin/sh\n", 0755);
    appliance::WriteFile("/tmp/right.pw", "s3cret\n", 0600);
    appliance::WriteFile("/tmp/wrong.pw", "guess\n", 0600);
    // -R keeps the full source path, so the file lands at "/sim/peer/tmp/ha/handle_ais.sh" under
    // the module's directory.
    auto result = appliance::RunCommand("rsync --port=874 -ltsRcp --password-file=/tmp/right.pw "
                                        "/tmp/ha/handle_ais.sh root@169.254.1.2::corvha_root");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(appliance::ReadFile("/sim/peer/tmp/ha/handle_ais.sh"), "#!/bin/sh\n");

    result = appliance::RunCommand("rsync --port=874 -ltsRcp --password-file=/tmp/wrong.pw "
                                   "/tmp/ha/handle_ais.sh root@169.254.1.2::corvha_root");
    // rsync exits 5 when the client-server protocol cannot start, which is where an authentication
    // failure ends.
    EXPECT_EQ(result.status, 5);
    EXPECT_NE(result.output.find("@ERROR: auth failed"), std::string::npos) << result.output;

    // The daemon and its address go with Reset; the port is free again.
    appliance::Reset();
    result = appliance::RunCommand("rsync --contimeout=2 rsync://169.254.1.2:874/");
    // Exit 10 is rsync's socket I/O error; --contimeout=2 bounds the wait for a peer that is gone.
    EXPECT_EQ(result.status, 10) << result.output;
    appliance::AddAddress("169.254.1.2");
    // Starting again on the same address and port shows Reset freed both; this module is
    // read-only.
    appliance::StartRsyncDaemon({"169.254.1.2", 874, {{"m", "/sim/m", "u", "p", "/sim/m.secrets", true}}});
}

} // namespace
