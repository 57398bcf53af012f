/*
 * Returns 1 only when the vault file decrypts and authenticates with the key derived from this
 * hardware now.
 */
#include "vault_internal.h"

#include <syslog.h>

int VaultIsCurrentKey(void)
{
    corv::vault::Secret<VAULT_KEY_SIZE> key;
    if (VaultKeyDerive(key.bytes) != 1) {
        syslog(LOG_ERR, "fail to get key");
        return 0;
    }
    corv::vault::Secret<VAULT_NONCE_SIZE> nonce;
    if (VaultNonceDerive(nonce.bytes, VAULT_NONCE_SIZE) != 1) {
        syslog(LOG_ERR, "fail to get nonce");
        return 0;
    }
    unsigned char box[VAULT_FILE_SIZE];
    // report is false, so a missing or odd file just returns 0 quietly.
    if (!corv::vault::ReadVaultFile(box, false)) {
        return 0;
    }
    // Discards the plaintext into a wiped scratch block, since only success matters.
    corv::vault::Secret<VAULT_BLOCK_SIZE> scratch;
    return crypto_secretbox_open_easy(scratch.bytes, box, sizeof box, nonce.bytes, key.bytes) == 0 ? 1 : 0;
}
