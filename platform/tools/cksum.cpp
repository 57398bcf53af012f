// The appliance's checksum tool as the system runs it: "cksum -o 3 FILE..."
// prints for each file its CRC-32 (zlib's, without the length appended) as
// an unsigned decimal, its size in bytes and its name; without "-o" it
// prints the POSIX checksum (the 0x04C11DB7 CRC over the bytes and then the
// length) in the same form. Without files it reads standard input and prints
// no name.
//
// Tests and benchmarks start it once per checked file, so it stays lean: C
// library and zlib only, no C++ runtime, linked statically.
#include "read_chunks.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kBlockSize = 1 << 20;
unsigned char gBlock[kBlockSize];

enum class Algorithm { Posix, Zlib };

// The POSIX checksum's CRC: polynomial 0x04C11DB7, most significant bit
// first, no reflection, initial value 0.
struct PosixTable {
    uint32_t entry[256];
};

constexpr PosixTable MakePosixTable()
{
    PosixTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        table.entry[i] = crc;
    }
    return table;
}

constexpr PosixTable kPosix = MakePosixTable();

uint32_t PosixUpdate(uint32_t crc, const unsigned char *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        crc = (crc << 8) ^ kPosix.entry[((crc >> 24) ^ bytes[i]) & 0xFF];
    }
    return crc;
}

// The length goes in after the bytes, least significant byte first, as many
// bytes as it needs; then the sum is inverted.
uint32_t PosixFinish(uint32_t crc, uint64_t size)
{
    for (uint64_t left = size; left != 0; left >>= 8) {
        const unsigned char byte = static_cast<unsigned char>(left & 0xFF);
        crc = PosixUpdate(crc, &byte, 1);
    }
    return ~crc;
}

struct Sum {
    unsigned long crc;
    uint64_t size;
};

bool SumDescriptor(int fd, Algorithm algorithm, Sum *sum)
{
    uLong zcrc = crc32_z(0L, Z_NULL, 0);
    uint32_t pcrc = 0;
    uint64_t size = 0;
    const bool read = corv::tools::ReadChunks(fd, gBlock, sizeof gBlock, [&](const unsigned char *data, size_t length) {
        if (algorithm == Algorithm::Zlib) {
            zcrc = crc32_z(zcrc, data, length);
        } else {
            pcrc = PosixUpdate(pcrc, data, length);
        }
        size += length;
    });
    sum->crc = algorithm == Algorithm::Zlib ? static_cast<unsigned long>(zcrc) : PosixFinish(pcrc, size);
    sum->size = size;
    return read;
}

int Usage()
{
    std::fputs("usage: cksum [-o 3] [file ...]\n", stderr);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    Algorithm algorithm = Algorithm::Posix;
    int opt;
    while ((opt = getopt(argc, argv, "o:")) != -1) {
        if (opt != 'o' || std::strcmp(optarg, "3") != 0) {
            return Usage();
        }
        algorithm = Algorithm::Zlib;
    }

    Sum sum;
    if (optind == argc) {
        if (!SumDescriptor(STDIN_FILENO, algorithm, &sum)) {
            std::fprintf(stderr, "cksum: stdin: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("%lu %" PRIu64 "\n", sum.crc, sum.size);
        return 0;
    }

    int status = 0;
    for (int i = optind; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cksum: %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
            continue;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        const bool ok = SumDescriptor(fd, algorithm, &sum);
        const int err = errno;
        close(fd);
        if (!ok) {
            std::fprintf(stderr, "cksum: %s: %s\n", argv[i], std::strerror(err));
            status = 1;
            continue;
        }
        std::printf("%lu %" PRIu64 " %s\n", sum.crc, sum.size, argv[i]);
    }
    return status;
}
