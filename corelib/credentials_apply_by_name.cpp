/*
 * Looks up a user by name through corv::Account and switches the process to that account's groups
 * and ids through ApplyCredentials.
 */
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
    corv::Account account;
    // Find takes the reentrant lookup as a callback, plus the call name, key and not-found text. A
    // null result leaves the process ids unchanged.
    const passwd *found = account.Find(
        [szName](passwd *entry, char *buf, size_t size, passwd **result) {
            return getpwnam_r(szName, entry, buf, size, result);
        },
        "getpwnam", szName, "Name not found");
    if (found == nullptr) {
        return 0;
    }
    return ApplyCredentials(found, effectiveOnly);
}

int ApplyCredentialsByName(const std::string &name, bool effectiveOnly)
{
    return ApplyCredentialsByName(name.c_str(), effectiveOnly);
}
