// Calls interrupted by a signal are retried, three calls at most. The
// caller's errno survives: the library reports through its results.
#pragma once

#include <cerrno>

namespace corv {

template <typename Call, typename Failed>
auto RetryOnEintr(Call call, Failed failed)
{
    const int savedErrno = errno;
    decltype(call()) result{};
    for (int calls = 0; calls < 3; ++calls) {
        errno = 0;
        result = call();
        if (!failed(result) || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}

} // namespace corv
