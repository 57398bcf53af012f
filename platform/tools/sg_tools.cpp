// Stand-ins for the maker's SCSI pass-through tools "sg_raw" and
// "sg_sat_identify" (one program, chosen by the name it is called by). Each
// sends its command to the simulated disk through the same platform call the
// libraries use, so the disk logs what it received and answers from its
// model, and prints the answer to standard output in sg3-utils' layout:
//
//   sg_raw -r <len> <device> <cdb bytes in hex>...
//       status lines on standard error, then the data-in bytes: " <offset>"
//       (hex, at least two digits), 16 bytes from column 8 with one more
//       blank after the eighth, the printable characters from column 60.
//   sg_sat_identify <device>
//       "Response for IDENTIFY DEVICE ATA command:", then 8 words a line:
//       " <word offset>", the words (as the little-endian data holds them)
//       from column 8, two characters per word from column 52.
//
// Exit statuses as sg3-utils': 0, 1 syntax, 2 not ready, 5 illegal request,
// 11 aborted command, 15 the device does not open, 99 anything else.
#include "corv_platform.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <string>
#include <vector>

namespace {

constexpr int kSyntaxError = 1;
constexpr int kNotReady = 2;
constexpr int kIllegalRequest = 5;
constexpr int kAbortedCommand = 11;
constexpr int kFileError = 15;
constexpr int kOtherError = 99;

struct Answer {
    int status = 0; // exit status of the tool
    std::vector<unsigned char> data;
};

// The sense key of fixed (70h/71h) or descriptor (72h/73h) sense data.
int SenseKey(const unsigned char *sense, int length)
{
    if (length < 3) {
        return -1;
    }
    const int format = sense[0] & 0x7F;
    return (format >= 0x72 ? sense[1] : sense[2]) & 0x0F;
}

int StatusOfSense(int key)
{
    switch (key) {
    case 0x00:
    case 0x01: // recovered: the data is good
        return 0;
    case 0x02:
        return kNotReady;
    case 0x05:
        return kIllegalRequest;
    case 0x0B:
        return kAbortedCommand;
    default:
        return kOtherError;
    }
}

Answer Send(const char *device, const std::vector<unsigned char> &cdb, size_t dataIn)
{
    Answer answer;
    corv::UniqueFd fd(open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        fprintf(stderr, "unable to open %s: %s\n", device, strerror(errno));
        answer.status = kFileError;
        return answer;
    }
    std::vector<unsigned char> cdbCopy = cdb;
    answer.data.assign(dataIn, 0);
    unsigned char sense[64] = {};
    sg_io_hdr_t hdr = {};
    hdr.interface_id = 'S';
    hdr.cmdp = cdbCopy.data();
    hdr.cmd_len = static_cast<unsigned char>(cdbCopy.size());
    hdr.dxfer_direction = dataIn > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    hdr.dxferp = dataIn > 0 ? answer.data.data() : nullptr;
    hdr.dxfer_len = static_cast<unsigned int>(dataIn);
    hdr.sbp = sense;
    hdr.mx_sb_len = sizeof sense;
    hdr.timeout = 20000;
    if (CORVPlatformDiskIoctl(fd.get(), SG_IO, &hdr) != 0) {
        fprintf(stderr, "SG_IO failed: %s\n", strerror(errno));
        answer.status = kOtherError;
        return answer;
    }
    if (hdr.status != 0) {
        fprintf(stderr, "SCSI Status: Check Condition\n");
        answer.status = StatusOfSense(SenseKey(sense, hdr.sb_len_wr));
    } else {
        fprintf(stderr, "SCSI Status: Good\n");
    }
    answer.data.resize(dataIn - static_cast<size_t>(hdr.resid > 0 ? hdr.resid : 0));
    return answer;
}

char Printable(unsigned char c)
{
    return c < 0x20 || c >= 0x7F ? '.' : static_cast<char>(c);
}

// One 80-column line of blanks with the offset at column 1.
std::string LineWithOffset(unsigned int offset)
{
    std::string line(80, ' ');
    char text[16];
    const int n = snprintf(text, sizeof text, "%.2x", offset);
    line.replace(1, static_cast<size_t>(n), text);
    return line;
}

void PrintLine(std::string line)
{
    line.erase(line.find_last_not_of(' ') + 1);
    printf("%s\n", line.c_str());
}

void PrintBytes(const std::vector<unsigned char> &data)
{
    for (size_t row = 0; row < data.size(); row += 16) {
        std::string line = LineWithOffset(static_cast<unsigned int>(row));
        for (size_t i = 0; i < 16 && row + i < data.size(); ++i) {
            char hex[3];
            snprintf(hex, sizeof hex, "%.2x", data[row + i]);
            line.replace(8 + 3 * i + (i >= 8 ? 1 : 0), 2, hex);
            line[60 + i] = Printable(data[row + i]);
        }
        PrintLine(line);
    }
}

void PrintWords(const std::vector<unsigned char> &data)
{
    const size_t words = data.size() / 2;
    for (size_t row = 0; row < words; row += 8) {
        std::string line = LineWithOffset(static_cast<unsigned int>(row));
        for (size_t i = 0; i < 8 && row + i < words; ++i) {
            const unsigned char low = data[2 * (row + i)];
            const unsigned char high = data[2 * (row + i) + 1];
            char hex[5];
            snprintf(hex, sizeof hex, "%.4x", static_cast<unsigned int>(high << 8 | low));
            line.replace(8 + 5 * i, 4, hex);
            line[52 + 3 * i] = Printable(high);
            line[53 + 3 * i] = Printable(low);
        }
        PrintLine(line);
    }
}

int SgRaw(int argc, char **argv)
{
    size_t dataIn = 0;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "-r") == 0) {
        char *end = nullptr;
        dataIn = strtoul(argv[arg + 1], &end, 0);
        if (*end != '\0' || dataIn > 0x10000) {
            fprintf(stderr, "Invalid request length\n");
            return kSyntaxError;
        }
        arg += 2;
    }
    if (arg >= argc) {
        fprintf(stderr, "No device specified\n");
        return kSyntaxError;
    }
    const char *device = argv[arg++];
    std::vector<unsigned char> cdb;
    for (; arg < argc; ++arg) {
        char *end = nullptr;
        const unsigned long byte = strtoul(argv[arg], &end, 16);
        if (*end != '\0' || byte > 0xFF || strlen(argv[arg]) > 2) {
            fprintf(stderr, "Invalid command byte '%s'\n", argv[arg]);
            return kSyntaxError;
        }
        cdb.push_back(static_cast<unsigned char>(byte));
    }
    if (cdb.size() < 6 || cdb.size() > 16) {
        fprintf(stderr, "CDB length of %zu bytes is not supported\n", cdb.size());
        return kSyntaxError;
    }
    Answer answer = Send(device, cdb, dataIn);
    if (answer.status == 0 && dataIn > 0) {
        fprintf(stderr, "Received %zu bytes of data:\n", answer.data.size());
        PrintBytes(answer.data);
    }
    return answer.status;
}

int SgSatIdentify(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: sg_sat_identify DEVICE\n");
        return kSyntaxError;
    }
    // ATA PASS-THROUGH(16), PIO data-in, one block: IDENTIFY DEVICE (ECh).
    const std::vector<unsigned char> cdb = {0x85, 0x08, 0x0e, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xec, 0};
    Answer answer = Send(argv[1], cdb, 512);
    if (answer.status != 0) {
        fprintf(stderr, "ATA PASS-THROUGH (16) failed\n");
        return answer.status;
    }
    printf("Response for IDENTIFY DEVICE ATA command:\n");
    PrintWords(answer.data);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *slash = strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    if (name == "sg_sat_identify") {
        return SgSatIdentify(argc, argv);
    }
    return SgRaw(argc, argv);
}
