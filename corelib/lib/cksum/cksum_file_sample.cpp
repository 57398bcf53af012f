#include "corelib/cksum.h"
#include "corelib/error.h"
#include "eintr_retry.h"
#include "unique_fd.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Sample {
    int64_t offset;
    int32_t value;
};

// Fixed samples of files that have no content to read.
bool FixedSample(const struct stat &st, Sample *sample)
{
    if (S_ISBLK(st.st_mode)) {
        *sample = {117, 2552};
    } else if (S_ISCHR(st.st_mode)) {
        *sample = {130, 1814};
    } else if (S_ISFIFO(st.st_mode)) {
        *sample = {51, 1824};
    } else if (st.st_size == 0) {
        *sample = {0, 2767};
    } else {
        return false;
    }
    return true;
}

// Reads up to 4 bytes at the offset; the bytes missing from a shorter file
// count as 0.
int SumBytesAt(const char *szPath, int64_t offset, int64_t size, int32_t *pSum)
{
    corv::UniqueFd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return ERR_OPEN;
    }
    if (lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return ERR_SEEK;
    }
    unsigned char bytes[4] = {};
    const size_t want = size < 4 ? static_cast<size_t>(size) : sizeof bytes;
    size_t got = 0;
    while (got < want) {
        ssize_t n = corv::RetryOnEintr([&] { return read(fd.get(), bytes + got, want - got); },
                                       [](ssize_t r) { return r < 0; });
        if (n <= 0) {
            return ERR_READ;
        }
        got += static_cast<size_t>(n);
    }
    *pSum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}

} // namespace

int CksumFileSample(const char *szPath, int *pOffset, int *pSample, int *pSize)
{
    if (szPath == nullptr || pOffset == nullptr || pSample == nullptr || pSize == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    struct stat st;
    if (lstat(szPath, &st) != 0) {
        return ERR_STAT;
    }

    Sample sample{};
    int64_t size = 0;
    if (!FixedSample(st, &sample)) {
        size = st.st_size;
        // The size and the offset field are 32-bit numbers in the checksum
        // file: a file of 2 GiB or more can be neither written nor checked.
        if (size > INT32_MAX) {
            return ERR_CKSUM_OFFSET;
        }
        // A negative input asks for a new offset (the writers); otherwise it
        // is a data line's offset field, the offset plus the size.
        if (*pOffset < 0) {
            // The line carries offset + size: from 1 GiB on, an offset
            // anywhere in the file could overflow that field, so it is
            // drawn where the sum still fits.
            const int64_t room = int64_t{INT32_MAX} - size + 1;
            sample.offset = random() % (size < room ? size : room);
        } else {
            sample.offset = static_cast<int64_t>(*pOffset) - size;
            if (sample.offset < 0) {
                return ERR_CKSUM_OFFSET;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            // The link itself is not read: its offset is its sample.
            sample.value = static_cast<int32_t>(sample.offset);
        } else {
            if (sample.offset + 3 >= size) {
                sample.offset = sample.offset < 4 ? (size > 4 ? size - 4 : 0) : sample.offset - 4;
            }
            int code = SumBytesAt(szPath, sample.offset, size, &sample.value);
            if (code != 0) {
                return code;
            }
        }
    }
    // The format's fields are 32 bits wide.
    *pOffset = static_cast<int>(sample.offset);
    *pSample = sample.value;
    *pSize = static_cast<int>(size);
    return 0;
}
