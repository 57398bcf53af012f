#include "popen_list.h"

#include "child_wait.h"
#include "corv_conventions.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace corv {

PopenEntry *gPopenList = nullptr;

namespace {

std::atomic<int> gPopenSpin{0};

constexpr int kSpinTries = 0x10000;

int gChildWaitHolds = 0;
std::optional<ChildWaitAllowed> gChildWaitAllowed;

// A child forked while another thread held the word must still be able to
// open pipe streams of its own.
void ReleaseInChild()
{
    gPopenSpin.store(0, std::memory_order_seq_cst);
}

// Lives beside the list so that every program using pipe streams links it.
[[maybe_unused]] const bool gForkHandlerRegistered = [] {
    if (int rc = pthread_atfork(nullptr, nullptr, ReleaseInChild); rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", CORV_SOURCE_FILE, __LINE__);
        return false;
    }
    return true;
}();

} // namespace

void PopenListLock()
{
    for (;;) {
        for (int i = 0; i < kSpinTries; ++i) {
            if (gPopenSpin.exchange(1) == 0) {
                return;
            }
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
        sched_yield();
    }
}

void PopenListUnlock()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    gPopenSpin.store(0);
}

void PopenChildWaitHold()
{
    if (gChildWaitHolds++ == 0) {
        gChildWaitAllowed.emplace();
    }
}

void PopenChildWaitRelease()
{
    if (gChildWaitHolds > 0 && --gChildWaitHolds == 0) {
        gChildWaitAllowed.reset();
    }
}

} // namespace corv
