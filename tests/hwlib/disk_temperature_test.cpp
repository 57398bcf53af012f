/*
 * Checks the disk library's temperature readings on simulated disks. The sources are SMART
 * attribute 194 with 190 as a fallback, the SCT status block fetched through an installed sg_raw
 * script, the SAS temperature log page, and a per-serial debug override file. Most tests add disks
 * through the DiskTest fixture and plant files or tools. They then compare the returned
 * temperature, the commands the simulation logged, the syslog text and the open descriptor count.
 * SCT reads need a support file, and overrides need a board key.
 */
#include "disk_fixture.h"
#include "hwlib.h"
#include "planted_files.h"

#include <cstdio>
#include <syslog.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using disktest::DiskTest;

// 194's raw value keeps the current temperature in byte 0 and the lowest
// and highest seen in bytes 2 and 4.
constexpr uint64_t kRaw42 = 0x320014002AULL;

// Only the SMART attribute list is set; every other field of the simulated disk keeps its default.
appliance::SimulatedDisk WithSmart(std::vector<appliance::SmartAttribute> smart)
{
    appliance::SimulatedDisk disk;
    disk.smart = std::move(smart);
    return disk;
}

// The maker's sg_raw printing a 512-byte block the way sg3-utils does, with
// `byte200` at offset 200; it logs its arguments.
void InstallSgRaw(int byte200, int status = 0)
{
    // After this header, rows follow in sg3-utils' layout: the offset, 16 bytes with an extra
    // space before the ninth, then an ASCII column. Each byte is its offset's low 8 bits, so only
    // offset 200 carries the planted reading.
    std::string dump = "SCSI Status: Good\n\nReceived 512 bytes of data:\n";
    for (int row = 0; row < 512; row += 16) {
        char line[128];
        int n = snprintf(line, sizeof line, " %02x    ", row);
        for (int i = 0; i < 16; ++i) {
            // Example: on row 192, i = 8 gives offset 200, so `byte200` is printed there instead
            // of c8.
            const int value = row + i == 200 ? byte200 : (row + i) & 0xFF;
            n += snprintf(line + n, sizeof line - n, "%s %02x", i == 8 ? " " : "", value);
        }
        snprintf(line + n, sizeof line - n, "    ................\n");
        dump += line;
    }
    appliance::WriteFile("/tmp/sg_raw.out", dump);
    // The script appends its arguments to /tmp/sg_raw.calls, which lets a test check what the
    // library passed, then prints the dump and exits with `status`.
    appliance::InstallTool("/usr/corv/bin/sg_raw", "#!/bin/sh\necho \"$@\" >> /tmp/sg_raw.calls\ncat /tmp/sg_raw.out\nexit " +
                                                       std::to_string(status) + "\n");
}

TEST_F(DiskTest, TemperatureFromSmartAttribute194Else190)
{
    // Disk 1 shows that 194 wins over 190. Disk 2 has only 190, and its raw 0x2A0023 yields 35
    // (0x23), so only the low byte is used. Disk 3 has neither attribute and gives -1.
    AddInternalDisk(1, WithSmart({{9, 12000}, {194, kRaw42}, {190, 30}}));
    AddInternalDisk(2, WithSmart({{190, 0x2A0023}}));
    AddInternalDisk(3, WithSmart({{5, 0}}));
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 42);
    // A single SMART read is sent for the reading.
    EXPECT_EQ(appliance::DiskCommands("sda"), (std::vector<std::string>{"HDIO_DRIVE_CMD b0 00 d0 01"}));
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdb"), 35);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdc"), -1);
    EXPECT_EQ(CORVDiskTemperatureGet(nullptr), -1);

    // Thresholds are read on the same descriptor; every path closes it.
    syslog(LOG_DEBUG, "connected");
    // The syslog call above opens the log's descriptor first, so a later mismatch with this count
    // points at the library.
    const int open = disktest::OpenDescriptors();
    uint8_t values[512];
    uint8_t thresholds[512];
    EXPECT_EQ(SmartDataRead("/dev/sda", values, thresholds), 0);
    // A well-formed threshold block checks to 0.
    EXPECT_EQ(SmartChecksum(thresholds), 0);
    appliance::Remove("/sim/disk/sda/smart_thresholds");
    // Values are read but thresholds are missing, so the call fails and logs with its function
    // name as prefix.
    EXPECT_EQ(SmartDataRead("/dev/sda", values, thresholds), -1);
    EXPECT_TRUE(appliance::SyslogHas("SmartDataRead("));
    EXPECT_TRUE(appliance::SyslogHas(") read threshhold /dev/sda fail"));
    appliance::Remove("/sim/disk/sda/smart_values");
    appliance::ClearDiskCommands("sda");
    // With no values file the read is retried once, which gives two identical commands.
    EXPECT_EQ(SmartDataRead("/dev/sda", values, nullptr), -1);
    // One more try before giving up.
    EXPECT_EQ(appliance::DiskCommands("sda"),
              (std::vector<std::string>{"HDIO_DRIVE_CMD b0 00 d0 01", "HDIO_DRIVE_CMD b0 00 d0 01"}));
    EXPECT_TRUE(appliance::SyslogHas(") read value /dev/sda fail"));
    // Every failure above closed the descriptor it opened.
    EXPECT_EQ(disktest::OpenDescriptors(), open);
}

