#include "corelib/error.h"

namespace {

struct ErrorState {
    int code;
    const char *file;
    int line;
};

// Zero-filled at thread start; the main thread's exists before main runs.
thread_local ErrorState tlsErrorState{};

} // namespace

void WLIBCErrSet(int code, const char *szFile, int line)
{
    tlsErrorState = ErrorState{code, szFile, line};
}

int WLIBCErrCodeGet(void)
{
    return tlsErrorState.code;
}

const char *WLIBCErrFileGet(void)
{
    return tlsErrorState.file;
}

int WLIBCErrLineGet(void)
{
    return tlsErrorState.line;
}
