/*
 * Tests the disk command layer against a simulated appliance. Each test builds disks through the
 * DiskTest fixture and opens their device nodes. It sends DISK_CMD codes through the ata, sat, sas
 * or marvell command interfaces, then checks the return value, the buffer and the request the
 * simulated driver recorded. Model files under /sim/disk/<name>/ set what the simulated drive
 * answers and can inject sense data or transport faults, while PlanFaults makes the ioctl itself
 * fail. Later tests cover how SmartCommandInterfaceGet picks an interface, how firmware and serial
 * strings are read and formatted, and the ENTERCriticalSection/LEAVECriticalSection privilege
 * bracket, run in child processes.
 */
#include "child_output.h"
#include "disk_fixture.h"
#include "hwlib.h"
#include "simulated_appliance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using disktest::DiskTest;

// Raw value the fixtures give SMART attribute 194 of each simulated ATA disk they build.
constexpr uint64_t kRaw42 = 0x320014002AULL;

// Copies exactly size bytes, embedded zeros included, so whole 512-byte buffers compare byte for
// byte.
std::string Bytes(const uint8_t *data, size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// Each int is cut to its low 8 bits by the char cast, so the list must hold byte values.
std::string Page(std::initializer_list<int> bytes)
{
    std::string page;
    for (int b : bytes) {
        page += static_cast<char>(b);
    }
    return page;
}

// Runs one command on an open device node; the bytes of the 512-byte buffer
// afterwards.
struct Sent {
    int result;
    std::string buffer;
};
// Prefills the buffer with fill so that bytes the interface never writes stay recognisable: 0x5A
// by default, 0 where returned text is compared. The descriptor is closed before returning, so no
// test keeps it open.
Sent Send(DISK_COMMAND_INTERFACE command, const char *device, int code, uint8_t fill = 0x5A)
{
    int fd = open(device, O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << device;
    uint8_t buffer[512];
    memset(buffer, fill, sizeof buffer);
    int result = command(fd, code, buffer);
    close(fd);
    return {result, Bytes(buffer, sizeof buffer)};
}

// Returns an empty string when nothing was recorded, so a refused code compares as empty.
std::string Last(const std::string &disk)
{
    auto commands = appliance::DiskCommands(disk);
    return commands.empty() ? "" : commands.back();
}

class Interfaces : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        appliance::SimulatedDisk disk;
        disk.smart = {{194, kRaw42}};
        AddInternalDisk(1, disk);
        // The two logs get different fill bytes, so a READ LOG sent to the wrong log address shows
        // up as a buffer mismatch.
        appliance::SetDiskModelFile("sda", "log/06", std::string(512, '\x06'));
        appliance::SetDiskModelFile("sda", "log/00", std::string(512, '\x01'));
        // The simulated drive reports its power mode from this file; 80 is what CHECK POWER MODE
        // hands back in AtaPowerModeAndStandby.
        appliance::SetDiskModelFile("sda", "power_mode", "80\n");
    }
    // Reads a model file of sda, the one disk this fixture adds.
    static std::string Model(const std::string &file) { return appliance::ReadFile("/sim/disk/sda/" + file); }
};

TEST_F(Interfaces, AtaRegistersOfEachCommand)
{
    // Each request is the ioctl name and the four HDIO_DRIVE_CMD argument bytes: command, sector
    // number, feature and sector count. A count of 01 means one 512-byte sector comes back; READ
    // LOG, for example, puts log address 06 in the sector-number byte with feature d5.
    struct Case {
        int code;
        const char *request;
        const char *data; // model file the buffer must hold, "" none
    } cases[] = {
        {DISK_CMD_SMART_ENABLE, "HDIO_DRIVE_CMD b0 01 d8 00", ""},
        {DISK_CMD_SMART_READ_VALUES, "HDIO_DRIVE_CMD b0 00 d0 01", "smart_values"},
        {DISK_CMD_SMART_READ_THRESHOLDS, "HDIO_DRIVE_CMD b0 01 d1 01", "smart_thresholds"},
        {DISK_CMD_SMART_READ_SELFTEST_LOG, "HDIO_DRIVE_CMD b0 06 d5 01", "log/06"},
        {DISK_CMD_SMART_READ_LOG_DIRECTORY, "HDIO_DRIVE_CMD b0 00 d5 01", "log/00"},
        {DISK_CMD_IDENTIFY, "HDIO_DRIVE_CMD ec 00 00 01", "identify"},
        {DISK_CMD_PROBE, "HDIO_DRIVE_CMD", ""},
    };
    for (const auto &c : cases) {
        Sent sent = Send(ata_command_interface, "/dev/sda", c.code);
        EXPECT_EQ(sent.result, 0) << c.code;
        EXPECT_EQ(Last("sda"), c.request) << c.code;
        // Commands with data must return the matching model file exactly; commands without data
        // must leave the 0x5A prefill untouched.
        if (*c.data != '\0') {
            EXPECT_EQ(sent.buffer, Model(c.data)) << c.code;
        } else {
            EXPECT_EQ(sent.buffer, std::string(512, '\x5A')) << c.code;
        }
    }
    // IDENTIFY first asks the driver's copy whether this is a packet device.
    appliance::ClearDiskCommands("sda");
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_IDENTIFY).result, 0);
    EXPECT_EQ(appliance::DiskCommands("sda"),
              (std::vector<std::string>{"HDIO_GET_IDENTITY", "HDIO_DRIVE_CMD ec 00 00 01"}));
}

