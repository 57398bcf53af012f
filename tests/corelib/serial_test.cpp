/*
 * Checks corelib's serial-number getters against a staged appliance. Each test stages kernel
 * values, configuration files and flag files with the appliance fixture helpers, calls one getter,
 * and then checks three things: the return value, the error code read back with WLIBCErrCodeGet,
 * and the bytes left in the caller's buffer. WLIBCErrSet(0, nullptr, 0) clears the code before a
 * call, so any code seen afterwards came from that call. Loops call appliance::Reset where one
 * case's files would otherwise leak into the next.
 */
#include "appliance.h"
#include "corelib.h"
#include "halib.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using SerialNumbers = appliance::ApplianceTest;

// Only a single trailing '\n' is removed: a second '\n' or a '\r' stays in the serial. Of a
// 40-character value, only the first 35 characters come back.
TEST_F(SerialNumbers, KernelSerialsLoseOneLineEnd)
{
    struct Case {
        const char *name;
        // Selects the kernel file: 0 reads corv_serial and 1 reads corv_custom_serial, as the
        // cases pair them.
        int which;
        const char *file;
        std::string content;
        std::string expected;
    } cases[] = {
        {"normal with line end", 0, "corv_serial", "1930PDN012345\n", "1930PDN012345"},
        {"custom without line end", 1, "corv_custom_serial", "CUSTOM42", "CUSTOM42"},
        {"only one line end dropped", 0, "corv_serial", "AB\n\n", "AB\n"},
        {"a carriage return stays", 0, "corv_serial", "AB\r\n", "AB\r"},
        {"empty", 0, "corv_serial", "", ""},
        {"at most 35 characters read", 0, "corv_serial", std::string(40, 'z'), std::string(35, 'z')},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        appliance::SetKernelValue(c.file, c.content);
        char serial[64];
        // Filling with 'x' means a result terminated later than expected shows up as extra
        // characters in the compared string.
        std::memset(serial, 'x', sizeof serial);
        ASSERT_EQ(CORVKernelSerialGet(serial, sizeof serial, c.which), 0) << c.name;
        EXPECT_EQ(std::string(serial), c.expected) << c.name;
    }
    // There is no Reset here, so these values overwrite whatever the last loop case left. The
    // local getters read the same two kernel files.
    appliance::SetKernelValue("corv_serial", "LOCAL\n");
    appliance::SetKernelValue("corv_custom_serial", "LOCALCUSTOM\n");
    // 36 bytes hold the 35 characters a kernel serial can yield, plus the terminator.
    char serial[36];
    ASSERT_EQ(CORVLocalSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "LOCAL");
    ASSERT_EQ(CORVLocalCustomSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "LOCALCUSTOM");
}

// "ABCDEFGH" is 8 characters and needs 9 bytes. Sizes 8 and 1 fail with ERR_INVALID_ARGUMENT
// instead of returning a truncated serial.
TEST_F(SerialNumbers, ASerialThatDoesNotFitIsRefusedWhole)
{
    appliance::SetKernelValue("corv_serial", "ABCDEFGH\n");
    struct Case {
        int size;
        int result;
    } cases[] = {{9, 0}, {8, -1}, {1, -1}};
    for (const auto &c : cases) {
        char serial[16];
        std::memset(serial, 'x', sizeof serial);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVKernelSerialGet(serial, c.size, 0), c.result) << c.size;
        // The byte at index size must still be 'x': the getter never writes past the size it was
        // given. With size 9, the terminator lands at index 8 and index 9 stays untouched.
        EXPECT_EQ(serial[c.size], 'x') << c.size;
        if (c.result == 0) {
            EXPECT_STREQ(serial, "ABCDEFGH");
        } else {
            EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT) << c.size;
            // On refusal, all size bytes given are zeroed, so no partial serial is left behind.
            EXPECT_EQ(std::string(serial, static_cast<size_t>(c.size)), std::string(static_cast<size_t>(c.size), '\0'))
                << c.size;
        }
    }
}

