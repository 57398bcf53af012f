#include "account_lookup.h"
#include "malloc_ptr.h"
#include "corelib/cred.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int ApplyCredentialsByExecutable(const char *szPath, bool followLinks)
{
    if (szPath == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return 0;
    }
    struct stat st;
    if ((followLinks ? stat(szPath, &st) : lstat(szPath, &st)) != 0) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", szPath, strerror(errno));
        return 0;
    }
    corv::Account account;
    // The id as the log line shows it, without an allocation: this runs in
    // forked children.
    char uid[16];
    std::snprintf(uid, sizeof uid, "%d", static_cast<int>(st.st_uid));
    const passwd *found = account.Find(
        [&st](passwd *entry, char *buf, size_t size, passwd **result) {
            return getpwuid_r(st.st_uid, entry, buf, size, result);
        },
        "getpwuid", uid, "UID not found");
    if (found == nullptr) {
        return 0;
    }
    // Programs of group 1 keep a way back to root; all others give it up.
    return ApplyCredentials(found, st.st_gid == 1);
}

int ApplyCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return ApplyCredentialsByExecutable(path.c_str(), followLinks);
}