TEST_F(Interfaces, AtaPowerModeAndStandby)
{
    // CHECK POWER MODE returns its result in byte 0 only; the other 511 bytes keep the prefill.
    Sent power = Send(ata_command_interface, "/dev/sda", DISK_CMD_CHECK_POWER_MODE);
    EXPECT_EQ(power.result, 0);
    EXPECT_EQ(static_cast<uint8_t>(power.buffer[0]), 0x80);
    EXPECT_EQ(power.buffer.substr(1), std::string(511, '\x5A'));
    EXPECT_EQ(Last("sda"), "HDIO_DRIVE_CMD e5 00 00 00");
    // After STANDBY IMMEDIATE the model reports power mode 0, which the last check reads back.
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_STANDBY_IMMEDIATE).result, 0);
    EXPECT_EQ(Last("sda"), "HDIO_DRIVE_CMD e0 00 00 00");
    EXPECT_EQ(static_cast<uint8_t>(Send(ata_command_interface, "/dev/sda", DISK_CMD_CHECK_POWER_MODE).buffer[0]), 0);
}

TEST_F(Interfaces, AtaRefusesOtherCodesWithoutAsking)
{
    // Cleared first so the emptiness check below covers only these codes, bare values 27 and -1
    // included. Refusal must come before any request and without a syslog line.
    appliance::ClearDiskCommands("sda");
    for (int code : std::initializer_list<int>{DISK_CMD_IDLE, DISK_CMD_INQUIRY, DISK_CMD_TEST_UNIT_READY, 27, -1}) {
        EXPECT_EQ(Send(ata_command_interface, "/dev/sda", code).result, -1) << code;
    }
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    EXPECT_TRUE(appliance::SyslogMessages().empty());
}

TEST_F(Interfaces, AtaFailureRecordsTheError)
{
    // This disk is no packet device: IDENTIFY PACKET DEVICE is aborted.
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_IDENTIFY_PACKET).result, -1);
    // The aborted request leaves ERR_ATA_COMMAND as the library error code, read back through
    // WLIBCErrCodeGet.
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_ATA_COMMAND);
    // The planned fault fails the next HDIO_DRIVE_CMD on /dev/sda; the second, identical call
    // succeeding shows it covered one request.
    appliance::PlanFaults("HDIO_DRIVE_CMD:/dev/sda 1 5\n");
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_SMART_READ_VALUES).result, -1);
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_SMART_READ_VALUES).result, 0);
}

TEST_F(Interfaces, PacketDeviceGetsIdentifyPacketDevice)
{
    appliance::IdentifyData identify;
    identify.packet = true;
    // The identify model is rebuilt with the packet flag, so HDIO_GET_IDENTITY now reports a
    // packet device.
    appliance::SetDiskModelFile("sda", "identify", appliance::IdentifyBlock(identify));
    Sent sent = Send(ata_command_interface, "/dev/sda", DISK_CMD_IDENTIFY);
    EXPECT_EQ(sent.result, 0);
    EXPECT_EQ(sent.buffer, Model("identify"));
    // For a packet device IDENTIFY switches to opcode a1, still after consulting the driver's
    // copy.
    EXPECT_EQ(appliance::DiskCommands("sda"),
              (std::vector<std::string>{"HDIO_GET_IDENTITY", "HDIO_DRIVE_CMD a1 00 00 01"}));
    appliance::ClearDiskCommands("sda");
    // On this disk a request for IDENTIFY_PACKET ends with opcode ec sent and -1 returned.
    EXPECT_EQ(Send(ata_command_interface, "/dev/sda", DISK_CMD_IDENTIFY_PACKET).result, -1);
    EXPECT_EQ(Last("sda"), "HDIO_DRIVE_CMD ec 00 00 01");
}

class SatInterface : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        appliance::SimulatedDisk disk;
        disk.smart = {{194, kRaw42}};
        AddUsbDisk("sdq", disk);
        appliance::SetDiskModelFile("sdq", "log/06", std::string(512, '\x06'));
        appliance::SetDiskModelFile("sdq", "power_mode", "80\n");
    }
};

TEST_F(SatInterface, PassThroughCdbOfEachCommand)
{
    // Each request is SG_IO, the 16 bytes of an ATA PASS-THROUGH (16) CDB (opcode 85), then
    // direction and length. Byte 1 holds the protocol shifted left by one (08 PIO data-in, 06
    // non-data). Byte 2 is 0e for a one-sector read and 0c without data. Feature, count, log
    // address, the 4f/c2 SMART signature and the command sit at their SAT positions; READ LOG, for
    // example, has d5, 01, 06 and b0.
    struct Case {
        int code;
        const char *request;
        const char *data;
    } cases[] = {
        {DISK_CMD_SMART_ENABLE, "SG_IO 85 06 0c 00 d8 00 00 00 01 00 4f 00 c2 00 b0 00 none", ""},
        {DISK_CMD_SMART_READ_VALUES, "SG_IO 85 08 0e 00 d0 00 01 00 00 00 4f 00 c2 00 b0 00 in 512", "smart_values"},
        {DISK_CMD_SMART_READ_THRESHOLDS, "SG_IO 85 08 0e 00 d1 00 01 00 01 00 4f 00 c2 00 b0 00 in 512",
         "smart_thresholds"},
        {DISK_CMD_SMART_READ_SELFTEST_LOG, "SG_IO 85 08 0e 00 d5 00 01 00 06 00 4f 00 c2 00 b0 00 in 512", "log/06"},
        {DISK_CMD_IDENTIFY, "SG_IO 85 08 0e 00 00 00 01 00 00 00 00 00 00 00 ec 00 in 512", "identify"},
        {DISK_CMD_STANDBY_IMMEDIATE, "SG_IO 85 06 0c 00 00 00 00 00 00 00 00 00 00 00 e0 00 none", ""},
    };
    for (const auto &c : cases) {
        Sent sent = Send(sat_command_interface, "/dev/sdq", c.code);
        EXPECT_EQ(sent.result, 0) << c.code;
        EXPECT_EQ(Last("sdq"), c.request) << c.code;
        // Data-less commands are checked only by their CDB here, not by the prefill.
        if (*c.data != '\0') {
            EXPECT_EQ(sent.buffer, appliance::ReadFile(std::string("/sim/disk/sdq/") + c.data)) << c.code;
        }
    }
}

