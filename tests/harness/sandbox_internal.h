// Shared between building the sandbox and running inside it.
#pragma once

namespace appliance {

// Where the host's /usr is bound read-only inside the sandbox; /usr/bin and
// /usr/sbin hold links into it.
inline constexpr const char *kHostUsr = "/.host-usr";

// Inside the sandbox, before any test: start the syslog capture and take the
// baseline that Reset() returns to.
void StartInside();

// Puts back the time zone a test changed with SetTimeZone().
void RestoreTimeZone();

} // namespace appliance
