// What the vault's routines share: wiped scratch memory, the legacy key and
// the reading of the vault file.
#pragma once

#include "vault.h"

#include <sodium.h>

#include <cstddef>

namespace corv::vault {

// Key material, nonces and plaintext on the stack, wiped however the scope
// is left.
template <size_t N>
struct Secret {
    unsigned char bytes[N] = {};
    Secret() = default;
    ~Secret() { sodium_memzero(bytes, N); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    void Clear() { sodium_memzero(bytes, N); }
};

// A hash state that may hold identity bytes, wiped on every path.
struct HashState {
    crypto_generichash_state state;
    HashState() = default;
    ~HashState() { sodium_memzero(&state, sizeof state); }
    HashState(const HashState &) = delete;
    HashState &operator=(const HashState &) = delete;
};

// The key of earlier systems, which hashed the whole processor information
// file instead of its identification lines and the capability word.
bool LegacyKeyDerive(unsigned char *pKey);

// The 16-byte digest of every line of the processor information file, whole
// and in file order. False when the file cannot be opened.
bool CpuinfoWholeDigest(unsigned char *pDigest, size_t cbDigest);

// Reads the whole vault file into box. With `report`, a file that cannot be
// opened or is not a regular file of exactly VAULT_FILE_SIZE bytes is
// logged; a short read and a failing close always are.
bool ReadVaultFile(unsigned char (&box)[VAULT_FILE_SIZE], bool report);

} // namespace corv::vault