TEST_F(SatInterface, PowerModeComesBackInTheSenseData)
{
    // Byte 2 becomes 2c: the CK_COND bit (0x20) asks the bridge to return the ATA registers in
    // sense data, and the power mode taken from them lands in buffer byte 0.
    Sent sent = Send(sat_command_interface, "/dev/sdq", DISK_CMD_CHECK_POWER_MODE);
    EXPECT_EQ(sent.result, 0);
    EXPECT_EQ(static_cast<uint8_t>(sent.buffer[0]), 0x80);
    EXPECT_EQ(Last("sdq"), "SG_IO 85 06 2c 00 00 00 00 00 00 00 00 00 00 00 e5 00 none");
}

TEST_F(SatInterface, BridgeWithoutRegisterReturnLeavesThePowerModeUnknown)
{
    // This file makes the bridge answer without the register block; the interface then fails,
    // leaves the buffer as it was and logs it.
    appliance::SetDiskModelFile("sdq", "check_power_sense", "no\n");
    Sent sent = Send(sat_command_interface, "/dev/sdq", DISK_CMD_CHECK_POWER_MODE);
    EXPECT_EQ(sent.result, -1);
    EXPECT_EQ(sent.buffer, std::string(512, '\x5A'));
    EXPECT_TRUE(appliance::SyslogHas("sat command:4 returned no registers"));
}

TEST_F(SatInterface, AbortedCommandFails)
{
    // Without its model file the drive aborts SMART READ VALUES, and the interface logs the sense
    // key 0xb it got back.
    appliance::Remove("/sim/disk/sdq/smart_values");
    Sent sent = Send(sat_command_interface, "/dev/sdq", DISK_CMD_SMART_READ_VALUES);
    EXPECT_EQ(sent.result, -1);
    EXPECT_TRUE(appliance::SyslogHas("sat command:1 failed, sense key 0xb"));
}

TEST_F(SatInterface, UnknownCodesAndFailedRequests)
{
    // PROBE succeeds on the SAT path without issuing any request, as the emptiness check after the
    // loop confirms.
    EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", DISK_CMD_PROBE).result, 0);
    for (int code : std::initializer_list<int>{DISK_CMD_IDLE, DISK_CMD_INQUIRY, DISK_CMD_TEST_UNIT_READY, 27}) {
        EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", code).result, -1) << code;
    }
    EXPECT_TRUE(appliance::DiskCommands("sdq").empty());
    EXPECT_TRUE(appliance::SyslogHas("unknown command:5 \n"));
    // With the SG_IO request itself failing, the interface returns -1 and logs the ioctl error in
    // the words shown.
    appliance::PlanFaults("SG_IO:/dev/sdq * 5\n");
    EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", DISK_CMD_SMART_READ_VALUES).result, -1);
    EXPECT_TRUE(appliance::SyslogHas("sat ioctl HDIO_DRIVE_CMD error \n"));
}

// What the layers below the drive can make of a request, as the simulated
// disk's model files set it.
struct TransportFault {
    // Model file whose presence sets the fault; each test removes it again at the end of its
    // round.
    const char *file;
    const char *content;
    // Label used only for SCOPED_TRACE.
    const char *what;
};
// One fault per reporting layer (host status, driver status, SCSI status byte), plus a read that
// transfers no bytes.
const TransportFault kTransportFaults[] = {
    {"host_status", "01", "DID_NO_CONNECT"},
    {"host_status", "03", "DID_TIME_OUT"},
    {"driver_status", "06", "DRIVER_TIMEOUT"},
    {"scsi_status", "08", "BUSY"},
    {"scsi_status", "28", "TASK SET FULL"},
    {"no_data_in", "", "no data transferred"},
};

TEST_F(SatInterface, TransportFailuresAreFailures)
{
    for (const auto &fault : kTransportFaults) {
        SCOPED_TRACE(fault.what);
        appliance::SetDiskModelFile("sdq", fault.file, fault.content);
        Sent values = Send(sat_command_interface, "/dev/sdq", DISK_CMD_SMART_READ_VALUES);
        EXPECT_EQ(values.result, -1);
        // A data-in command that failed in transport returns an all-zero buffer, not the 0x5A
        // prefill.
        EXPECT_EQ(values.buffer, std::string(512, '\0'));
        EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", DISK_CMD_IDENTIFY).result, -1);
        // A command without data cannot lose any.
        const bool dataOnly = std::string(fault.file) == "no_data_in";
        EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", DISK_CMD_CHECK_POWER_MODE).result, dataOnly ? 0 : -1);
        // Removing the file before the next round keeps faults from piling up, so each round tests
        // one fault alone.
        appliance::Remove(std::string("/sim/disk/sdq/") + fault.file);
    }
    // The log lines give host, driver and SCSI status, sense length and bytes received, for
    // example 0 of 512 for a failed SMART read.
    EXPECT_TRUE(appliance::SyslogHas(
        "sat command:1 failed, host status 0x01, driver status 0x00, status 0x00, 0 sense bytes, 0 of 512 bytes in"));
    EXPECT_TRUE(appliance::SyslogHas(
        "sat command:7 failed, host status 0x00, driver status 0x00, status 0x00, 0 sense bytes, 0 of 512 bytes in"));
    // The same disk answers again once the fault is gone.
    EXPECT_EQ(Send(sat_command_interface, "/dev/sdq", DISK_CMD_SMART_READ_VALUES).result, 0);
}

