// What the SCSI generic driver reports of a command beside its SCSI status
// and sense data, shared by the two interfaces that send SG_IO requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <scsi/sg.h>

namespace corv::disk {

constexpr uint8_t kSenseNoSense = 0x00;
constexpr uint8_t kSenseRecoveredError = 0x01;

// The sense key of the sense data the request wrote, fixed or descriptor
// format; 0 when it wrote none.
uint8_t SenseKey(const sg_io_hdr_t &hdr, const uint8_t *sense);

// True when the command failed below its SCSI status and sense data, so
// that whatever the buffer holds is not the disk's answer: the host adapter
// (no connection, a time-out, a reset, ...) or the driver reported an error,
// the target answered with a status that carries no sense (BUSY, TASK SET
// FULL, RESERVATION CONFLICT, ...), or a CHECK CONDITION came without its
// sense data. szWhy receives what the driver reported, for the caller's log
// line.
bool TransportFailed(const sg_io_hdr_t &hdr, char *szWhy, size_t cbWhy);

// True when a command that reads data moved none although neither status
// nor sense said that it failed (the driver's residual count is the whole
// transfer); szWhy as above.
bool NothingRead(const sg_io_hdr_t &hdr, char *szWhy, size_t cbWhy);

} // namespace corv::disk
