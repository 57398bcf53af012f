/*
 * Checks the simulated disks as the library reaches them through CORVPlatformDiskIoctl. It covers
 * which ioctls each interface kind accepts and the ATA registers and sense data returned by
 * HDIO_DRIVE_CMD, SG_IO and the Marvell SEND_COMMAND record. It also covers statuses injected
 * below the drive, the drive's power state and planned faults. The fixture adds four disks: sda
 * with the default interface and one each for SAT, SAS and Marvell. Model files under
 * /sim/disk/<name> change a disk's behaviour before a request, and every Ioctl call opens a fresh
 * descriptor so no state rides on one.
 */
#include "appliance.h"
#include "corv_platform.h"
#include "simulated_appliance.h"
#include "simulated_disks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class SimulatedDisks : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        // Only sda keeps the default interface, and each other disk takes one of the other kinds,
        // so every test has one disk per kind to address.
        appliance::AddDisk({.name = "sda", .ataPort = 1, .smart = {{194, 40}}});
        appliance::AddDisk({.name = "sdq", .ataPort = 0, .interface = appliance::DiskInterface::kSat});
        appliance::AddDisk({.name = "sdm", .ataPort = 0, .interface = appliance::DiskInterface::kSas});
        appliance::AddDisk({.name = "sdv", .ataPort = 3, .interface = appliance::DiskInterface::kMarvell});
    }

    static int Open(const std::string &disk) { return open(("/dev/" + disk).c_str(), O_RDONLY); }

    struct Request {
        int result;
        int err;
    };
    // errno is cleared before the call and read straight after it, before close can change it, so
    // a zero means the call set nothing.
    static Request Ioctl(const std::string &disk, unsigned long request, void *arg)
    {
        int fd = Open(disk);
        errno = 0;
        int result = CORVPlatformDiskIoctl(fd, request, arg);
        int err = errno;
        close(fd);
        return {result, err};
    }

    // An ATA PASS-THROUGH(16) of `command` with CK_COND, no data.
    static sg_io_hdr_t PassThrough(uint8_t *cdb, uint8_t *sense, uint8_t command)
    {
        // The CDB is zeroed first, so every field not set here is zero, including the LBA bytes a
        // caller may set afterwards.
        memset(cdb, 0, 16);
        cdb[0] = 0x85;
        cdb[1] = 3 << 1;
        cdb[2] = 0x2C;
        cdb[14] = command;
        sg_io_hdr_t hdr{};
        hdr.interface_id = 'S';
        hdr.cmd_len = 16;
        hdr.cmdp = cdb;
        // The limit of 32 sense bytes matches the sense buffers the tests pass in.
        hdr.mx_sb_len = 32;
        hdr.sbp = sense;
        hdr.dxfer_direction = SG_DXFER_NONE;
        return hdr;
    }
};