class SasInterface : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        AddInternalDisk(1, SasDisk());
        // Every log page the LOG SENSE cases ask for gets the same short page, so each read has
        // data to return.
        for (const char *page : {"03", "02", "05", "0d", "15", "10"}) {
            appliance::SetDiskModelFile("sda", std::string("log_page/") + page, Page({0x0D, 0, 0, 4, 0, 0, 3, 0}));
        }
        // Mode pages, including the changeable-values variant of 1c, are set the same way.
        for (const char *page : {"1c", "1c.changeable", "0a"}) {
            appliance::SetDiskModelFile("sda", std::string("mode_page/") + page, Page({11, 0, 0, 0, 0x1C, 10}));
        }
    }
};

TEST_F(SasInterface, CdbOfEachCommand)
{
    // LOG SENSE (4d) puts 0x40 plus the page code in byte 2 and the allocation length in bytes 7
    // and 8: 43 is page 03, and 01 94 is 404 bytes for the self-test page. MODE SENSE (1a) sends
    // 1c for current values and 5c (0x40 | 0x1c) for changeable ones. INQUIRY for the serial sets
    // EVPD with page 80 and length fc (252).
    struct Case {
        int code;
        const char *request;
    } cases[] = {
        {DISK_CMD_INQUIRY, "SG_IO 12 00 00 00 24 00 00 00 00 00 in 36"},
        {DISK_CMD_INQUIRY_SERIAL, "SG_IO 12 01 80 00 fc 00 00 00 00 00 in 252"},
        {DISK_CMD_LOG_READ_ERRORS, "SG_IO 4d 00 43 00 00 00 00 00 40 00 in 512"},
        {DISK_CMD_LOG_WRITE_ERRORS, "SG_IO 4d 00 42 00 00 00 00 00 38 00 in 512"},
        {DISK_CMD_LOG_VERIFY_ERRORS, "SG_IO 4d 00 45 00 00 00 00 00 40 00 in 512"},
        {DISK_CMD_LOG_TEMPERATURE, "SG_IO 4d 00 4d 00 00 00 00 00 10 00 in 512"},
        {DISK_CMD_LOG_BACKGROUND_SCAN, "SG_IO 4d 00 55 00 00 00 00 00 14 00 in 512"},
        {DISK_CMD_LOG_SELFTEST, "SG_IO 4d 00 50 00 00 00 00 01 94 00 in 512"},
        {DISK_CMD_MODE_SENSE_IEC, "SG_IO 1a 00 1c 00 40 00 00 00 00 00 in 512"},
        {DISK_CMD_MODE_SENSE_IEC_CHANGEABLE, "SG_IO 1a 00 5c 00 40 00 00 00 00 00 in 512"},
        {DISK_CMD_MODE_SENSE_CONTROL, "SG_IO 1a 00 0a 00 40 00 00 00 00 00 in 512"},
        {DISK_CMD_REQUEST_SENSE, "SG_IO 03 00 00 00 12 00 00 00 00 00 in 512"},
        {DISK_CMD_SYNC_CACHE, "SG_IO 35 00 00 00 00 00 00 00 00 00 none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", c.code).result, 0) << c.code;
        EXPECT_EQ(Last("sda"), c.request) << c.code;
    }
    // Prefill 0 so bytes 8 to 35, the vendor, product and revision fields of INQUIRY data, compare
    // as plain text.
    Sent inquiry = Send(sas_command_interface, "/dev/sda", DISK_CMD_INQUIRY, 0);
    EXPECT_EQ(inquiry.buffer.substr(8, 28), "SEAGATE ST8000NM0075    E004");
}

TEST_F(SasInterface, ArgumentsAndStatusBytes)
{
    int fd = open("/dev/sda", O_RDONLY);
    uint8_t start = 0x03;
    // START_STOP reads one byte. 0x03 sends 01 in CDB byte 4, and a null argument sends 00, which
    // stops the unit; byte 1 is 01 in both.
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_START_STOP, &start), 0);
    EXPECT_EQ(Last("sda"), "SG_IO 1b 01 00 00 01 00 00 00 00 00 none");
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_START_STOP, nullptr), 0);
    EXPECT_EQ(Last("sda"), "SG_IO 1b 01 00 00 00 00 00 00 00 00 none");

    // 24 distinct bytes go out as data with 18 (24) as the CDB length, and the model keeps them in
    // its mode_select file.
    uint8_t parameters[24];
    for (int i = 0; i < 24; ++i) {
        parameters[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_MODE_SELECT, parameters), 0);
    EXPECT_EQ(Last("sda"), "SG_IO 15 11 00 00 18 00 00 00 00 00 out 24 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e "
                           "0f 10 11 12 13 14 15 16 17");
    EXPECT_EQ(appliance::ReadFile("/sim/disk/sda/mode_select"), Bytes(parameters, sizeof parameters));

    // The unit was stopped above: TEST UNIT READY reports it in its status
    // byte; the request itself went through.
    uint8_t status = 0xFF;
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_TEST_UNIT_READY, &status), 0);
    // 0x02 is the SCSI CHECK CONDITION status.
    EXPECT_EQ(status, 0x02);
    EXPECT_EQ(Last("sda"), "SG_IO 00 00 00 00 00 00 00 00 00 00 none");
    start = 1;
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_START_STOP, &start), 0);
    EXPECT_EQ(sas_command_interface(fd, DISK_CMD_TEST_UNIT_READY, &status), 0);
    // Once the unit is started again the status is 0x00, GOOD.
    EXPECT_EQ(status, 0x00);
    close(fd);
}

