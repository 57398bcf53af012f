/*
 * Hashes the host's MAC addresses into a digest of the requested length. An interface count is
 * read from one file, then that many lines from a list file. Each line is parsed into six bytes
 * and packed into a buffer from sodium_malloc, which SodiumFree releases on every return. The
 * packed bytes are hashed unkeyed. Any failure returns 0 and success returns 1.
 */
#include "file_util.h"
#include "vault_internal.h"

#include <cctype>
#include <cstdio>
#include <memory>

namespace {

struct SodiumFree {
    void operator()(unsigned char *p) const { sodium_free(p); }
};

// Caps the count so count * kMacBytes stays small: 65535 * 6 = 393210 bytes at most.
constexpr unsigned kMaxInterfaces = 65535;
constexpr size_t kMacBytes = 6;
// Twelve hexadecimal digits and the newline.
constexpr size_t kMacLineLength = 13;

// Expects a hex digit that was already checked by isxdigit. For example, 'B' gives 'b' - 'a' + 10
// = 11, and '7' gives 7.
int HexValue(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// One line of the MAC list into six bytes; false unless it is exactly
// twelve hexadecimal digits and a newline.
bool ParseMacLine(const char *line, size_t length, unsigned char *mac)
{
    if (length != kMacLineLength || line[kMacLineLength - 1] != '\n') {
        return false;
    }
    for (size_t i = 0; i < kMacLineLength - 1; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    for (size_t i = 0; i < kMacBytes; ++i) {
        // The first digit of each pair is the high nibble, so "001122aabbcc\n" becomes 00 11 22 aa
        // bb cc.
        mac[i] = static_cast<unsigned char>(HexValue(line[2 * i]) << 4 | HexValue(line[2 * i + 1]));
    }
    return true;
}

} // namespace

int HwMacDigest(unsigned char *pDigest, int cbDigest)
{
    if (pDigest == nullptr || cbDigest < VAULT_DIGEST_MIN || cbDigest > VAULT_DIGEST_MAX) {
        return 0;
    }
    unsigned count = 0;
    {
        corv::FilePtr countFile(std::fopen(VAULT_MAC_COUNT_FILE, "re"));
        if (!countFile) {
            return 0;
        }
        // A count that cannot be parsed becomes 0, which the range check below rejects.
        if (std::fscanf(countFile.get(), "%u", &count) != 1) {
            count = 0;
        }
    }
    if (count < 1 || count > kMaxInterfaces) {
        return 0;
    }
    const size_t cbMacs = count * kMacBytes;
    std::unique_ptr<unsigned char, SodiumFree> macs(static_cast<unsigned char *>(sodium_malloc(cbMacs)));
    if (!macs) {
        return 0;
    }
    corv::FilePtr list(std::fopen(VAULT_MAC_LIST_FILE, "re"));
    if (!list) {
        return 0;
    }
    corv::LineReader lines(list.get());
    unsigned taken = 0;
    bool valid = true;
    // Lines past the count are not read.
    while (valid && taken < count) {
        const char *line = lines.Next();
        if (line == nullptr) {
            break;
        }
        // A malformed line sets valid to false and ends the loop, and only well-formed lines
        // advance taken.
        valid = ParseMacLine(line, lines.Length(), macs.get() + taken * kMacBytes);
        taken += valid ? 1 : 0;
    }
    // Fails both on a bad line and on a list with fewer lines than the count.
    if (!valid || taken < count) {
        return 0;
    }
    return crypto_generichash(pDigest, static_cast<size_t>(cbDigest), macs.get(), cbMacs, nullptr, 0) == 0 ? 1 : 0;
}
