/*
 * Regains effective root, then switches to the named account. If root cannot be regained, it logs
 * and returns 0 before the name is looked up.
 */
#include "corelib/cred.h"

#include <syslog.h>

int ResetCredentialsByName(const char *szName, bool effectiveOnly)
{
    if (SetEffectiveCredentials(0, 0) != 1) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByName!");
        return 0;
    }
    return ApplyCredentialsByName(szName, effectiveOnly);
}

int ResetCredentialsByName(const std::string &name, bool effectiveOnly)
{
    return ResetCredentialsByName(name.c_str(), effectiveOnly);
}