TEST_F(SasInterface, CheckConditionIsAFailure)
{
    // Every request now ends in CHECK CONDITION with fixed-format sense, sense key 5 in byte 2 and
    // additional sense code 24 in byte 12.
    appliance::SetDiskModelFile("sda", "scsi_sense", "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00");
    for (int code : std::initializer_list<int>{DISK_CMD_INQUIRY, DISK_CMD_LOG_TEMPERATURE, DISK_CMD_SYNC_CACHE}) {
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", code).result, -1) << code;
    }
    EXPECT_TRUE(appliance::SyslogHas("SG_IO command:10 ended with status 0x02, sense key 0x5"));
    // REQUEST SENSE hands the sense over as data.
    Sent sense = Send(sas_command_interface, "/dev/sda", DISK_CMD_REQUEST_SENSE, 0);
    EXPECT_EQ(sense.result, 0);
    EXPECT_EQ(sense.buffer[2], 0x05);
    EXPECT_EQ(sense.buffer[12], 0x24);

    // With the sense cleared, a missing page 0d alone makes LOG_TEMPERATURE fail; its CDB asks for
    // 4d, that is 0x40 | 0x0d.
    appliance::Remove("/sim/disk/sda/scsi_sense");
    appliance::Remove("/sim/disk/sda/log_page/0d");
    EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_LOG_TEMPERATURE).result, -1);
}

TEST_F(SasInterface, TransportFailuresAreFailures)
{
    // One descriptor serves the direct TEST UNIT READY calls of every round.
    int fd = open("/dev/sda", O_RDONLY);
    for (const auto &fault : kTransportFaults) {
        SCOPED_TRACE(fault.what);
        appliance::SetDiskModelFile("sda", fault.file, fault.content);
        Sent inquiry = Send(sas_command_interface, "/dev/sda", DISK_CMD_INQUIRY, 0);
        EXPECT_EQ(inquiry.result, -1);
        // As on the SAT path, a failed data-in command leaves the buffer zeroed.
        EXPECT_EQ(inquiry.buffer, std::string(512, '\0'));
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_LOG_TEMPERATURE).result, -1);
        // Commands without data, TEST UNIT READY among them, cannot lose any.
        const bool dataOnly = std::string(fault.file) == "no_data_in";
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_SYNC_CACHE).result, dataOnly ? 0 : -1);
        uint8_t status = 0xFF;
        // Under host, driver or status faults TEST UNIT READY returns -1 instead of handing a
        // status over.
        EXPECT_EQ(sas_command_interface(fd, DISK_CMD_TEST_UNIT_READY, &status), dataOnly ? 0 : -1);
        appliance::Remove(std::string("/sim/disk/sda/") + fault.file);
    }
    close(fd);
    EXPECT_TRUE(appliance::SyslogHas(
        "SG_IO command:10 failed, host status 0x01, driver status 0x00, status 0x00, 0 sense bytes, 0 of 36 bytes in"));
    // Status 0x28 with 0 of 0 bytes comes from a data-less command under the TASK SET FULL fault.
    EXPECT_TRUE(appliance::SyslogHas(
        "SG_IO command:25 failed, host status 0x00, driver status 0x00, status 0x28, 0 sense bytes, 0 of 0 bytes in"));
    EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_INQUIRY).result, 0);
}

TEST_F(SasInterface, DataWithRecoveredErrorIsKept)
{
    struct Case {
        const char *sense;
        int result;
    } cases[] = {
        // RECOVERED ERROR: failure prediction threshold exceeded.
        {"70 00 01 00 00 00 00 0a 00 00 00 00 5d 00 00 00 00 00", 0},
        {"72 01 5d 00 00 00 00 00", 0}, // the same in descriptor format
        {"70 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00", 0}, // NO SENSE
        {"70 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 00 00", -1}, // MEDIUM ERROR
    };
    // data_sense attaches sense to an otherwise good transfer. RECOVERED ERROR and NO SENSE keep
    // the result 0, and MEDIUM ERROR fails it, yet the INQUIRY text arrives in all four cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sense);
        appliance::SetDiskModelFile("sda", "data_sense", c.sense);
        Sent inquiry = Send(sas_command_interface, "/dev/sda", DISK_CMD_INQUIRY, 0);
        EXPECT_EQ(inquiry.result, c.result);
        EXPECT_EQ(inquiry.buffer.substr(8, 28), "SEAGATE ST8000NM0075    E004");
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_SYNC_CACHE).result, c.result);
        // TEST UNIT READY hands its status over whatever the sense says.
        int fd = open("/dev/sda", O_RDONLY);
        uint8_t status = 0xFF;
        EXPECT_EQ(sas_command_interface(fd, DISK_CMD_TEST_UNIT_READY, &status), 0);
        EXPECT_EQ(status, 0x02);
        close(fd);
    }
    // The MEDIUM ERROR case is logged with its sense key 0x3.
    EXPECT_TRUE(appliance::SyslogHas("SG_IO command:10 ended with status 0x02, sense key 0x3"));
}

TEST_F(SasInterface, AtaCodesAreRefused)
{
    appliance::ClearDiskCommands("sda");
    // ATA codes and bare values such as 9, 26 and -1 are refused without any SG_IO being issued.
    for (int code : std::initializer_list<int>{DISK_CMD_IDENTIFY, DISK_CMD_SMART_READ_VALUES, DISK_CMD_SMART_READ_LOG_DIRECTORY, 9, 26, -1}) {
        EXPECT_EQ(Send(sas_command_interface, "/dev/sda", code).result, -1) << code;
    }
    EXPECT_TRUE(appliance::SyslogHas("sas_command_interface unknown command:7"));
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    // A planned SG_IO fault on a valid code makes the call fail and logs the failed ioctl.
    appliance::PlanFaults("SG_IO:/dev/sda 1 5\n");
    EXPECT_EQ(Send(sas_command_interface, "/dev/sda", DISK_CMD_INQUIRY).result, -1);
    EXPECT_TRUE(appliance::SyslogHas("ioctl SG_IO failed. command:10"));
}

