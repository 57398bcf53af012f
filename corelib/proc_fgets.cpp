/*
 * Reads a line with fgets through RetryOnEintr, which treats a null result as a failed call; a
 * null buffer, a null stream or a non-positive size returns null.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "eintr_retry.h"

char *WLIBCProcFgets(char *szBuffer, int cbBuffer, FILE *stream)
{
    if (!CORV_ARG_NOT_NULL(szBuffer) || !CORV_ARG_POSITIVE(cbBuffer) || !CORV_ARG_NOT_NULL(stream)) {
        return nullptr;
    }
    return corv::RetryOnEintr([&] { return fgets(szBuffer, cbBuffer, stream); },
                              [](char *line) { return line == nullptr; });
}
