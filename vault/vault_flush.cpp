#include "atomic_rewrite.h"
#include "corelib/error.h"
#include "vault_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

// The new file is written beside the old one and renamed over it: a crash or
// a power cut while the vault is rewritten leaves the old secrets or the new
// ones, never a cut file.
int VaultFlush(const void *pBlock, int cbBlock)
{
    if (pBlock == nullptr || cbBlock != VAULT_BLOCK_SIZE) {
        return 0;
    }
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
    if (crypto_secretbox_easy(box, static_cast<const unsigned char *>(pBlock), VAULT_BLOCK_SIZE, nonce.bytes,
                              key.bytes) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return 0;
    }
    corv::AtomicRewrite rewrite;
    if (rewrite.Open(VAULT_FILE) != 0 || fchmod(fileno(rewrite.Stream()), 0400) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", std::strerror(errno));
        return 0;
    }
    if (std::fwrite(box, 1, sizeof box, rewrite.Stream()) != sizeof box || std::fflush(rewrite.Stream()) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (write), %s", std::strerror(errno));
        return 0;
    }
    const int committed = rewrite.Commit(0, 0, 0400);
    if (committed == ERR_RENAME) {
        syslog(LOG_CRIT, "unable to flush the Vault (rename), %s", std::strerror(errno));
        return 0;
    }
    if (committed != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", std::strerror(errno));
        return 0;
    }
    return 1;
}