// A null buffer or a zero size records ERR_INVALID_ARGUMENT. An unknown selector or an absent
// kernel file fails without recording any code.
TEST_F(SerialNumbers, ArgumentsAndMissingFiles)
{
    char serial[36];
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(CORVKernelSerialGet(nullptr, 36, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(CORVKernelSerialGet(serial, 0, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    appliance::SetKernelValue("corv_serial", "SN\n");
    WLIBCErrSet(0, nullptr, 0);
    // Selector 2 matches neither kernel file, so -1 comes back with the code still 0.
    EXPECT_EQ(CORVKernelSerialGet(serial, sizeof serial, 2), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0);
    // Reset removes the corv_serial value staged above, which leaves the kernel file absent.
    appliance::Reset();
    EXPECT_EQ(CORVKernelSerialGet(serial, sizeof serial, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0) << "a missing kernel file records nothing";
}

// With dual-head support enabled and the cluster not running, the general getters fail silently
// and write nothing. The local getter still reads the kernel value.
TEST_F(SerialNumbers, DualHeadHasNoSerialOfItsOwnOutsideACluster)
{
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_dual_head=yes\n");
    // Cluster mode off, from its flag file: nothing else is read.
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    appliance::SetKernelValue("corv_serial", "LOCAL\n");
    appliance::SetKernelValue("corv_custom_serial", "LOCALCUSTOM\n");
    // The sentinel text shows the failed calls left the buffer as it was.
    char serial[36] = "untouched";
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(CORVSerialNumberGet(serial, sizeof serial), -1);
    EXPECT_EQ(CORVCustomSerialNumberGet(serial, sizeof serial), -1);
    EXPECT_STREQ(serial, "untouched");
    EXPECT_EQ(WLIBCErrCodeGet(), 0);
    ASSERT_EQ(CORVLocalSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "LOCAL");
}

// With no dual-head setting staged, the general getters return the kernel values directly.
TEST_F(SerialNumbers, OneNodeOutsideAClusterUsesTheKernels)
{
    appliance::SetKernelValue("corv_serial", "LOCAL\n");
    appliance::SetKernelValue("corv_custom_serial", "LOCALCUSTOM\n");
    char serial[36] = {};
    ASSERT_EQ(CORVSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "LOCAL");
    ASSERT_EQ(CORVCustomSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "LOCALCUSTOM");
    EXPECT_EQ(CORVIsCznmEdition(), 0);
}

// A running cluster with dual-head support takes both serials from HA_CONF_FILE. The quotes around
// the ha_sn value are stripped, and the unquoted ha_sn_custom value is used as written.
TEST_F(SerialNumbers, ARunningClusterHandsOutTheClustersSerial)
{
    appliance::WriteFile(HA_RUNNING_FLAG, "");
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_dual_head=yes\n");
    appliance::WriteFile(HA_CONF_FILE, "ha_sn=\"HASERIAL\"\nha_sn_custom=HACUSTOM\n");
    char serial[36] = {};
    ASSERT_EQ(CORVSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "HASERIAL");
    ASSERT_EQ(CORVCustomSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "HACUSTOM");
    // Neither kernel file exists: the cluster path never looked.
    EXPECT_FALSE(appliance::Exists("/proc/sys/kernel/corv_serial"));

    // A size without room is refused, not turned into a huge one.
    EXPECT_EQ(CORVSerialNumberGet(serial, -1), -1);
    // "HASERIAL" needs 9 bytes, so a size of 8 is refused.
    EXPECT_EQ(CORVSerialNumberGet(serial, 8), -1);
    // The code is not cleared between the -1 and 8 calls, so this check passes if either call
    // recorded it.
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

// Surrounding blanks, the line end and enclosing quotes are trimmed from the chassis file. A
// missing file gives ERR_OPEN, an empty one gives ERR_READ, and a buffer without room gives
// ERR_INVALID_ARGUMENT. "CH-0003" needs exactly 8 bytes.
TEST_F(SerialNumbers, ChassisSerialIsTrimmed)
{
    const char *kChassis = "/tmp/corv-chassis-serial-number";
    struct Case {
        const char *name;
        const char *content; // null: no file
        int size;
        int result;
        int code;
        const char *expected;
    } cases[] = {
        {"quoted with blanks", "  \"CH-0001\"  \n", 36, 0, 0, "CH-0001"},
        {"plain", "CH-0002", 36, 0, 0, "CH-0002"},
        {"no file", nullptr, 36, -1, ERR_OPEN, nullptr},
        {"empty file", "", 36, -1, ERR_READ, nullptr},
        {"does not fit", "CH-0003\n", 7, -1, ERR_INVALID_ARGUMENT, nullptr},
        {"fits exactly", "CH-0003\n", 8, 0, 0, "CH-0003"},
    };
    for (const auto &c : cases) {
        // Reset removes the chassis file, so the "no file" case really finds none.
        appliance::Reset();
        if (c.content != nullptr) {
            appliance::WriteFile(kChassis, c.content);
        }
        char serial[36];
        std::memset(serial, 'x', sizeof serial);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVChassisSerialNumberGet(serial, c.size), c.result) << c.name;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << c.name;
        if (c.expected != nullptr) {
            EXPECT_STREQ(serial, c.expected) << c.name;
        }
    }
    appliance::WriteFile(kChassis, "CH-0004\n");
    WLIBCErrSet(0, nullptr, 0);
    // A null buffer also logs the failed argument check to syslog, which the next line matches
    // word for word.
    EXPECT_EQ(CORVChassisSerialNumberGet(nullptr, 36), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szBuffer)=[0]"));
}

// Only root's own file in the shared "/tmp" is the chassis serial: what
// another account leaves at the name counts as no file (the same -1 and
// code), and a FIFO there does not hold the reader.
TEST_F(SerialNumbers, ChassisSerialOnlyFromRootsOwnFile)
{
    using appliance::Planted;
    const char *kChassis = "/tmp/corv-chassis-serial-number";
    appliance::ShareTmp();
    // Root's file at /etc/chassis is the target of the planted link. Refusing the link shows the
    // name itself must be root's own file, not merely lead to one.
    appliance::WriteFile("/etc/chassis", "CH-ROOT\n");
    const struct {
        const char *name;
        Planted what;
    } cases[] = {
        {"another account's file", {.content = "CH-FORGED\n"}},
        {"a link to root's file", {.kind = Planted::Kind::Link, .content = "/etc/chassis"}},
        {"a FIFO", {.kind = Planted::Kind::Fifo}},
        {"a directory", {.kind = Planted::Kind::Dir, .mode = 0777}},
    };
    for (const auto &c : cases) {
        // Each case plants a different kind of entry at the same chassis name. Every one must read
        // as a missing file, with ERR_OPEN and the buffer untouched.
        appliance::Plant(kChassis, c.what);
        char serial[36] = "untouched";
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVChassisSerialNumberGet(serial, sizeof serial), -1) << c.name;
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN) << c.name;
        EXPECT_STREQ(serial, "untouched") << c.name;
    }
}

// Reads the containerised edition serial from its file under /usr/corv/etc/corvcznm. Bad arguments
// are logged to syslog with the source file name and the failed check.
TEST_F(SerialNumbers, ContainerisedEditionSerial)
{
    const char *kFile = "/usr/corv/etc/corvcznm/serial";
    char serial[36];
    // The null and zero-size calls are checked only through syslog, not through the error code.
    EXPECT_EQ(CORVCznmSerialNumberGet(nullptr, 36), -1);
    EXPECT_TRUE(appliance::SyslogHas("corvcznm_get_serial_number.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szSerial)=[0]"));
    EXPECT_EQ(CORVCznmSerialNumberGet(serial, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (0 < cbSize)=[0]"));
    WLIBCErrSet(0, nullptr, 0);
    // No serial file exists yet, so opening fails with ERR_OPEN.
    EXPECT_EQ(CORVCznmSerialNumberGet(serial, sizeof serial), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN);

    appliance::WriteFile(kFile, "CZNM0001\n");
    ASSERT_EQ(CORVCznmSerialNumberGet(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "CZNM0001");
    WLIBCErrSet(0, nullptr, 0);
    // "CZNM0001" needs 9 bytes. At 8 the call is refused and the 8 bytes are zeroed, as with the
    // kernel getter.
    EXPECT_EQ(CORVCznmSerialNumberGet(serial, 8), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(serial, 8), std::string(8, '\0'));
}

} // namespace
