/*
 * Gathers the null-terminated variable arguments into an argv of {szPath, arguments..., null} and
 * passes it to WLIBCPopenV.
 */
#include "malloc_ptr.h"
#include "corelib/popen.h"
#include "corv_conventions.h"

#include <cstdarg>

FILE *WLIBCPopen(const char *szPath, const char *szMode, ...)
{
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_NOT_NULL(szMode)) {
        return nullptr;
    }
    va_list args;
    va_start(args, szMode);
    va_list counting;
    // A copy is walked to count the arguments, so that args is still at the start for the second
    // pass.
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    // count + 2 slots hold the path, the count arguments and the closing null, which calloc's
    // zeroing supplies.
    corv::MallocPtr<char *> argv(static_cast<char **>(calloc(count + 2, sizeof(char *))));
    if (!argv) {
        va_end(args);
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    argv.get()[0] = const_cast<char *>(szPath);
    for (size_t i = 1; i <= count; ++i) {
        argv.get()[i] = const_cast<char *>(va_arg(args, const char *));
    }
    va_end(args);
    return WLIBCPopenV(szPath, szMode, argv.get());
}
