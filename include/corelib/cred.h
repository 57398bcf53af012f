// Switching the process to another account's user and group ids. Meant for
// a freshly forked child or a single-threaded process. Every routine
// answers 1 when switched, 0 when not (logged to syslog, nothing recorded).
#pragma once

#include <pwd.h>
#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// Only the effective ids: the real and saved ids stay, so the process can
// switch back. Otherwise all three change for good.
int ApplyCredentials(const struct passwd *pAccount, bool effectiveOnly);
int ApplyCredentialsByName(const char *szName, bool effectiveOnly);
// Switches to the executable's owner; only the effective ids when the
// file's group is 1. lstat instead of stat when followLinks is false.
int ApplyCredentialsByExecutable(const char *szPath, bool followLinks);

// The same, after first becoming root again (possible only while the real
// or saved ids are still root's).
int ResetCredentials(const struct passwd *pAccount, bool effectiveOnly);
int ResetCredentialsByName(const char *szName, bool effectiveOnly);
int ResetCredentialsByExecutable(const char *szPath, bool followLinks);

// 1 when the effective user and group ids are the ones asked for.
int SetEffectiveCredentials(uid_t uid, gid_t gid);

#ifdef __cplusplus
}

int ApplyCredentialsByName(const std::string &name, bool effectiveOnly);
int ApplyCredentialsByExecutable(const std::string &path, bool followLinks);
int ResetCredentialsByName(const std::string &name, bool effectiveOnly);
int ResetCredentialsByExecutable(const std::string &path, bool followLinks);
#endif
