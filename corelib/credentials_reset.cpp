/*
 * Regains effective root first, so a process that dropped only its effective ids can still switch
 * accounts.
 */
#include "corelib/cred.h"

#include <syslog.h>

int ResetCredentials(const struct passwd *pAccount, bool effectiveOnly)
{
    if (SetEffectiveCredentials(0, 0) != 1) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentials!");
        return 0;
    }
    return ApplyCredentials(pAccount, effectiveOnly);
}