class MarvellInterface : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        appliance::SimulatedDisk disk;
        disk.interface = appliance::DiskInterface::kMarvell;
        // SmartCommandInterfaceGet keys on this driver name (see
        // InterfaceFollowsPortDriverAndBoard); tests here call the interface directly.
        disk.hostDriver = "mvSata";
        disk.smart = {{194, kRaw42}};
        AddInternalDisk(1, disk);
        appliance::SetDiskModelFile("sda", "power_mode", "ff\n");
    }
};

TEST_F(MarvellInterface, VendorRecordOfEachCommand)
{
    Sent values = Send(marvell_command_interface, "/dev/sda", DISK_CMD_SMART_READ_VALUES);
    EXPECT_EQ(values.result, 0);
    EXPECT_EQ(values.buffer, appliance::ReadFile("/sim/disk/sda/smart_values"));
    // The record's last four bytes follow the HDIO_DRIVE_CMD order (command, sector number,
    // feature, count), b0 00 d0 01 as on the ATA path.
    EXPECT_EQ(Last("sda"), "SCSI_IOCTL_SEND_COMMAND 0c 00 00 00 06 00 b0 00 d0 01");

    int fd = open("/dev/sda", O_RDONLY);
    uint8_t count = 0x42;
    // IDLE takes its count from the argument byte, so 0x42 shows up as the last byte of the
    // record.
    EXPECT_EQ(marvell_command_interface(fd, DISK_CMD_IDLE, &count), 0);
    EXPECT_EQ(Last("sda"), "SCSI_IOCTL_SEND_COMMAND 0c 00 00 00 06 00 e3 00 00 42");
    uint8_t power = 0x5A;
    // CHECK POWER MODE writes the mode into the one-byte argument, replacing the 5A sentinel.
    EXPECT_EQ(marvell_command_interface(fd, DISK_CMD_CHECK_POWER_MODE, &power), 0);
    EXPECT_EQ(power, 0x80);
    EXPECT_EQ(Last("sda"), "SCSI_IOCTL_SEND_COMMAND 0c 00 00 00 06 00 e5 00 00 00");
    // PROBE accepts a null argument and records a bare request without bytes.
    EXPECT_EQ(marvell_command_interface(fd, DISK_CMD_PROBE, nullptr), 0);
    EXPECT_EQ(Last("sda"), "SCSI_IOCTL_SEND_COMMAND");
    close(fd);

    appliance::ClearDiskCommands("sda");
    for (int code : std::initializer_list<int>{DISK_CMD_INQUIRY, DISK_CMD_SMART_READ_LOG_DIRECTORY, -1}) {
        EXPECT_EQ(Send(marvell_command_interface, "/dev/sda", code).result, -1) << code;
    }
    EXPECT_TRUE(appliance::DiskCommands("sda").empty());
    // A planned fault on the vendor ioctl fails the call and logs the error in the words shown.
    appliance::PlanFaults("SCSI_IOCTL_SEND_COMMAND:/dev/sda 1 5\n");
    EXPECT_EQ(Send(marvell_command_interface, "/dev/sda", DISK_CMD_IDENTIFY).result, -1);
    EXPECT_TRUE(appliance::SyslogHas("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n"));
}

TEST_F(DiskTest, InterfaceFollowsPortDriverAndBoard)
{
    AddInternalDisk(1);
    AddInternalDisk(2, {.hostDriver = "mvSata"});
    AddInternalDisk(3, {.hostDriver = "mv14xx"});
    AddUsbDisk("sdq");
    // Port 1 with the default driver gets the ATA interface, mvSata the marvell one, and mv14xx
    // and USB the SAT one. /dev/hda has no container, so the choice falls back to ATA and is
    // logged.
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sda"), ata_command_interface);
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdb"), marvell_command_interface);
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdc"), sat_command_interface);
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdq"), sat_command_interface);
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/hda"), ata_command_interface);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get container of /dev/hda, return ata_command_interface instead"));
}

TEST_F(DiskTest, SasBoardUsesSasExceptBehindUsb)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    AddInternalDisk(1);
    AddUsbDisk("sdq");
    // With supportsas set, the internal disk moves to SAS while the USB disk stays on SAT.
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sda"), sas_command_interface);
    EXPECT_EQ(SmartCommandInterfaceGet("/dev/sdq"), sat_command_interface);
}

// Firmware revision and serial number.

struct FirmSerial {
    int result;
    std::string firmware;
    std::string serial;
};
// Zeroed 64-byte buffers keep results terminated; cbFirm may be passed smaller than the real array
// to test the size check, and raw 0 lets serial masking apply.
FirmSerial Read(const char *device, int raw = 1, int cbFirm = 32)
{
    char firmware[64] = {};
    char serial[64] = {};
    int result = DoSmartFirmAndSerialRead(device, firmware, cbFirm, serial, sizeof serial, raw);
    return {result, firmware, serial};
}

TEST_F(DiskTest, SerialIsTrimmedAndBlanksBecomeUnderscores)
{
    // Blanks at both ends are dropped and the inner blank becomes an underscore: "  AB-12 34  "
    // gives AB-12_34.
    AddInternalDisk(1, {.serial = "  AB-12 34  ", .firmware = "82.00A82"});
    FirmSerial read = Read("/dev/sda");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.serial, "AB-12_34");
    EXPECT_EQ(read.firmware, "82.00A82");
    char firmware[32];
    char serial[32];
    EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firmware, sizeof firmware, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "AB-12_34");
}

TEST_F(DiskTest, FirmwareIsCutToItsBuffer)
{
    AddInternalDisk(1, {.firmware = "82.00A82"});
    // The guard right after the 8-byte firmware buffer shows at most 8 bytes are written: 82.00A82
    // becomes the 7 characters 82.00A8 plus terminator, and all 8 guard bytes keep their #.
    struct Guarded {
        char firmware[8];
        char after[8];
    } g;
    memset(&g, '#', sizeof g);
    char serial[20];
    EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", g.firmware, sizeof g.firmware, serial, sizeof serial, 1), 0);
    EXPECT_STREQ(g.firmware, "82.00A8");
    EXPECT_EQ(std::string(g.after, sizeof g.after), std::string(8, '#'));
}

