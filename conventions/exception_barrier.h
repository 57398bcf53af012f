// No C++ exception leaves a public routine. Callers are C-style code that
// knows return values and the error state only, and on the 32-bit appliance
// an allocation that fails inside a standard string or container
// (std::bad_alloc) would otherwise end the whole process in std::terminate.
// A public routine whose body may throw is written as a function-try-block
// whose handler is one of these macros:
//
//     int WLIBCSomething(const char *szArg)
//     try {
//         ...
//     } CORV_FAIL_ON_EXCEPTION(-1)
//
// The handler records the out-of-memory code at the routine's own file and
// line and returns the routine's failure value (-1, 0, null, ...). By then
// the body's locals are gone: descriptors are closed and temporary files
// removed as on any other failure. Nothing in the libraries throws on
// purpose; what reaches the handler is an allocation that failed (or a
// length the library refused to allocate).
//
// A thread cancelled while blocked in the routine (read, waitpid, fsync, ...)
// is unwound by the C library with an exception of its own
// (abi::__forced_unwind) that must go on: swallowed, it aborts the whole
// process. The handler lets it through; the locals are released on the way
// as on any other unwind.
//
// Never put the handler on a routine that returns in a forked child: the
// child would go on as if it were the caller. A child catches for itself and
// ends with _exit.
#pragma once

#include "corv_conventions.h"

#include <cxxabi.h>

namespace corv {

template <typename T>
T FailedByException(const char *szFile, int line, T failure) noexcept
{
    WLIBCErrSet(ERR_OUT_OF_MEMORY, szFile, line);
    return failure;
}

inline void FailedByException(const char *szFile, int line) noexcept
{
    WLIBCErrSet(ERR_OUT_OF_MEMORY, szFile, line);
}

// Called in a catch-all handler: rethrows the forced unwind of a cancelled
// thread, returns for any other exception. The forced unwind carries no
// object, so the reference its catch binds is null, which the sanitizers
// would report as a fault in every routine with the handler: here only.
__attribute__((no_sanitize("null"))) inline void RethrowForcedUnwind()
{
    try {
        throw;
    } catch (::abi::__forced_unwind &) {
        throw;
    } catch (...) {
    }
}

} // namespace corv

#define CORV_FAIL_ON_EXCEPTION(failure)                                                                  \
    catch (...)                                                                                          \
    {                                                                                                    \
        ::corv::RethrowForcedUnwind();                                                                   \
        return ::corv::FailedByException(CORV_SOURCE_FILE, __LINE__, (failure));                         \
    }
// For a routine without a result: the error state alone tells.
#define CORV_FAIL_ON_EXCEPTION_VOID                                                                      \
    catch (...)                                                                                          \
    {                                                                                                    \
        ::corv::RethrowForcedUnwind();                                                                   \
        ::corv::FailedByException(CORV_SOURCE_FILE, __LINE__);                                           \
    }
