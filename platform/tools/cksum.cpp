// The appliance's checksum tool as the system runs it: "cksum -o 3 FILE...",
// printing for each file its CRC-32 (zlib's, without the length appended) as
// an unsigned decimal, its size in bytes and its name. Without files it
// reads standard input and prints no name.
#include "read_chunks.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kBlockSize = 1 << 20;

struct Sum {
    uLong crc;
    uint64_t size;
};

bool SumDescriptor(int fd, std::vector<unsigned char> &block, Sum &sum)
{
    sum = {crc32_z(0L, Z_NULL, 0), 0};
    return corv::tools::ReadChunks(fd, block.data(), block.size(), [&sum](const unsigned char *data, size_t length) {
        sum.crc = crc32_z(sum.crc, data, length);
        sum.size += length;
    });
}

int Usage()
{
    fprintf(stderr, "usage: cksum -o 3 [file ...]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int opt;
    bool algorithmGiven = false;
    while ((opt = getopt(argc, argv, "o:")) != -1) {
        if (opt != 'o' || strcmp(optarg, "3") != 0) {
            return Usage();
        }
        algorithmGiven = true;
    }
    if (!algorithmGiven) {
        return Usage();
    }

    std::vector<unsigned char> block(kBlockSize);
    Sum sum;
    if (optind == argc) {
        if (!SumDescriptor(STDIN_FILENO, block, sum)) {
            fprintf(stderr, "cksum: stdin: %s\n", strerror(errno));
            return 1;
        }
        printf("%lu %" PRIu64 "\n", static_cast<unsigned long>(sum.crc), sum.size);
        return 0;
    }

    int status = 0;
    for (int i = optind; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool ok = SumDescriptor(fd, block, sum);
        int err = errno;
        close(fd);
        if (!ok) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(err));
            status = 1;
            continue;
        }
        printf("%lu %" PRIu64 " %s\n", static_cast<unsigned long>(sum.crc), sum.size, argv[i]);
    }
    return status;
}