TEST_F(DiskTest, ReadingsAbove200AreZero)
{
    // 200 is kept, while 201 and 255 become 0, and 0 stays 0.
    struct Case {
        uint64_t raw;
        int temperature;
    } cases[] = {{200, 200}, {201, 0}, {255, 0}, {0, 0}};
    int bay = 1;
    for (const auto &c : cases) {
        AddInternalDisk(bay, WithSmart({{194, c.raw}}));
        // Bay n maps to /dev/sd plus the letter 'a' + n - 1, so bay 3 is /dev/sdc.
        const std::string path = std::string("/dev/sd") + static_cast<char>('a' + bay - 1);
        EXPECT_EQ(CORVDiskTemperatureGet(path.c_str()), c.temperature) << c.raw;
        ++bay;
    }
}

TEST_F(DiskTest, DiskAtRestIsNotAsked)
{
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    AddInternalDisk(2, WithSmart({{194, kRaw42}}));
    // An offline sysfs state and a registry entry naming sdb with this living process's pid both
    // make the library give -1 without sending any command.
    appliance::WriteFile("/sys/block/sda/device/state", "offline\n");
    appliance::WriteFile("/tmp/diskerasingpid", "/dev/sdb=" + std::to_string(getpid()) + "\n");
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), -1);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdb"), -1);
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    EXPECT_TRUE(appliance::DiskCommands("sdb").empty());
}

TEST_F(DiskTest, SctStatusTemperatureComesFirst)
{
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    // With SCT support marked "1", byte 200 of the returned block is the temperature: 0x23 gives
    // 35, which is taken over SMART's 42.
    appliance::WriteFile("/run/corvstorage/disks/sda/sct_cmd_support", "1\n");
    InstallSgRaw(0x23);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 35);
    // The logged arguments show a 512-byte read of /dev/sda, and the SMART path is not used.
    EXPECT_EQ(appliance::ReadFile("/tmp/sg_raw.calls"),
              "-r 512 /dev/sda 85 08 0e 00 00 00 01 00 e0 00 00 00 00 00 2f 00\n");
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());

    // Above 100 the SCT reading is no temperature: SMART answers.
    InstallSgRaw(0x70);
    // 0x70 is 112, which is above 100, so SCT gives -1 and the combined getter falls back to
    // SMART's 42.
    EXPECT_EQ(CORVDiskSctTemperatureGet("/dev/sda"), -1);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 42);

    // A tool that fails gives no reading either.
    InstallSgRaw(0x23, 1);
    // The output is good, but exit status 1 alone makes the reading fail.
    EXPECT_EQ(CORVDiskSctTemperatureGet("/dev/sda"), -1);

    appliance::WriteFile("/run/corvstorage/disks/sda/sct_cmd_support", "0\n");
    InstallSgRaw(0x23);
    // With support marked "0", SCT is not used even though the tool works.
    EXPECT_EQ(CORVDiskSctTemperatureGet("/dev/sda"), -1);
    EXPECT_EQ(CORVDiskSctCmdSupportGet("/dev/sda"), 0);
    EXPECT_EQ(CORVDiskSctCmdSupportGet("sda"), 0);
    // The support queries leave ERR_OPEN as the library's error code.
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN);
}

