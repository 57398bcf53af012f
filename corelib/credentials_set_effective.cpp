#include "corelib/cred.h"

#include <unistd.h>

int SetEffectiveCredentials(uid_t uid, gid_t gid)
{
    // Group first: changing it may need the effective user id we still have.
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return 0;
    }
    if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
        return 0;
    }
    return 1;
}
