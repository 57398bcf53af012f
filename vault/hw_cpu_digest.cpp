/*
 * Hashes the processor's identity into a digest of a caller-chosen length with libsodium's generic
 * hash. HwCpuDigest feeds it each cpuinfo line that names an identity field, then the hardware
 * capability word as four bytes. CpuinfoWholeDigest hashes every line of the same file instead.
 * Each returns failure when the hash cannot start, the file cannot be opened, or the hash cannot
 * be finished.
 */
#include "corv_platform.h"
#include "file_util.h"
#include "vault_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The lines that identify the processor model, in the order they are tried.
constexpr const char *kIdentityNames[] = {
    "CPU implementer", "CPU architecture", "CPU variant", "CPU part", "CPU revision",
};

bool Contains(const char *line, size_t length, const char *name)
{
    // Searches only the line's first length bytes, as the reader reports them.
    return memmem(line, length, name, std::strlen(name)) != nullptr;
}

} // namespace

int HwCpuDigest(unsigned char *pDigest, int cbDigest)
{
    // The digest length must lie within VAULT_DIGEST_MIN to VAULT_DIGEST_MAX.
    if (pDigest == nullptr || cbDigest < VAULT_DIGEST_MIN || cbDigest > VAULT_DIGEST_MAX) {
        return 0;
    }
    corv::vault::HashState hash;
    if (crypto_generichash_init(&hash.state, nullptr, 0, static_cast<size_t>(cbDigest)) != 0) {
        return 0;
    }
    {
        corv::FilePtr cpuinfo(std::fopen(VAULT_CPUINFO_FILE, "re"));
        if (!cpuinfo) {
            return 0;
        }
        corv::LineReader lines(cpuinfo.get());
        while (const char *line = lines.Next()) {
            // A line holding two of the names counts twice, as it always has.
            for (const char *name : kIdentityNames) {
                if (Contains(line, lines.Length(), name)) {
                    crypto_generichash_update(&hash.state, reinterpret_cast<const unsigned char *>(line),
                                              lines.Length());
                }
            }
        }
    }
    // Cleared first so that only a zero word with ENOENT set by this call counts as failure. A
    // zero word without ENOENT is hashed.
    errno = 0;
    const unsigned long hwcap = CORVPlatformHwcap();
    if (hwcap == 0 && errno == ENOENT) {
        return 0;
    }
    // The word's four bytes as the appliance (little-endian) holds them.
    const uint32_t word = static_cast<uint32_t>(hwcap);
    // The explicit shifts give the same four bytes on any host byte order.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(word),
        static_cast<unsigned char>(word >> 8),
        static_cast<unsigned char>(word >> 16),
        static_cast<unsigned char>(word >> 24),
    };
    crypto_generichash_update(&hash.state, bytes, sizeof bytes);
    return crypto_generichash_final(&hash.state, pDigest, static_cast<size_t>(cbDigest)) == 0 ? 1 : 0;
}

namespace corv::vault {

bool CpuinfoWholeDigest(unsigned char *pDigest, size_t cbDigest)
{
    HashState hash;
    if (crypto_generichash_init(&hash.state, nullptr, 0, cbDigest) != 0) {
        return false;
    }
    FilePtr cpuinfo(std::fopen(VAULT_CPUINFO_FILE, "re"));
    if (!cpuinfo) {
        return false;
    }
    LineReader lines(cpuinfo.get());
    while (const char *line = lines.Next()) {
        crypto_generichash_update(&hash.state, reinterpret_cast<const unsigned char *>(line), lines.Length());
    }
    return crypto_generichash_final(&hash.state, pDigest, cbDigest) == 0;
}

} // namespace corv::vault
