#include "account_lookup.h"
#include "malloc_ptr.h"
#include "corelib/cred.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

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
    const long cbBuffer = corv::AccountBufferSize();
    corv::MallocPtr<char> buffer(static_cast<char *>(malloc(static_cast<size_t>(cbBuffer))));
    if (!buffer) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", cbBuffer, strerror(errno));
        return 0;
    }
    passwd entry{};
    passwd *found = nullptr;
    const int rc = getpwuid_r(st.st_uid, &entry, buffer.get(), static_cast<size_t>(cbBuffer), &found);
    if (found == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
               rc != 0 ? strerror(rc) : "UID not found");
        return 0;
    }
    // Programs of group 1 keep a way back to root; all others give it up.
    return ApplyCredentials(found, st.st_gid == 1);
}

int ApplyCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return ApplyCredentialsByExecutable(path.c_str(), followLinks);
}