TEST_F(SimulatedDisks, EachKindAcceptsItsOwnRequests)
{
    uint8_t identity[512];
    uint8_t block[516] = {0xE5};
    struct Case {
        const char *disk;
        unsigned long request;
        void *arg;
        int err;
    } cases[] = {
        {"sda", HDIO_GET_IDENTITY, identity, 0}, {"sda", HDIO_DRIVE_CMD, block, 0},
        {"sdq", HDIO_GET_IDENTITY, identity, EINVAL}, {"sdq", HDIO_DRIVE_CMD, block, EINVAL},
        {"sdm", HDIO_DRIVE_CMD, block, EINVAL}, {"sdv", HDIO_DRIVE_CMD, block, EINVAL},
        {"sda", SCSI_IOCTL_SEND_COMMAND, block, EINVAL},
    };
    // An err of zero in the table means the call succeeds with 0. Any other value means it returns
    // -1 with that errno.
    for (const auto &c : cases) {
        Request r = Ioctl(c.disk, c.request, c.arg);
        EXPECT_EQ(r.result, c.err == 0 ? 0 : -1) << c.disk << " " << c.request;
        EXPECT_EQ(r.err, c.err) << c.disk << " " << c.request;
    }
    // Refused requests are still logged for the disk they were sent to.
    EXPECT_EQ(appliance::DiskCommands("sdq"),
              (std::vector<std::string>{"HDIO_GET_IDENTITY refused", "HDIO_DRIVE_CMD refused"}));
    // Requests only reach simulated disks.
    appliance::WriteFile("/dev/plain", "");
    EXPECT_EQ(Ioctl("plain", SG_IO, block).err, ENOTTY);
    // An invalid descriptor fails with EBADF, as ioctl does.
    EXPECT_EQ(CORVPlatformDiskIoctl(-1, SG_IO, block), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SimulatedDisks, DriveCommandReturnsTheRegistersOfANonDataCommand)
{
    appliance::SetDiskModelFile("sda", "power_mode", "80\n");
    uint8_t block[4] = {0xE5, 0, 0, 0};
    EXPECT_EQ(Ioctl("sda", HDIO_DRIVE_CMD, block).result, 0);
    // Linux's HDIO_DRIVE_CMD hands back status, error and sector count in the first three bytes,
    // so the count byte carries the 80 written to power_mode.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x50, 0x00, 0x80, 0x00}));
    // A probe without a block is refused by the driver, as libata does.
    Request probe = Ioctl("sda", HDIO_DRIVE_CMD, nullptr);
    EXPECT_EQ(probe.err, EINVAL);
    // Without its SMART signature (LBA mid/high) the drive aborts SMART.
    uint8_t cdb[16];
    uint8_t sense[32] = {};
    sg_io_hdr_t hdr = PassThrough(cdb, sense, 0xB0);
    // This sets the feature byte while the LBA mid and high bytes stay zero from PassThrough, so
    // the signature the drive expects is missing.
    cdb[4] = 0xD8;
    EXPECT_EQ(Ioctl("sda", SG_IO, &hdr).result, 0);
    EXPECT_EQ(hdr.status, 0x02);
    EXPECT_EQ(sense[1], 0x0B);  // ABORTED COMMAND
    EXPECT_EQ(sense[11], 0x04); // error: ABRT
    EXPECT_EQ(sense[21], 0x51); // status: ERR
}

TEST_F(SimulatedDisks, PassThroughReturnsRegistersInDescriptorSense)
{
    appliance::SetDiskModelFile("sdq", "power_mode", "00\n");
    uint8_t cdb[16];
    uint8_t sense[32] = {};
    sg_io_hdr_t hdr = PassThrough(cdb, sense, 0xE5);
    // With CK_COND the request ends in CHECK CONDITION with descriptor sense, so the registers
    // come back even though the command itself succeeded.
    EXPECT_EQ(Ioctl("sdq", SG_IO, &hdr).result, 0);
    EXPECT_EQ(hdr.status, 0x02);
    EXPECT_EQ(hdr.masked_status, 0x01);
    EXPECT_EQ(hdr.driver_status, 0x08);
    EXPECT_EQ(hdr.info & SG_INFO_CHECK, static_cast<unsigned>(SG_INFO_CHECK));
    // The 22 bytes are the 8-byte sense header plus a 14-byte descriptor; the 14 also appears at
    // sense[7] as the additional length.
    EXPECT_EQ(hdr.sb_len_wr, 22);
    const std::vector<uint8_t> head(sense, sense + 10);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C}));
    EXPECT_EQ(sense[13], 0x00); // count: standby
    EXPECT_EQ(sense[21], 0x50);

    // A bridge that ignores CK_COND: good status, no sense.
    appliance::SetDiskModelFile("sdq", "check_power_sense", "no\n");
    memset(sense, 0, sizeof sense);
    hdr = PassThrough(cdb, sense, 0xE5);
    EXPECT_EQ(Ioctl("sdq", SG_IO, &hdr).result, 0);
    EXPECT_EQ(hdr.status, 0);
    EXPECT_EQ(hdr.sb_len_wr, 0);

    // A SAS disk knows no ATA PASS-THROUGH.
    hdr = PassThrough(cdb, sense, 0xE5);
    EXPECT_EQ(Ioctl("sdm", SG_IO, &hdr).result, 0);
    EXPECT_EQ(hdr.status, 0x02);
    EXPECT_EQ(sense[2], 0x05);  // ILLEGAL REQUEST
    EXPECT_EQ(sense[12], 0x20); // invalid command operation code
}

