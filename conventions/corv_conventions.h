// Conventions shared by every routine of the maker's libraries: errors are
// recorded with the recording site's own source file and line, and failed
// argument checks are logged in one fixed form before they are recorded.
#pragma once

#include "corelib/error.h"

#include <syslog.h>

#include <type_traits>

// The base name of the source file, as every "%s:%d " prefix shows it.
#if defined(__FILE_NAME__)
#define CORV_SOURCE_FILE __FILE_NAME__
#else
#define CORV_SOURCE_FILE (::corv::BaseName(__FILE__))
#endif

namespace corv {

constexpr const char *BaseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

// "%s" of a possibly null file name, for "[0x%04X %s:%d]" and the like.
inline const char *PrintableFile(const char *szFile)
{
    return szFile != nullptr ? szFile : "(null)";
}

// Logs "<file>:<line> Invaild Argument (<condition>)=[<value>]" (the system's
// own spelling) and records the invalid-argument code at the same line.
inline void ReportInvalidArgument(const char *szFile, int line, const char *szCondition, long long value)
{
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", szFile, line, szCondition, static_cast<int>(value));
    WLIBCErrSet(ERR_INVALID_ARGUMENT, szFile, line);
}

template <typename T>
long long ArgumentValue(const T &value)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return value == nullptr ? 0 : 1;
    } else {
        return static_cast<long long>(value);
    }
}

} // namespace corv

// Records an error code at this source line.
#define CORV_ERR_SET(code) WLIBCErrSet((code), CORV_SOURCE_FILE, __LINE__)

// Argument checks. Each evaluates to true when the argument is acceptable;
// otherwise it logs the condition in the system's form and records 0x0D00.
// The condition text is spelt as the maker's C sources print it.
#define CORV_ARG_CHECK(cond, value)                                                                     \
    ((cond) ? true                                                                                       \
            : (::corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, #cond,                          \
                                             ::corv::ArgumentValue(value)),                              \
               false))
#define CORV_ARG_NOT_NULL(ptr)                                                                          \
    ((ptr) != nullptr ? true                                                                             \
                      : (::corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "((void *)0) != " #ptr, 0), \
                         false))
#define CORV_ARG_POSITIVE(n)                                                                            \
    ((n) > 0 ? true                                                                                      \
             : (::corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "0 < " #n,                     \
                                              static_cast<long long>(n)),                                \
                false))

// The two log prefixes of the system: "<source file>:<line> " and, in the
// flash and boot-lock code, "<function>(<line>): ". Most lines go out at
// LOG_ERR; CORV_LOG_AT takes the priority for those that do not.
#define CORV_LOG_AT(priority, fmt, ...)                                                                 \
    syslog((priority), "%s:%d " fmt, CORV_SOURCE_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define CORV_LOG(fmt, ...) CORV_LOG_AT(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define CORV_LOG_FUNC(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
