// The time-out rule shared by the named locks and the per-file lock.
#pragma once

namespace corv {

constexpr unsigned kLockRetryMicros = 50000;
constexpr long long kLockTriesForever = -1;

// A positive time-out T allows 20 * T + 1 tries, 50 ms apart; 0 one try;
// -1 tries forever; any other negative value allows none.
constexpr long long LockTries(int timeout)
{
    if (timeout > 0) {
        return 20LL * timeout + 1;
    }
    if (timeout == 0) {
        return 1;
    }
    return timeout == -1 ? kLockTriesForever : 0;
}

} // namespace corv