TEST_F(DiskTest, SasDiskTemperatureFromItsLogPage)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    AddInternalDisk(1, SasDisk());
    AddInternalDisk(2, SasDisk());
    // Byte 0 holds page code 0x0D and byte 3 holds length 12, followed by two 6-byte parameters;
    // the first parameter's last byte, 38, is returned.
    std::string page = {0x0D, 0, 0, 0x0C, 0, 0, 0x03, 0x02, 0, 38, 0, 1, 0x03, 0x02, 0, 60};
    appliance::SetDiskModelFile("sda", "log_page/0d", page);
    // Page code 0x2F does not match, so the call gives -1 and logs that code.
    std::string wrong = {0x2F, 0, 0, 0x08, 0, 0, 0x03, 0x02, 0, 0, 0, 0};
    appliance::SetDiskModelFile("sdb", "log_page/0d", wrong);

    syslog(LOG_DEBUG, "connected");
    const int open = disktest::OpenDescriptors();
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 38);
    // One SG_IO request with a 512-byte data-in buffer.
    EXPECT_EQ(appliance::DiskCommands("sda"), (std::vector<std::string>{"SG_IO 4d 00 4d 00 00 00 00 00 10 00 in 512"}));
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdb"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild SMART log page: 2f"));
    // Sense data on the command itself makes it fail with its own log line.
    appliance::SetDiskModelFile("sdb", "scsi_sense", "70 00 05 00 00 00 00 0a 00 00 00 00 24 00");
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdb"), -1);
    EXPECT_TRUE(appliance::SyslogHas("sas_command_interface get temp failed."));
    EXPECT_EQ(disktest::OpenDescriptors(), open);
}

TEST_F(DiskTest, SasDiskPredictingFailureKeepsItsTemperature)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    AddInternalDisk(1, SasDisk());
    std::string page = {0x0D, 0, 0, 0x0C, 0, 0, 0x03, 0x02, 0, 51, 0, 1, 0x03, 0x02, 0, 60};
    appliance::SetDiskModelFile("sda", "log_page/0d", page);
    // The page comes with RECOVERED ERROR: failure prediction threshold exceeded.
    appliance::SetDiskModelFile("sda", "data_sense", "70 00 01 00 00 00 00 0a 00 00 00 00 5d 00 00 00 00 00");
    // The recovered-error sense does not discard the page, so 51 is returned.
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 51);
    // A host adapter that lost the disk answers with no page at all.
    appliance::SetDiskModelFile("sda", "host_status", "01");
    // A nonzero host status gives no page, so -1.
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), -1);
    EXPECT_TRUE(appliance::SyslogHas("sas_command_interface get temp failed."));
}

TEST_F(DiskTest, StatusDebugOverrideNeedsTheBoardFlag)
{
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    // The section for disk 1's serial is ignored without the board key, and SMART is still asked
    // once.
    appliance::WriteFile("/tmp/.disk_status_debug", "[OTHER]\ntemp=70\n[WD-WCC7K0000001]\ntemp=55\n");
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 42);
    EXPECT_TRUE(appliance::DiskCommands("sda").size() == 1);
}

TEST_F(DiskTest, StatusDebugOverride)
{
    appliance::SetBoardKeys({{"support_disk_status_debug", "yes"}});
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    // Sections are keyed by serial. S2's 250 becomes 0, and S3's value is out of range, so that
    // disk keeps its SMART reading.
    AddInternalDisk(2, {.serial = "S2", .smart = {{194, kRaw42}}});
    AddInternalDisk(3, {.serial = "S3", .smart = {{194, kRaw42}}});
    appliance::WriteFile("/tmp/.disk_status_debug",
                         "[OTHER]\ntemp=70\n[WD-WCC7K0000001]\ntemp=55\n[S2]\ntemp=250\n[S3]\ntemp=99999999999\n");
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 55);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskTemperatureGet("/dev/sdc"), 42); // out of range: no override
    int temp = 0;
    // It returns 1 when an override exists and stores it through the pointer.
    EXPECT_EQ(CORVDiskStatusDebugTempGet("/dev/sda", &temp), 1);
    EXPECT_EQ(temp, 55);
    char value[128];
    // A key absent from the section gives 0, and a null device gives -1.
    EXPECT_EQ(CORVDiskStatusDebugGet("/dev/sda", "life", value), 0);
    EXPECT_EQ(CORVDiskStatusDebugGet(nullptr, "temp", value), -1);
}