TEST_F(SimulatedDisks, ScsiDataInStopsAtWhatTheDiskHas)
{
    // INQUIRY asks for 96 bytes but the disk has 36, so resid is 96 − 36 = 60 and bytes from
    // offset 36 on keep their 0xEE fill.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
    uint8_t data[96];
    memset(data, 0xEE, sizeof data);
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof cdb;
    hdr.cmdp = cdb;
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.dxfer_len = sizeof data;
    hdr.dxferp = data;
    EXPECT_EQ(Ioctl("sdm", SG_IO, &hdr).result, 0);
    EXPECT_EQ(hdr.status, 0);
    EXPECT_EQ(hdr.resid, 60);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 8, 8), "ATA     ");
    EXPECT_EQ(data[36], 0xEE);
    // An interface_id other than 'S' fails with ENOSYS, as the sg driver does.
    hdr.interface_id = 'Q';
    EXPECT_EQ(Ioctl("sdm", SG_IO, &hdr).err, ENOSYS);
}

TEST_F(SimulatedDisks, LayersBelowTheDriveAnswerWithTheirStatus)
{
    uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36];
    uint8_t sense[32];
    auto send = [&](const std::string &disk, uint8_t *cdb) {
        // Data and sense are cleared before each request so bytes left by an earlier one cannot
        // pass as this one's output.
        memset(data, 0xEE, sizeof data);
        memset(sense, 0, sizeof sense);
        sg_io_hdr_t hdr{};
        hdr.interface_id = 'S';
        hdr.cmd_len = 6;
        hdr.cmdp = cdb;
        hdr.mx_sb_len = sizeof sense;
        hdr.sbp = sense;
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        hdr.dxfer_len = sizeof data;
        hdr.dxferp = data;
        EXPECT_EQ(Ioctl(disk, SG_IO, &hdr).result, 0);
        return hdr;
    };
    struct Case {
        const char *file;
        const char *content;
        int host, driver, status, resid;
        bool info;
    } cases[] = {
        {"host_status", "01", 0x01, 0, 0, 36, true},    // DID_NO_CONNECT: the drive never sees it
        {"driver_status", "06", 0, 0x06, 0, 36, true},  // DRIVER_TIMEOUT
        {"scsi_status", "08", 0, 0, 0x08, 36, true},    // BUSY
        {"scsi_status", "28", 0, 0, 0x28, 36, true},    // TASK SET FULL
        {"no_data_in", "", 0, 0, 0, 36, false},         // good status, nothing moved
    };
    // Every case expects resid 36, meaning none of the 36 bytes moved, and no sense written. Each
    // status file is removed afterwards so the next case starts from a clean disk.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.content);
        appliance::SetDiskModelFile("sdm", c.file, c.content);
        sg_io_hdr_t hdr = send("sdm", inquiry);
        EXPECT_EQ(hdr.host_status, c.host);
        EXPECT_EQ(hdr.driver_status, c.driver);
        EXPECT_EQ(hdr.status, c.status);
        EXPECT_EQ(hdr.sb_len_wr, 0);
        EXPECT_EQ(hdr.resid, c.resid);
        EXPECT_EQ(data[8], 0xEE);
        EXPECT_EQ((hdr.info & SG_INFO_CHECK) != 0, c.info);
        appliance::Remove(std::string("/sim/disk/sdm/") + c.file);
    }
    // A drive the request never reached keeps its state: no STOP.
    appliance::SetDiskModelFile("sdm", "host_status", "01");
    uint8_t stop[6] = {0x1B, 0x01, 0, 0, 0, 0};
    // The host_status fault keeps the STOP from ever reaching the drive, so no power_mode record
    // appears.
    sg_io_hdr_t none = send("sdm", stop);
    EXPECT_EQ(none.host_status, 0x01);
    EXPECT_FALSE(appliance::Exists("/sim/disk/sdm/power_mode"));
    // The five INQUIRY cases and this STOP make six logged requests.
    EXPECT_EQ(appliance::DiskCommands("sdm").size(), 6u); // every request is logged all the same
    appliance::Remove("/sim/disk/sdm/host_status");

    // Data and sense together: the data moves, the sense follows.
    appliance::SetDiskModelFile("sdm", "data_sense", "70 00 01 00 00 00 00 0a 00 00 00 00 5d 00 00 00 00 00");
    sg_io_hdr_t both = send("sdm", inquiry);
    EXPECT_EQ(both.status, 0x02);
    EXPECT_EQ(both.driver_status, 0x08);
    // 18 bytes is the length of the fixed-format sense given in data_sense.
    EXPECT_EQ(both.sb_len_wr, 18);
    EXPECT_EQ(sense[2], 0x01);
    EXPECT_EQ(sense[12], 0x5D);
    // resid 0 means all 36 INQUIRY bytes moved despite the CHECK CONDITION.
    EXPECT_EQ(both.resid, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 8, 8), "ATA     ");
    // REQUEST SENSE hands over its own data only.
    uint8_t requestSense[6] = {0x03, 0, 0, 0, 18, 0};
    // With data_sense still in place, REQUEST SENSE returns good status and writes no sense of its
    // own.
    sg_io_hdr_t plain = send("sdm", requestSense);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.sb_len_wr, 0);
}

