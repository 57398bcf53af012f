// The privilege bracket: raise the effective ids to root for what needs it,
// then put them back. Every change is logged to the authentication facility.
#include "hwlib/smartctl.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

enum class Id { kUser, kGroup };

// Changes only the effective id. False after logging a failure.
bool SetEffective(Id which, unsigned int id, const char *szFile, int line, const char *szBracket)
{
    const char *name = which == Id::kUser ? "resuid" : "resgid";
    const int result = which == Id::kUser ? setresuid(static_cast<uid_t>(-1), id, static_cast<uid_t>(-1))
                                          : setresgid(static_cast<gid_t>(-1), id, static_cast<gid_t>(-1));
    if (result != 0) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", szFile, line, name, -1,
               static_cast<int>(id), -1, strerror(errno));
        errno = EPERM;
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s", szFile, line, szBracket);
        return false;
    }
    if (id == 0) {
        syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", szFile, line, name, -1, 0, -1);
    }
    return true;
}

} // namespace

void CORVCriticalSectionEnter(const char *szFile, int line, uid_t *pSavedUid, gid_t *pSavedGid)
{
    *pSavedUid = geteuid();
    *pSavedGid = getegid();
    constexpr const char *kBracket = "ENTERCriticalSection";
    // The group first: once the user is no longer root it could not change.
    if (*pSavedGid != 0 && !SetEffective(Id::kGroup, 0, szFile, line, kBracket)) {
        return;
    }
    if (*pSavedUid != 0 && !SetEffective(Id::kUser, 0, szFile, line, kBracket)) {
        return;
    }
    errno = 0;
}

void CORVCriticalSectionLeave(const char *szFile, int line, uid_t savedUid, gid_t savedGid)
{
    constexpr const char *kBracket = "LEAVECriticalSection";
    const bool userDiffers = geteuid() != savedUid;
    const bool groupDiffers = getegid() != savedGid;
    // Root again first, so that the group can be restored.
    if (userDiffers && !SetEffective(Id::kUser, 0, szFile, line, kBracket)) {
        return;
    }
    if (groupDiffers && !SetEffective(Id::kGroup, savedGid, szFile, line, kBracket)) {
        return;
    }
    if (userDiffers && !SetEffective(Id::kUser, savedUid, szFile, line, kBracket)) {
        return;
    }
    errno = 0;
}