// Overrides are root's to give: what another account leaves at the name
// in the shared "/tmp" is as good as no file (the same -1 and code), and a
// FIFO there does not hold the reader.
TEST_F(DiskTest, StatusDebugOverrideOnlyFromRootsOwnFile)
{
    using appliance::Planted;
    appliance::SetBoardKeys({{"support_disk_status_debug", "yes"}});
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    appliance::ShareTmp();
    const std::string overrides = "[WD-WCC7K0000001]\ntemp=55\n";
    appliance::WriteFile("/etc/overrides", overrides);
    const struct {
        const char *name;
        Planted what;
    } cases[] = {
        {"another account's file", {.content = overrides}},
        {"a link to root's file", {.kind = Planted::Kind::Link, .content = "/etc/overrides"}},
        {"a FIFO", {.kind = Planted::Kind::Fifo}},
        {"a directory", {.kind = Planted::Kind::Dir, .mode = 0777}},
    };
    for (const auto &c : cases) {
        appliance::Plant("/tmp/.disk_status_debug", c.what);
        int temp = 0;
        // Clearing the error code first ensures the ERR_OPEN checked below comes from this call.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVDiskStatusDebugTempGet("/dev/sda", &temp), -1) << c.name;
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN) << c.name;
        // A refused file leaves the output untouched.
        EXPECT_EQ(temp, 0) << c.name;
        // The combined getter falls back to SMART's 42.
        EXPECT_EQ(CORVDiskTemperatureGet("/dev/sda"), 42) << c.name;
    }
    appliance::Remove("/tmp/.disk_status_debug");
    int temp = 0;
    WLIBCErrSet(0, nullptr, 0);
    // An absent file gives the same -1 and ERR_OPEN, so a refused plant cannot be told apart from
    // no file.
    EXPECT_EQ(CORVDiskStatusDebugTempGet("/dev/sda", &temp), -1) << "no file";
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_OPEN) << "no file";
}

TEST_F(DiskTest, RecordWithTemperature)
{
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    DISK_INFO *info = nullptr;
    // On 1 the record is filled and the caller frees it with CORVDiskInfoFree.
    ASSERT_EQ(CORVDiskInfoTempGet("/dev/sda", &info), 1);
    EXPECT_EQ(info->temperature, 42);
    CORVDiskInfoFree(info);
    // /dev/hda is no registered disk, so the call gives -1 with a log line.
    EXPECT_EQ(CORVDiskInfoTempGet("/dev/hda", &info), -1);
    EXPECT_TRUE(appliance::SyslogHas("fail to get disk information"));
}

TEST_F(DiskTest, VirtualMachineRecordHasNoTemperature)
{
    // With this board key the record's temperature stays 0 although SMART has 42.
    appliance::SetBoardKeys({{"corvbios", "hvbase"}});
    AddInternalDisk(1, WithSmart({{194, kRaw42}}));
    DISK_INFO *info = nullptr;
    ASSERT_EQ(CORVDiskInfoTempGet("/dev/sda", &info), 1);
    EXPECT_EQ(info->temperature, 0);
    CORVDiskInfoFree(info);
}

TEST(SmartAttributes, RawValueText)
{
    // The 12-byte entry holds the id, two flag bytes, the current and worst values, six
    // little-endian raw bytes and a reserved byte.
    uint8_t entry[12] = {194, 0x22, 0, 100, 100, 0x2A, 0x00, 0x14, 0x00, 0x32, 0x00, 0};
    char text[16];
    // For 194 only raw byte 0 counts, giving 42, while attribute 5 joins all six bytes into
    // 0x320014002A, which is 214749675562.
    EXPECT_EQ(SmartctlAttribRawValueParse(text, entry), 42);
    EXPECT_STREQ(text, "42");
    entry[0] = 5;
    EXPECT_EQ(SmartctlAttribRawValueParse(text, entry), 0x320014002ALL);
    EXPECT_STREQ(text, "214749675562");
    // A null text buffer and a null entry each give -1.
    EXPECT_EQ(SmartctlAttribRawValueParse(nullptr, entry), -1);
    EXPECT_EQ(SmartAttrTemperatureGet(nullptr), -1);
}

} // namespace
