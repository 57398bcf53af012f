// The cluster library's logging: every line goes to syslog and begins
// "[HA-<level>] <unit>:<line>: ", the level word matching the priority:
// "ERROR" LOG_ERR, "WARN" LOG_WARNING, "NOTICE" LOG_NOTICE, "INFO" LOG_INFO,
// "DEBUG" LOG_DEBUG. Texts are formatted into the caller's buffers.
#pragma once

#include <syslog.h>

// Opens the log (no identity, LOG_PID | LOG_CONS, LOG_USER) and logs one
// message at the priority given.
void HALog(int priority, const char *szFormat, ...) __attribute__((format(printf, 2, 3)));

// vsnprintf into cbBuffer bytes: the characters written, or -1 when the text
// was cut (the buffer then holds the cut text) or formatting failed.
int HASnprintf(char *szBuffer, unsigned int cbBuffer, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));