TEST_F(SimulatedDisks, StandbyLastsUntilAMediaCommand)
{
    uint8_t block[516] = {};
    // The input bytes are command, sector, feature and count. On return the third byte holds the
    // count register, which is where the power mode shows.
    auto send = [&](uint8_t command, uint8_t feature, uint8_t count) {
        memset(block, 0, sizeof block);
        block[0] = command;
        block[2] = feature;
        block[3] = count;
        return Ioctl("sda", HDIO_DRIVE_CMD, block).result;
    };
    // After the first command the drive is in standby, and each power-mode check reports 00. The
    // SMART read that follows is a media command, so it wakes the drive to FF, which the model
    // file also records.
    EXPECT_EQ(send(0xE0, 0, 0), 0);
    EXPECT_EQ(send(0xE5, 0, 0), 0);
    EXPECT_EQ(block[2], 0x00);
    EXPECT_EQ(send(0xE5, 0, 0), 0);
    EXPECT_EQ(block[2], 0x00); // asking does not wake it
    EXPECT_EQ(send(0xB0, 0xD0, 1), 0);
    EXPECT_EQ(send(0xE5, 0, 0), 0);
    EXPECT_EQ(block[2], 0xFF);
    EXPECT_EQ(appliance::ReadFile("/sim/disk/sda/power_mode"), "ff\n");
}

TEST_F(SimulatedDisks, PlannedFaultsCountPerRequestAndDevice)
{
    // The plan fails only the second SG_IO on /dev/sdq, with errno 5. The sda requests in between
    // neither count toward the plan nor fail.
    appliance::PlanFaults("SG_IO:/dev/sdq 2 5\n");
    uint8_t cdb[16];
    uint8_t sense[32];
    for (int call = 1; call <= 3; ++call) {
        sg_io_hdr_t hdr = PassThrough(cdb, sense, 0xE5);
        Request r = Ioctl("sdq", SG_IO, &hdr);
        EXPECT_EQ(r.result, call == 2 ? -1 : 0) << call;
        EXPECT_EQ(r.err, call == 2 ? EIO : 0) << call;
        hdr = PassThrough(cdb, sense, 0xE5);
        EXPECT_EQ(Ioctl("sda", SG_IO, &hdr).result, 0) << call;
    }
    // The failed request is still logged, so sdq shows all three.
    EXPECT_EQ(appliance::DiskCommands("sdq").size(), 3u);
}

TEST_F(SimulatedDisks, MarvellRecordCarriesTheRegisters)
{
    // The record holds the input and output lengths, then the command bytes. The driver writes the
    // registers back into the same command bytes.
    struct {
        uint32_t inLength = 540;
        uint32_t outLength = 540;
        uint8_t command[540] = {0x0C, 0, 0, 0, 6, 0, 0xE5, 0, 0, 0};
    } record;
    appliance::SetDiskModelFile("sdv", "power_mode", "80\n");
    EXPECT_EQ(Ioctl("sdv", SCSI_IOCTL_SEND_COMMAND, &record).result, 0);
    // Byte 6 comes back as status 0x50 and byte 9 as the 80 set in power_mode.
    EXPECT_EQ(record.command[6], 0x50);
    EXPECT_EQ(record.command[9], 0x80);
    // The driver takes only its own command.
    record.command[0] = 0x12;
    EXPECT_EQ(Ioctl("sdv", SCSI_IOCTL_SEND_COMMAND, &record).err, EINVAL);
    // The refused command is logged exactly as sent, still carrying the registers written back by
    // the previous call.
    EXPECT_EQ(appliance::DiskCommands("sdv").back(), "SCSI_IOCTL_SEND_COMMAND 12 00 00 00 06 00 50 00 00 80");
}

} // namespace
