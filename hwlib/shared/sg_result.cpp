/*
 * Interprets a finished SG_IO header through three checks that callers run one after another:
 * whether the transport or driver failed, which sense key came back, and whether a read moved no
 * data. TransferOf turns the requested length and the residual into the bytes moved. Describe
 * writes the header's status fields and that count into the caller's text for its log line. Only
 * transfers from the device count as expecting data.
 */
#include "sg_result.h"

#include <algorithm>
#include <cstdio>

namespace corv::disk {
namespace {

// These are the status codes compared after the status byte is masked in TransportFailed.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusConditionMet = 0x04;
// The driver's own error codes; DRIVER_SENSE (0x08) only says that sense
// data came back, and the bits above it are suggestions.
constexpr unsigned kDriverErrorMask = 0x07;

struct Transfer {
    unsigned expected;
    unsigned moved;
};

// A resid is clamped to the expected length and a negative one is ignored. For example, dxfer_len
// 512 with resid 512 gives 0 bytes moved, resid 600 also gives 0, and resid 12 gives 500.
Transfer TransferOf(const sg_io_hdr_t &hdr)
{
    const unsigned expected = hdr.dxfer_direction == SG_DXFER_FROM_DEV ? hdr.dxfer_len : 0;
    const unsigned missing = hdr.resid > 0 ? std::min(static_cast<unsigned>(hdr.resid), expected) : 0;
    return {expected, expected - missing};
}

void Describe(const sg_io_hdr_t &hdr, char *szWhy, size_t cbWhy)
{
    if (szWhy != nullptr && cbWhy > 0) {
        const Transfer transfer = TransferOf(hdr);
        snprintf(szWhy, cbWhy,
                 "host status 0x%02x, driver status 0x%02x, status 0x%02x, %u sense bytes, %u of %u bytes in",
                 hdr.host_status, hdr.driver_status, hdr.status, hdr.sb_len_wr, transfer.moved, transfer.expected);
    }
}

} // namespace

uint8_t SenseKey(const sg_io_hdr_t &hdr, const uint8_t *sense)
{
    if (hdr.sb_len_wr == 0 || sense == nullptr) {
        return kSenseNoSense;
    }
    // Response codes 0x72 and 0x73 mean descriptor format, with the key in byte 1; fixed format
    // keeps it in byte 2. Each read is guarded by the count of sense bytes actually written.
    const bool descriptor = (sense[0] & 0x7F) >= 0x72;
    if (descriptor) {
        return hdr.sb_len_wr > 1 ? sense[1] & 0x0F : kSenseNoSense;
    }
    return hdr.sb_len_wr > 2 ? sense[2] & 0x0F : kSenseNoSense;
}

bool TransportFailed(const sg_io_hdr_t &hdr, char *szWhy, size_t cbWhy)
{
    // Masking with 0x7E clears bits 0 and 7, so only the status code bits are compared.
    const uint8_t status = hdr.status & 0x7E;
    // A CHECK CONDITION that brought sense passes here; SenseKey then decides what it means.
    const bool failed = hdr.host_status != 0 || (hdr.driver_status & kDriverErrorMask) != 0 ||
                        (status != kStatusGood && status != kStatusCheckCondition && status != kStatusConditionMet) ||
                        (status == kStatusCheckCondition && hdr.sb_len_wr == 0);
    if (failed) {
        Describe(hdr, szWhy, cbWhy);
    }
    return failed;
}

bool NothingRead(const sg_io_hdr_t &hdr, char *szWhy, size_t cbWhy)
{
    const Transfer transfer = TransferOf(hdr);
    // Writes and commands with no data always expect 0 bytes, so they never fail this check.
    const bool failed = transfer.expected > 0 && transfer.moved == 0;
    if (failed) {
        Describe(hdr, szWhy, cbWhy);
    }
    return failed;
}

} // namespace corv::disk
