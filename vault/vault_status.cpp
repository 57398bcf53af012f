#include "vault_internal.h"

#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

int VaultIsSupported(void)
{
    return 1;
}

int VaultExists(void)
{
    struct stat st;
    return stat(VAULT_FILE, &st) == 0 ? 1 : 0;
}

// A missing file is no failure: there is nothing to protect yet.
int VaultFixPermission(void)
{
    errno = 0;
    if (chown(VAULT_FILE, 0, 0) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "unable to chown the Vault");
    }
    errno = 0;
    if (chmod(VAULT_FILE, 0400) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "unable to chmod the Vault");
    }
    return 1;
}
