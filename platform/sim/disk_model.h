// A simulated disk: what the drive itself answers to an ATA command or a SCSI
// command, whatever request carried it there. Its state is files under
// "/sim/disk/<name>/", shared by every process of the sandbox:
//
//   kind               how the kernel reaches it, which decides the requests
//                      it accepts: "ata" (libata: HDIO requests and SG_IO),
//                      "sat" (behind a SCSI-ATA translation such as a USB
//                      bridge: SG_IO only), "sas" (SCSI: SG_IO without ATA
//                      PASS-THROUGH), "marvell" (the Marvell SoC driver:
//                      SCSI_IOCTL_SEND_COMMAND with its vendor record)
//   identify           the 512-byte IDENTIFY (PACKET) DEVICE data; bit 15 of
//                      word 0 makes it a packet device
//   smart_values, smart_thresholds   SMART READ DATA / READ THRESHOLDS
//   log/<hh>           ATA log pages (SMART READ LOG and READ LOG EXT)
//   power_mode         the CHECK POWER MODE count, hex ("ff" active or idle,
//                      "80" idle, "00" standby); absent: "ff"
//   check_power_sense  "no": ATA PASS-THROUGH never returns the registers in
//                      sense data (bridges that ignore CK_COND)
//   ata_error          hex error register: every ATA command aborts with it
//   inquiry, vpd/<hh>  standard INQUIRY data and VPD pages
//   log_page/<hh>      SCSI LOG SENSE pages
//   mode_page/<hh>, mode_page/<hh>.changeable   MODE SENSE(6) answers
//   mode_select        written: the last MODE SELECT parameter list
//   scsi_sense         hex sense bytes: every SCSI command but REQUEST SENSE
//                      ends in CHECK CONDITION with them
//   data_sense         hex sense bytes: every SG_IO command but REQUEST SENSE
//                      that the drive completes hands over its data and then
//                      ends in CHECK CONDITION with them (a recovered error,
//                      a failure prediction)
//   scsi_status        hex status byte: every SG_IO command ends with it,
//                      without sense and without running (BUSY "08", TASK
//                      SET FULL "28")
//   host_status, driver_status   hex bytes: every SG_IO request ends with
//                      this host or driver status without reaching the
//                      drive (DID_NO_CONNECT "01", DRIVER_TIMEOUT "06")
//   no_data_in         present: the data of every SG_IO data-in command is
//                      lost on the way (good status, the residual count the
//                      whole transfer)
//   commands           written: one line per request the disk received
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corv::sim {

struct AtaRegisters {
    uint8_t command = 0;
    uint8_t feature = 0;
    uint8_t count = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
};

struct AtaOutcome {
    bool aborted = false;
    uint8_t status = 0x50; // DRDY | DSC
    uint8_t error = 0;
    AtaRegisters returned; // the registers as the drive leaves them
    std::string data;      // data-in bytes, when the command has any
};

// SAM status codes and the fixed-format sense of a SCSI answer.
constexpr uint8_t kScsiGood = 0x00;
constexpr uint8_t kScsiCheckCondition = 0x02;

struct ScsiOutcome {
    uint8_t status = kScsiGood;
    std::string sense;
    std::string data;
};

// What the layers between the SCSI generic driver and the drive make of an
// SG_IO request, as the model files above set it.
struct SgFaults {
    uint8_t hostStatus = 0;
    uint8_t driverStatus = 0;
    std::optional<uint8_t> scsiStatus;
    std::optional<std::string> dataSense;
    bool noDataIn = false;
};

class DiskModel {
public:
    // The model of "/dev/<name>", or none when the sandbox has no such disk.
    static std::optional<DiskModel> Find(const std::string &name);

    const std::string &Name() const { return name_; }
    const std::string &Kind() const { return kind_; }
    bool ReturnsCheckPowerSense() const;
    SgFaults Faults() const;
    // The IDENTIFY data, as the driver keeps it from probing the drive.
    std::optional<std::string> Identity() const { return File("identify"); }

    AtaOutcome Ata(const AtaRegisters &regs);
    ScsiOutcome Scsi(const uint8_t *cdb, size_t cdbLen, const std::string &dataOut);

    // Appends one line to the disk's command log.
    void Log(const std::string &line) const;

private:
    DiskModel(std::string name, std::string dir, std::string kind)
        : name_(std::move(name)), dir_(std::move(dir)), kind_(std::move(kind))
    {
    }

    std::optional<std::string> File(const std::string &relative) const;
    void Store(const std::string &relative, const std::string &content) const;
    uint8_t PowerMode() const;
    void SetPowerMode(uint8_t mode) const;

    std::string name_;
    std::string dir_;
    std::string kind_;
};

// Fixed-format sense data: key, additional sense code and qualifier.
std::string FixedSense(uint8_t key, uint8_t asc, uint8_t ascq);

// "85 08 0e ..." for a log line.
std::string HexBytes(const uint8_t *bytes, size_t count);

} // namespace corv::sim
