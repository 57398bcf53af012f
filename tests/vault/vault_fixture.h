// An appliance identity whose key and nonce were worked out independently
// (Python's hashlib.blake2b over the same bytes), and vault files sealed with
// a chosen key.
#pragma once

#include "appliance.h"
#include "appliance_system.h"
#include "vault.h"

#include <sodium.h>

#include <string>
#include <vector>

namespace vaulttest {

// Processor listing that LayIdentity serves at /proc/cpuinfo; with kHwcap it is what HwCpuDigest
// hashes, so changing either changes the expected kCpu16, kKey and kNonce.
inline const std::string kCpuinfo =
    "processor\t: 0\n"
    "model name\t: ARMv7 Processor rev 1 (v7l)\n"
    "BogoMIPS\t: 1332.00\n"
    "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 7\n"
    "CPU variant\t: 0x4\n"
    "CPU part\t: 0xc09\n"
    "CPU revision\t: 1\n"
    "\n"
    "Hardware\t: Marvell Armada 380/385 (Device Tree)\n"
    "Revision\t: 0000\n"
    "Serial\t\t: 0000000000000000\n";
constexpr unsigned long kHwcap = 0x0037b0d6;

// The digests of that identity.
inline const std::string kSerial16 = "1dfcfc6e550bf8fbd8f2a0e32f4ff893";
inline const std::string kMac16 = "6d9e78427fb2e5c62bf1a243b0adf91e";
inline const std::string kCpu16 = "733f766c0619f8734df2ce1375741c26";
// Sixty-four hex digits, 32 bytes, and the nonce below 48 digits, 24 bytes; both go through
// FromHex into crypto_secretbox_easy in Sealed.
inline const std::string kKey = "6fe2b51dd06d01ea46270354697289155ad96b7cb26cf0d02aa7590a3ec182d0";
inline const std::string kNonce = "39ca5ede64e7d6602bd8c943f131b3e09a3b0678098e6787";
// A second key under which Sealed produces files that the tests load through VaultLoadLegacy and
// that VaultLoad refuses.
inline const std::string kLegacyKey = "ad5d550e885af395da138aa01488ad7a930dbdca3405fa4312225d8e49ae599a";

// Serial "1930PDN012345", two internal interfaces, an ARMv7 processor.
inline void LayIdentity()
{
    // Each value ends in a newline as a kernel file would; the MAC test shows that a missing final
    // newline on the list makes derivation fail.
    appliance::SetKernelValue("corv_serial", "1930PDN012345\n");
    appliance::SetKernelValue("corv_internal_netif_num", "2\n");
    appliance::SetKernelValue("corv_mac_addresses", "001132aabbcc\n001132AABBCD\n");
    appliance::BindProcFile("/proc/cpuinfo", kCpuinfo);
    appliance::SetHardwareCapability(kHwcap);
    // The vault's directory must exist before a flush; a test removes it to force an open failure.
    appliance::MakeDir("/.system_info", 0755);
}

// Two lowercase digits per byte, high nibble first: {0x0A, 0xF3} gives "0af3", matching the form
// of the digest constants.
inline std::string Hex(const unsigned char *bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

// Reads digit pairs; an odd trailing digit is dropped, and std::stoi throws if a pair starts with
// a non-hex character.
inline std::vector<unsigned char> FromHex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A recognisable block of secrets.
inline std::vector<unsigned char> Block(unsigned char seed = 7)
{
    // Byte i is seed + 13*i reduced modulo 256 by the cast: seed 7 gives 7, 20, 33, and so on, so
    // different seeds give different blocks.
    std::vector<unsigned char> block(VAULT_BLOCK_SIZE);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<unsigned char>(seed + i * 13);
    }
    return block;
}

// The file content the block gives sealed with that key and the identity's
// nonce.
inline std::string Sealed(const std::vector<unsigned char> &block, const std::string &keyHex)
{
    const auto key = FromHex(keyHex);
    const auto nonce = FromHex(kNonce);
    // crypto_secretbox_easy writes the tag followed by the ciphertext, so the buffer must be
    // VAULT_FILE_SIZE long.
    std::string box(VAULT_FILE_SIZE, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(box.data()), block.data(), block.size(), nonce.data(),
                          key.data());
    return box;
}

// SetUp resets the simulated appliance first, then starts libsodium before anything is sealed,
// then lays the identity, so every test begins from the state the constants were computed for.
class VaultTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        ASSERT_GE(sodium_init(), 0);
        LayIdentity();
    }
};

} // namespace vaulttest