TEST_F(DiskTest, IdentifyChecksumIsCheckedOnlyWithItsSignature)
{
    AddInternalDisk(1, {.serial = "S1"});
    AddInternalDisk(2, {.serial = "S2"});
    appliance::IdentifyData identify;
    identify.serial = "S1";
    std::string block = appliance::IdentifyBlock(identify);
    // Bumping the last byte spoils the checksum of sda's block, which still carries its signature.
    block[511] = static_cast<char>(block[511] + 1);
    appliance::SetDiskModelFile("sda", "identify", block);
    identify.serial = "S2";
    // sdb's block carries no signature, so its checksum is not checked and its serial is read.
    identify.signature = false;
    appliance::SetDiskModelFile("sdb", "identify", appliance::IdentifyBlock(identify));

    EXPECT_EQ(Read("/dev/sda").result, -1);
    EXPECT_TRUE(appliance::SyslogHas("Read identify failed\n"));
    EXPECT_TRUE(appliance::SyslogHas("AtaSmartFirmAndSerialRead fail"));
    EXPECT_EQ(Read("/dev/sdb").serial, "S2");
}

TEST_F(DiskTest, MakersHardDiskShowsItsSerialMasked)
{
    // Both disks carry the same serial; sdb differs only in being non-rotational.
    AddInternalDisk(1, {.serial = "S1Y0ABC"});
    AddInternalDisk(2, {.rotational = false, .serial = "S1Y0ABC"});
    for (const char *disk : {"sda", "sdb"}) {
        // The vendor and mask_serial files mark both disks for masking.
        appliance::WriteFile(std::string("/run/corvstorage/disks/") + disk + "/vendor", "Corvanta");
        appliance::WriteFile(std::string("/run/corvstorage/disks/") + disk + "/mask_serial", "1");
    }
    // With raw 0 the rotational disk shows the masked form S1Y1ABC; with raw 1, and on the SSD,
    // the stored serial is shown.
    EXPECT_EQ(Read("/dev/sda", 0).serial, "S1Y1ABC");
    EXPECT_EQ(Read("/dev/sda", 1).serial, "S1Y0ABC");
    EXPECT_EQ(Read("/dev/sdb", 0).serial, "S1Y0ABC"); // an SSD
    char serial[32];
    EXPECT_EQ(SmartSerialRead("/dev/sda", serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "S1Y1ABC");
}

TEST_F(DiskTest, SasDiskSerialFromItsPage)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    // " ZA1B 2C3D" is trimmed and its inner blank turned into an underscore as on the ATA path.
    AddInternalDisk(1, SasDisk(" ZA1B 2C3D"));
    FirmSerial read = Read("/dev/sda");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.serial, "ZA1B_2C3D");
    EXPECT_EQ(read.firmware, "E004");
    // Every request now ends in CHECK CONDITION, so the SAS read fails and is logged.
    appliance::SetDiskModelFile("sda", "scsi_sense", "70 00 02 00 00 00 00 0a 00 00 00 00 04 02");
    EXPECT_EQ(Read("/dev/sda").result, -1);
    EXPECT_TRUE(appliance::SyslogHas("ScsiSmartFirmAndSerialRead fail"));
}

TEST_F(DiskTest, FirmAndSerialOfADiskNotReachedFail)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    AddInternalDisk(1, SasDisk());
    AddUsbDisk("sdq");
    for (const char *disk : {"sda", "sdq"}) {
        SCOPED_TRACE(disk);
        const std::string device = std::string("/dev/") + disk;
        // host_status 01 fails every request in transport, on the SAS disk and the USB disk alike;
        // after removing it the same disk reads again.
        appliance::SetDiskModelFile(disk, "host_status", "01");
        EXPECT_EQ(Read(device.c_str()).result, -1);
        appliance::Remove(std::string("/sim/disk/") + disk + "/host_status");
        FirmSerial read = Read(device.c_str());
        EXPECT_EQ(read.result, 0);
        EXPECT_NE(read.serial, "");
        EXPECT_NE(read.firmware, "");
    }
    EXPECT_TRUE(appliance::SyslogHas("ScsiSmartFirmAndSerialRead fail"));
    EXPECT_TRUE(appliance::SyslogHas("AtaSmartFirmAndSerialRead fail"));
}

TEST_F(DiskTest, FirmAndSerialArgumentsAndDescriptors)
{
    AddInternalDisk(1);
    // Logging once first lets syslog open its connection, so its descriptor is already part of the
    // baseline count.
    syslog(LOG_DEBUG, "connected");
    const int open = disktest::OpenDescriptors();
    // A 7-byte firmware buffer is refused as a bad parameter.
    EXPECT_EQ(Read("/dev/sda", 1, 7).result, -1);
    EXPECT_TRUE(appliance::SyslogHas("DoSmartFirmAndSerialRead("));
    EXPECT_TRUE(appliance::SyslogHas(") bad parameter"));
    EXPECT_EQ(Read("/dev/sdx").result, -1);
    EXPECT_TRUE(appliance::SyslogHas(") open device /dev/sdx fail"));
    appliance::Remove("/sim/disk/sda/identify");
    EXPECT_EQ(Read("/dev/sda").result, -1);
    EXPECT_EQ(Read(nullptr).result, -1);
    // Each failure path above (bad size, unknown node, missing identify model, null path) must
    // close whatever it opened.
    EXPECT_EQ(disktest::OpenDescriptors(), open);
}

