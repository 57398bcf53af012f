#include "account_lookup.h"
#include "malloc_ptr.h"
#include "corelib/cred.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>

int ApplyCredentialsByName(const char *szName, bool effectiveOnly)
{
    if (szName == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: name shall NOT be NULL");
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
    const int rc = getpwnam_r(szName, &entry, buffer.get(), static_cast<size_t>(cbBuffer), &found);
    if (found == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", szName, rc != 0 ? strerror(rc) : "Name not found");
        return 0;
    }
    return ApplyCredentials(found, effectiveOnly);
}

int ApplyCredentialsByName(const std::string &name, bool effectiveOnly)
{
    return ApplyCredentialsByName(name.c_str(), effectiveOnly);
}
