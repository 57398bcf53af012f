/*
 * Derives the vault key as one unkeyed hash of three 16-byte parts in a fixed order: the serial
 * part, the MAC digest, then a processor digest. The current key takes HwCpuDigest, and the legacy
 * key takes CpuinfoWholeDigest. Changing the order or the part size changes the key, so existing
 * vault files would no longer open. The hash state and scratch bytes are wiped on every return.
 */
#include "vault_internal.h"

#include <initializer_list>

namespace {

using PartDigest = int (*)(unsigned char *, int);
constexpr int kPartSize = 16;

// Serial part and MAC digest, 16 bytes each, added to the key's hash: the
// start both keys share.
bool AddSerialAndMac(crypto_generichash_state *state, corv::vault::Secret<kPartSize> &scratch)
{
    // The order is serial first, then MAC; swapping the two gives a different key.
    for (PartDigest part : {VaultKeySerialPart, HwMacDigest}) {
        // Clears the scratch, so any bytes a part leaves unwritten are zero rather than the
        // previous part's.
        scratch.Clear();
        if (part(scratch.bytes, kPartSize) != 1) {
            return false;
        }
        crypto_generichash_update(state, scratch.bytes, kPartSize);
    }
    return true;
}

} // namespace

int VaultKeyDerive(unsigned char *pKey)
{
    if (pKey == nullptr) {
        return 0;
    }
    corv::vault::HashState hash;
    corv::vault::Secret<kPartSize> scratch;
    if (crypto_generichash_init(&hash.state, nullptr, 0, VAULT_KEY_SIZE) != 0 ||
        !AddSerialAndMac(&hash.state, scratch)) {
        return 0;
    }
    scratch.Clear();
    if (HwCpuDigest(scratch.bytes, kPartSize) != 1) {
        return 0;
    }
    crypto_generichash_update(&hash.state, scratch.bytes, kPartSize);
    // Returns 1 on success, unlike LegacyKeyDerive, which returns a bool.
    return crypto_generichash_final(&hash.state, pKey, VAULT_KEY_SIZE) == 0 ? 1 : 0;
}

namespace corv::vault {

bool LegacyKeyDerive(unsigned char *pKey)
{
    HashState hash;
    Secret<kPartSize> scratch;
    if (crypto_generichash_init(&hash.state, nullptr, 0, VAULT_KEY_SIZE) != 0 ||
        !AddSerialAndMac(&hash.state, scratch)) {
        return false;
    }
    scratch.Clear();
    if (!CpuinfoWholeDigest(scratch.bytes, kPartSize)) {
        return false;
    }
    crypto_generichash_update(&hash.state, scratch.bytes, kPartSize);
    return crypto_generichash_final(&hash.state, pKey, VAULT_KEY_SIZE) == 0;
}

} // namespace corv::vault
