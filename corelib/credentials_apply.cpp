#include "corelib/cred.h"

#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int ApplyCredentials(const struct passwd *pAccount, bool effectiveOnly)
{
    if (pAccount == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: account shall NOT be NULL");
        return 0;
    }
    if (initgroups(pAccount->pw_name, pAccount->pw_gid) != 0) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", pAccount->pw_name,
               static_cast<int>(pAccount->pw_gid), strerror(errno));
        return 0;
    }
    if (effectiveOnly) {
        return SetEffectiveCredentials(pAccount->pw_uid, pAccount->pw_gid);
    }
    // Groups before the user: once the user id is gone, so is the right to
    // change groups.
    const gid_t gid = pAccount->pw_gid;
    const uid_t uid = pAccount->pw_uid;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        return 0;
    }
    return 1;
}
