/*
 * Checks the core library's board-flag queries against the board configuration file and the flag
 * files in "/tmp", then the serial-line setup and the banner line. Each BoardFlags case starts in
 * the appliance fixture, writes the configuration it needs and compares the queries' answers;
 * several rewrite the file afterwards to show which answers a process keeps and which are read
 * again. The systemdr and dual-head cases also inspect the flag files left in "/tmp". The
 * shared-"/tmp" cases plant files as another account to show that only root's own regular flag
 * files count as answers.
 */
#include "appliance.h"
#include "corelib.h"
#include "file_access.h"
#include "planted_files.h"
#include "child_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using BoardFlags = appliance::ApplianceTest;
// The systemdr case below shows that "/etc/corvinfo.conf", not this file, decides the runsystemdr
// key when both hold it.
const std::string kConf = "/etc.defaults/corvinfo.conf";

TEST_F(BoardFlags, EachFlagComparesItsOwnWay)
{
    // Each line tests one comparison rule: "YES" fails the exact "yes" of qel_znm but passes
    // plugbox's case-blind test, "yes " passes once trimmed, a quoted "Yes" passes, and "hvfarm"
    // marks a virtual machine.
    appliance::WriteFile(kConf,
                         "qel_znm=YES\n"
                         "plugbox=YES\n"
                         "supportraid=maybe\n"
                         "blockm2sata=yes\n"
                         "corvbios=hvfarm\n"
                         "supportuart2=yes \n"
                         "supportsas=\"Yes\"\n"
                         "support_multipath=no\n");
    // One query: a label for failure messages, the flag function to call and the answer it must
    // give for the file above.
    struct Case {
        const char *name;
        int (*flag)();
        int expected;
    } cases[] = {
        {"regional (exact)", WLIBCConfIsRegionalEdition, 0},
        {"plugbox (any case)", WLIBCConfIsPlugboxEdition, 1},
        {"raid (five letters)", WLIBCConfSupportRaid, 0},
        {"m2 sata", WLIBCConfBlockM2Sata, 1},
        {"virtual machine", WLIBCConfIsVirtualMachine, 1},
        {"uart2 (trimmed)", WLIBCConfSupportUart2, 1},
        {"sas (quoted)", WLIBCConfSupportSas, 1},
        {"multipath", WLIBCConfSupportMultipath, 0},
        {"isolated root (absent)", WLIBCConfRootOnIsolatedDisk, 0},
        {"disk compatibility (absent)", WLIBCConfSupportDiskCompatibility, 0},
        {"disk status debug (absent)", WLIBCConfSupportDiskStatusDebug, 0},
        {"drive ability (absent)", WLIBCConfSupportCorvDriveAbility, 0},
    };
    // This first round also fills each query's per-process cache, absent keys included as 0.
    for (const auto &c : cases) {
        EXPECT_EQ(c.flag(), c.expected) << c.name;
    }

    // Cached: a changed file does not change the answers in this process.
    appliance::WriteFile(kConf,
                         "qel_znm=yes\nplugbox=no\nsupportraid=yes\nblockm2sata=no\ncorvbios=HVFARM\n"
                         "supportuart2=yess\nsupportsas=no\nsupport_multipath=yes\nroot_on_isolated_disk=yes\n"
                         "support_disk_compatibility=yes\nsupport_disk_status_debug=yes\n"
                         "support_corvdrive_ability=yes\n");
    // The file now says the opposite for almost every key, so equal answers prove that each of
    // these queries keeps its first result.
    for (const auto &c : cases) {
        EXPECT_EQ(c.flag(), c.expected) << c.name << " (cached)";
    }
    // The uncached question reads the file again.
    EXPECT_EQ(WLIBCConfIsYes("supportraid"), 1);
}

