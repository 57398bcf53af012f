// Shared between building the sandbox and running inside it.
#pragma once

#include "sandbox_process.h"

#include <string>
#include <vector>

namespace appliance {

// Where the host's /usr is bound read-only inside the sandbox; /usr/bin and
// /usr/sbin hold links into it.
inline constexpr const char *kHostUsr = "/.host-usr";

// Inside the sandbox, before any test: start the syslog capture (unless
// told not to) and take the baseline that Reset() returns to.
void StartInside(bool captureSyslog);

// The kernel-side state of appliance_system.h. The baselines are taken once
// every process the sandbox starts with exists; Reset() ends strays and
// closes the lines before the mounts go, so that nothing still uses them.
void TakeProcessBaseline();
void EndStrayProcesses();
void CloseSerialLines();
void TakeNetworkBaseline();
void ResetNetwork();

// Puts back the time zone a test changed with SetTimeZone().
void RestoreTimeZone();

// True when the entry at path is what it was when the sandbox started.
bool AsAtStart(const std::string &path);

} // namespace appliance
