#include "shared_dir.h"
#include "vault_internal.h"

#include <cerrno>
#include <fcntl.h>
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

// A missing file is no failure: there is nothing to protect yet. Owner and
// mode are changed on the opened file, never through a link at the path,
// and only when it is a regular file (a FIFO there cannot hang the caller).
int VaultFixPermission(void)
{
    errno = 0;
    struct stat st{};
    const corv::UniqueFd fd = corv::OpenNoFollow(VAULT_FILE, O_RDONLY);
    if (!fd.valid() && errno == ENOENT) {
        return 1;
    }
    const bool regular = fd.valid() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || fchown(fd.get(), 0, 0) != 0) {
        syslog(LOG_ERR, "unable to chown the Vault");
    }
    if (!regular || fchmod(fd.get(), 0400) != 0) {
        syslog(LOG_ERR, "unable to chmod the Vault");
    }
    return 1;
}
