/*
 * Regains effective root, then applies the credentials of an executable's owner. If root cannot be
 * regained, it logs and returns 0 without stat'ing the path.
 */
#include "corelib/cred.h"

#include <syslog.h>

int ResetCredentialsByExecutable(const char *szPath, bool followLinks)
{
    if (SetEffectiveCredentials(0, 0) != 1) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return 0;
    }
    return ApplyCredentialsByExecutable(szPath, followLinks);
}

int ResetCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