TEST(IdentifyStrings, SwappedPairsTrimmedAndBounded)
{
    char out[32];
    // Bytes are swapped in pairs, so BADC reads ABCD.
    IdentifyStringGet(out, sizeof out, reinterpret_cast<const uint8_t *>("BADC"), 4);
    EXPECT_STREQ(out, "ABCD");
    // Blanks at both ends are dropped and inner ones kept; a string of blanks alone gives an empty
    // result.
    IdentifyStringGet(out, sizeof out, reinterpret_cast<const uint8_t *>("  A B   "), 8);
    EXPECT_STREQ(out, "A B");
    IdentifyStringGet(out, sizeof out, reinterpret_cast<const uint8_t *>("        "), 8);
    EXPECT_STREQ(out, "");
    struct Guarded {
        char text[4];
        char after[4];
    } g;
    memset(&g, '#', sizeof g);
    // The 6 source bytes swap to .208A3, but the 4-byte buffer takes 3 characters and the
    // terminator, giving .20, and the guard stays untouched.
    IdentifyStringGet(g.text, sizeof g.text, reinterpret_cast<const uint8_t *>("2.803A"), 6);
    EXPECT_STREQ(g.text, ".20");
    EXPECT_EQ(std::string(g.after, 4), "####");
    const std::string longText(100, 'x');
    char wide[128];
    // 100 source bytes into a 128-byte buffer give 64 characters, a cap beyond the buffer size.
    IdentifyStringGet(wide, sizeof wide, reinterpret_cast<const uint8_t *>(longText.data()), 100);
    EXPECT_EQ(strlen(wide), 64u);

    uint8_t block[512] = {};
    block[0] = 0xFF;
    block[1] = 0x02;
    // The result is the byte sum of the block modulo 256: 0xFF + 0x02 = 0x101, whose low byte is
    // 0x01.
    EXPECT_EQ(SmartChecksum(block), 0x01);
}

// The privilege bracket, in children so that the test keeps its own ids.

std::string EffectiveIds()
{
    // Formats effective uid and gid as uid/gid, for example 0/0 for root.
    return std::to_string(geteuid()) + "/" + std::to_string(getegid());
}

TEST_F(DiskTest, BracketRaisesAndRestoresEffectiveIds)
{
    std::string seen = appliance::OutputOfChild([] {
        // Drops the effective ids to 100 while the saved ids stay 0. The group goes first because,
        // once the effective uid is 100, the process could not set its gid to 100 any more.
        if (setresgid(-1, 100, 0) != 0 || setresuid(-1, 100, 0) != 0) {
            return std::string("drop failed");
        }
        std::string result = EffectiveIds();
        ENTERCriticalSection;
        result += " " + EffectiveIds() + " errno " + std::to_string(errno);
        LEAVECriticalSection;
        result += " " + EffectiveIds() + " errno " + std::to_string(errno);
        return result;
    });
    // The effective ids go from dropped to raised to restored, and errno stays 0 at each step.
    EXPECT_EQ(seen, "100/100 0/0 errno 0 100/100 errno 0");
    EXPECT_TRUE(appliance::SyslogHas("disk_command_test.cpp:"));
    // Raising logs a WARNING for the gid call and for the uid call, tagged with the calling source
    // file, and no ERROR.
    EXPECT_TRUE(appliance::SyslogHas(" WARNING: setresgid(-1, 0, -1)"));
    EXPECT_TRUE(appliance::SyslogHas(" WARNING: setresuid(-1, 0, -1)"));
    EXPECT_FALSE(appliance::SyslogHas("ERROR"));
}

TEST_F(DiskTest, BracketAsRootChangesNothing)
{
    std::string seen = appliance::OutputOfChild([] {
        ENTERCriticalSection;
        std::string result = EffectiveIds();
        LEAVECriticalSection;
        return result + " " + EffectiveIds();
    });
    EXPECT_EQ(seen, "0/0 0/0");
    // Run as root, the bracket changes nothing and logs nothing.
    EXPECT_TRUE(appliance::SyslogMessages().empty());
}

TEST_F(DiskTest, BracketThatCannotRaiseStillRunsItsStatements)
{
    std::string seen = appliance::OutputOfChild([] {
        // Real, effective and saved ids all become 100, so no raise is possible.
        if (setresgid(100, 100, 100) != 0 || setresuid(100, 100, 100) != 0) {
            return std::string("drop failed");
        }
        ENTERCriticalSection;
        std::string result = EffectiveIds() + " errno " + std::to_string(errno);
        LEAVECriticalSection;
        return result + " " + EffectiveIds();
    });
    // The statements inside still run, with errno left at EPERM by the failed setresgid; no
    // setresuid line is logged.
    EXPECT_EQ(seen, "100/100 errno " + std::to_string(EPERM) + " 100/100");
    EXPECT_TRUE(appliance::SyslogHas(" ERROR: setresgid(-1, 0, -1) [Operation not permitted]"));
    EXPECT_TRUE(appliance::SyslogHas(" ERROR: ENTERCriticalSection"));
    EXPECT_FALSE(appliance::SyslogHas("setresuid"));
}

TEST_F(DiskTest, SerialOfARootOnlyDiskFromADroppedProcess)
{
    AddInternalDisk(1, {.serial = "ROOTONLY"});
    // The node is made readable by root alone before the child drops to 100.
    chmod("/dev/sda", 0600);
    std::string seen = appliance::OutputOfChild([] {
        if (setresgid(-1, 100, 0) != 0 || setresuid(-1, 100, 0) != 0) {
            return std::string("drop failed");
        }
        char firmware[32];
        char serial[32] = {};
        int result = SmartFirmAndSerialRead("/dev/sda", firmware, sizeof firmware, serial, sizeof serial);
        return std::to_string(result) + " " + serial + " " + EffectiveIds();
    });
    // The serial comes back and the ids are 100/100 again after the call.
    EXPECT_EQ(seen, "0 ROOTONLY 100/100");
}

} // namespace
