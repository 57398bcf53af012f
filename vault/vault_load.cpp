/*
 * VaultLoad and VaultLoadLegacy share Load and differ only in which key decrypts the file. Each
 * returns 1 with the plaintext in the caller's buffer, or 0.
 */
#include "vault_internal.h"

#include <syslog.h>

namespace {

int Load(void *pBlock, int cbBlock, bool legacy)
{
    if (pBlock == nullptr || cbBlock != VAULT_BLOCK_SIZE) {
        return 0;
    }
    // Whatever the caller's buffer held, a failed load leaves it empty.
    sodium_memzero(pBlock, VAULT_BLOCK_SIZE);
    corv::vault::Secret<VAULT_KEY_SIZE> key;
    if (legacy ? !corv::vault::LegacyKeyDerive(key.bytes) : VaultKeyDerive(key.bytes) != 1) {
        syslog(LOG_ERR, legacy ? "fail to get legacy key" : "fail to get key");
        return 0;
    }
    corv::vault::Secret<VAULT_NONCE_SIZE> nonce;
    if (VaultNonceDerive(nonce.bytes, VAULT_NONCE_SIZE) != 1) {
        syslog(LOG_ERR, "fail to get nonce");
        return 0;
    }
    unsigned char box[VAULT_FILE_SIZE];
    // report is true here, so open, type and size problems are logged.
    if (!corv::vault::ReadVaultFile(box, true)) {
        return 0;
    }
    if (crypto_secretbox_open_easy(static_cast<unsigned char *>(pBlock), box, sizeof box, nonce.bytes, key.bytes) !=
        0) {
        // Wiped again, so nothing written into the buffer during the failed decryption remains.
        sodium_memzero(pBlock, VAULT_BLOCK_SIZE);
        syslog(LOG_ERR, "fail to decrypt vault");
        return 0;
    }
    return 1;
}

} // namespace

int VaultLoad(void *pBlock, int cbBlock)
{
    return Load(pBlock, cbBlock, false);
}

int VaultLoadLegacy(void *pBlock, int cbBlock)
{
    return Load(pBlock, cbBlock, true);
}