TEST_F(BoardFlags, ValuesThatDoNotMatch)
{
    // "HVFARM" fails the virtual-machine test, so that value is compared exactly and in lower
    // case; "yess" is no yes, and both an unknown value and an absent key give 0.
    appliance::WriteFile(kConf, "qel_znm=yes\ncorvbios=HVFARM\nsupportuart2=yess\nplugbox=maybe\n");
    EXPECT_EQ(WLIBCConfIsRegionalEdition(), 1);
    EXPECT_EQ(WLIBCConfIsVirtualMachine(), 0);
    EXPECT_EQ(WLIBCConfSupportUart2(), 0);
    EXPECT_EQ(WLIBCConfIsYes("plugbox"), 0);
    EXPECT_EQ(WLIBCConfIsYes("absent"), 0);
}

TEST_F(BoardFlags, AFailedFirstReadIsRememberedAsNo)
{
    // No board file yet.
    EXPECT_EQ(WLIBCConfIsPlugboxEdition(), 0);
    // No file exists yet, so both queries answer 0.
    EXPECT_EQ(WLIBCConfSupportSas(), 0);
    appliance::WriteFile(kConf, "plugbox=yes\nsupportsas=yes\n");
    // The file now exists with "yes", yet the remembered 0 still stands.
    EXPECT_EQ(WLIBCConfIsPlugboxEdition(), 0);
    EXPECT_EQ(WLIBCConfSupportSas(), 0);
}

TEST_F(BoardFlags, DualHeadIsCachedInFlagFiles)
{
    // The planted ".not.dualhead" flag answers 0 before the key's "Yes" is looked at, and no
    // ".dualhead" flag is made.
    appliance::WriteFile(kConf, "support_dual_head=Yes\n");
    appliance::WriteFile("/tmp/.not.dualhead", "");
    EXPECT_EQ(WLIBCConfSupportDualHead(), 0);
    EXPECT_FALSE(appliance::Exists("/tmp/.dualhead"));
}

TEST_F(BoardFlags, DualHeadReadsTheKeyAndLeavesAFlagFile)
{
    appliance::WriteFile(kConf, "support_dual_head=Yes\n");
    // With no flag file the key decides, and its answer is left as the ".dualhead" flag.
    EXPECT_EQ(WLIBCConfSupportDualHead(), 1);
    EXPECT_TRUE(appliance::Exists("/tmp/.dualhead"));
    EXPECT_FALSE(appliance::Exists("/tmp/.not.dualhead"));
    appliance::Remove("/tmp/.dualhead");
    appliance::WriteFile(kConf, "support_dual_head=no\n");
    // Neither the removed flag nor the key's new "no" changes the answer, so the process also
    // keeps it in memory.
    EXPECT_EQ(WLIBCConfSupportDualHead(), 1);
}

TEST_F(BoardFlags, SystemdrLooksAtItsFlagFilesOnEveryCall)
{
    appliance::WriteFile("/etc/corvinfo.conf", "runsystemdr=no\n");
    appliance::WriteFile(kConf, "runsystemdr=yes\n");
    // The "/etc" file's "no" wins and leaves the not-running flag.
    EXPECT_EQ(WLIBCConfSystemdrRunning(), 0);
    EXPECT_TRUE(appliance::Exists("/tmp/.systemdr.not.running"));
    appliance::Remove("/tmp/.systemdr.not.running");
    appliance::WriteFile("/tmp/.systemdr.running", "");
    // A flag file swapped in between calls changes the answer, so these flags are checked on every
    // call.
    EXPECT_EQ(WLIBCConfSystemdrRunning(), 1);
}

