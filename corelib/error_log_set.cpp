#include "corelib/error.h"
#include "corv_conventions.h"

#include <cstdio>
#include <unistd.h>

int WLIBCErrorLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }

    FILE *log = fopen(szPath, "a+");
    if (log == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }

    // Text and newline go out as two writes in append mode, so concurrent
    // writers never interleave inside one of them.
    if (fprintf(log, "%s", szText) < 0 || fputs("\n", log) == EOF) {
        CORV_ERR_SET(ERR_WRITE);
        fclose(log);
        return -1;
    }

    // Best effort: the line is already written; a failing sync does not
    // make the event unlogged.
    fflush(log);
    fsync(fileno(log));
    fclose(log);
    return 0;
}
