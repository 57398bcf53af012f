/*
 * Reads the encrypted vault file and derives the key and nonce pair, using either the current or
 * the legacy key routine. ReadVaultFile opens the path without following links. It checks the type
 * and exact size with fstat on the opened descriptor, then reads the whole file.
 */
#include "shared_dir.h"
#include "vault_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace corv::vault {

// A link at the vault's path is refused rather than followed, and a FIFO or
// a device there cannot hang the caller: only a regular file is read.
bool ReadVaultFile(unsigned char (&box)[VAULT_FILE_SIZE], bool report)
{
    // release() takes the descriptor out of its owner, so every path below must close it itself.
    const int fd = corv::OpenNoFollow(VAULT_FILE, O_RDONLY).release();
    if (fd < 0) {
        if (report) {
            syslog(LOG_CRIT, "unable to load the Vault (open), %s", std::strerror(errno));
        }
        return false;
    }
    struct stat st;
    // Uses fstat on the descriptor rather than stat on the path, so the checks apply to the very
    // file that was opened.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    bool read = false;
    if (!S_ISREG(st.st_mode)) {
        if (report) {
            syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
        }
    } else if (st.st_size != VAULT_FILE_SIZE) {
        if (report) {
            syslog(LOG_CRIT, "invalid Vault: st_size");
        }
    } else {
        // Zeroes box first, so a short read leaves zeros in the tail rather than stack contents.
        std::memset(box, 0, sizeof box);
        size_t got = 0;
        // A single read may return fewer bytes than asked. EINTR is retried, while end of file or
        // an error stops the loop.
        while (got < sizeof box) {
            const ssize_t n = ::read(fd, box + got, sizeof box - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        // Succeeds only when exactly VAULT_FILE_SIZE bytes arrived, for example not when the file
        // shrank after fstat.
        read = got == sizeof box;
        if (!read) {
            syslog(LOG_ERR, "unable to read the Vault");
        }
    }
    // A failing close is logged but does not change the result.
    if (close(fd) != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", std::strerror(errno));
    }
    return read;
}

} // namespace corv::vault

// LegacyKeyDerive reports success as true, while VaultKeyDerive reports it as 1. The nonce is the
// same for either key.
bool corv::vault::DeriveKeyAndNonce(Secret<VAULT_KEY_SIZE> &key, Secret<VAULT_NONCE_SIZE> &nonce, bool legacy)
{
    if (legacy ? !LegacyKeyDerive(key.bytes) : VaultKeyDerive(key.bytes) != 1) {
        syslog(LOG_ERR, legacy ? "fail to get legacy key" : "fail to get key");
        return false;
    }
    if (VaultNonceDerive(nonce.bytes, VAULT_NONCE_SIZE) != 1) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    return true;
}