TEST_F(BoardFlags, AFlagFileThatCannotBeCreatedIsLogged)
{
    appliance::WriteFile("/etc/corvinfo.conf", "runsystemdr=yes\n");
    testfs::PermissionOverrideDropped withoutOverride;
    // With the permission override gone, root cannot create files in a read-only "/tmp".
    ASSERT_EQ(chmod("/tmp", 0555), 0);
    // The key still answers 1 though its flag cannot be made, and the failure is logged.
    EXPECT_EQ(WLIBCConfSystemdrRunning(), 1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to touch '/tmp/.systemdr.running'"));
    EXPECT_EQ(WLIBCConfSystemdrRunning(), 1);
}

// A program of another account asks too: it reads the key on every call,
// leaves one flag file of its own, and moves nothing aside, however often it
// asks.
TEST_F(BoardFlags, AnotherAccountsCallsLeaveOneFileAndMoveNothing)
{
    appliance::ShareTmp();
    appliance::WriteFile("/etc/corvinfo.conf", "runsystemdr=no\n");
    for (int call = 0; call < 3; ++call) {
        // Three calls from child processes, each of which must answer 0 from the key and add no
        // second flag file.
        EXPECT_EQ(testutil::RunInChild([] {
                      // The group is dropped first, because once the user id is dropped the
                      // process may no longer change its group; 2 marks a failed drop so it cannot
                      // pass as an answer.
                      if (setresgid(appliance::kOtherAccount, appliance::kOtherAccount, appliance::kOtherAccount) != 0 ||
                          setresuid(appliance::kOtherAccount, appliance::kOtherAccount, appliance::kOtherAccount) != 0) {
                          return 2;
                      }
                      return WLIBCConfSystemdrRunning();
                  }),
                  0);
    }
    // Exactly one systemdr name may be in "/tmp" after the three calls.
    const auto listing = appliance::RunCommand("ls -A /tmp | grep systemdr");
    EXPECT_EQ(listing.output, ".systemdr.not.running\n");
    EXPECT_FALSE(appliance::SyslogHas("moved aside"));
    EXPECT_FALSE(appliance::SyslogHas("Failed to touch"));
    // Root does not take that file for its flag.
    EXPECT_EQ(WLIBCConfSystemdrRunning(), 0);
}

// Root's flag file as it stands: regular, root's, mode 0644.
bool IsRootsFlag(const char *szPath)
{
    // lstat judges a symbolic link itself, not its target; masking with 07777 keeps setuid, setgid
    // and sticky bits, so 04644 fails the 0644 test.
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644;
}

// Whatever another account leaves at a flag's name in the shared "/tmp" is
// no flag: the configuration answers, as with no flag at all, and root's
// own flag is made in its place (the planting moved aside, never followed).
// A second name root gave a file of its own is root's: only the kernel's
// hard-link protection keeps other accounts from giving one.
TEST_F(BoardFlags, OnlyRootsOwnFlagFilesAnswer)
{
    using appliance::Planted;
    constexpr const char *kRunning = "/tmp/.systemdr.running";
    constexpr const char *kNotRunning = "/tmp/.systemdr.not.running";
    appliance::ShareTmp();
    appliance::WriteFile("/etc/victim", "victim\n");
    // One planting: where it lies, how it is laid, the runsystemdr value and the answer expected
    // despite it.
    struct Case {
        const char *name;
        const char *at;
        void (*lay)(const char *szPath);
        const char *runsystemdr;
        int answer;
    } cases[] = {
        {"another account's running flag", kRunning, [](const char *p) { appliance::Plant(p, {}); }, "no", 0},
        {"another account's not-running flag", kNotRunning, [](const char *p) { appliance::Plant(p, {}); }, "yes",
         1},
        {"a link to root's file", kRunning,
         [](const char *p) { appliance::Plant(p, {.kind = Planted::Kind::Link, .content = "/etc/victim"}); }, "no",
         0},
        {"a link to nothing", kRunning,
         [](const char *p) { appliance::Plant(p, {.kind = Planted::Kind::Link, .content = "/etc/nologin"}); },
         "yes", 1},
        {"a FIFO", kRunning, [](const char *p) { appliance::Plant(p, {.kind = Planted::Kind::Fifo}); }, "yes", 1},
        {"a directory", kRunning,
         [](const char *p) { appliance::Plant(p, {.kind = Planted::Kind::Dir, .mode = 0777}); }, "no", 0},
        {"a second name of root's other flag", kRunning,
         [](const char *p) {
             appliance::WriteFile("/tmp/.dualhead", "");
             ASSERT_EQ(link("/tmp/.dualhead", p), 0);
         },
         "no", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three flags are cleared each round so that no earlier round's flag answers for this
        // one.
        for (const char *flag : {kRunning, kNotRunning, "/tmp/.dualhead"}) {
            appliance::Remove(flag);
        }
        // Only messages logged after this count are searched below.
        const size_t logged = appliance::SyslogMessages().size();
        appliance::WriteFile("/etc/corvinfo.conf", std::string("runsystemdr=") + c.runsystemdr + "\n");
        c.lay(c.at);
        EXPECT_EQ(WLIBCConfSystemdrRunning(), c.answer);
        // Root's flag of the answer, made in place of whatever stood there.
        const char *answered = c.answer ? kRunning : kNotRunning;
        // The alternative lets an answer of 1 come from the file planted at that very name, as in
        // the second-name case, where a hard link to root's ".dualhead" is not held to the mode
        // rule.
        EXPECT_TRUE(IsRootsFlag(answered) || (answered == c.at && c.answer == 1));
        const auto messages = appliance::SyslogMessages();
        const std::string failed = std::string("Failed to touch '") + answered + "'";
        EXPECT_FALSE(std::any_of(messages.begin() + static_cast<long>(logged), messages.end(),
                                 [&](const std::string &m) { return m.find(failed) != std::string::npos; }));
        // Neither link target may be created or written through.
        EXPECT_FALSE(appliance::Exists("/etc/nologin"));
        EXPECT_EQ(appliance::ReadFile("/etc/victim"), "victim\n");
        // The next call: the same answer, from root's flag or the key again.
        EXPECT_EQ(WLIBCConfSystemdrRunning(), c.answer);
    }
}

// The dual-head answer decides whether a failed recover-patch backup stops
// an update: another account's flag does not give it.
TEST_F(BoardFlags, AnotherAccountsDualHeadFlagIsNoFlag)
{
    appliance::ShareTmp();
    appliance::WriteFile(kConf, "support_dual_head=no\n");
    // The other account's ".dualhead" would answer 1 against the key's "no".
    appliance::Plant("/tmp/.dualhead", {});
    EXPECT_EQ(WLIBCConfSupportDualHead(), 0);
    // Root's own not-dual-head flag is made instead.
    EXPECT_TRUE(IsRootsFlag("/tmp/.not.dualhead"));
}

TEST(SerialLine, SetsRaw9600Baud8N1)
{
    // A pseudo-terminal gives a real terminal line without serial hardware.
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(grantpt(fd), 0);
    ASSERT_EQ(unlockpt(fd), 0);
    int line = open(ptsname(fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    EXPECT_EQ(WLIBCSerialLineSetup(line), 0);
    struct termios settings = {};
    ASSERT_EQ(tcgetattr(line, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B9600));
    // Raw mode: no echo, no line editing and no signal characters.
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
    // Eight data bits, one stop bit, no parity and no hardware flow control.
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8));
    // The receiver is on and modem control lines are ignored.
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    close(line);
    close(fd);
    // An invalid descriptor is refused with -1.
    EXPECT_EQ(WLIBCSerialLineSetup(-1), -1);
}

TEST(Banner, PrintsOneLineWithTheBuildYear)
{
    testing::internal::CaptureStdout();
    WLIBCBannerPrint();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string date = __DATE__;
    // __DATE__ ends with the year after its last blank.
    std::string year = date.substr(date.rfind(' ') + 1);
    // 19 characters before the year, 36 after it and the newline: a four-digit year gives a
    // 60-character line.
    ASSERT_EQ(out.size(), 19 + year.size() + 36 + 1);
    EXPECT_EQ(out.substr(19, year.size()), year);
    EXPECT_EQ(out.back(), '\n');
}

} // namespace
