// The barrier of public routines under thread cancellation: a thread
// cancelled while blocked in a routine behind it ends as cancelled, and the
// process goes on; any other exception still becomes the routine's failure.
#include "appliance.h"
#include "child_helper.h"
#include "exception_barrier.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <new>

namespace {

// Blocks in read (a cancellation point) on a pipe nobody writes, or throws
// as a failed allocation does.
struct Call {
    int fd;
    bool throwBadAlloc;
};

void Block(const Call &call)
{
    if (call.throwBadAlloc) {
        throw std::bad_alloc();
    }
    char byte;
    (void)!read(call.fd, &byte, 1);
}

int ValueRoutine(const Call &call)
try {
    Block(call);
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

void VoidRoutine(const Call &call)
try {
    Block(call);
} CORV_FAIL_ON_EXCEPTION_VOID

struct Run {
    Call call;
    bool value; // the value form, else the void form
    int result = 1;
    int code = 0;
};

void *RunRoutine(void *arg)
{
    auto *run = static_cast<Run *>(arg);
    if (run->value) {
        run->result = ValueRoutine(run->call);
    } else {
        VoidRoutine(run->call);
    }
    run->code = WLIBCErrCodeGet();
    return nullptr;
}

// In a child of its own (an abort ends only the child): 0 when the thread
// ended as expected, 1 otherwise.
int InThread(bool value, bool cancel)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 2;
    }
    Run run{{pipeFds[0], !cancel}, value};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunRoutine, &run) != 0) {
        return 2;
    }
    if (cancel) {
        pthread_cancel(thread);
    }
    void *how = nullptr;
    pthread_join(thread, &how);
    if (cancel) {
        return how == PTHREAD_CANCELED ? 0 : 1;
    }
    return how == nullptr && run.code == ERR_OUT_OF_MEMORY && (!value || run.result == -1) ? 0 : 1;
}

TEST(ExceptionBarrier, LetsACancelledThreadEndAndTurnsOtherExceptionsIntoFailure)
{
    const struct {
        const char *name;
        bool value;
        bool cancel;
    } cases[] = {
        {"value form, thread cancelled in read", true, true},
        {"void form, thread cancelled in read", false, true},
        {"value form, allocation failed", true, false},
        {"void form, allocation failed", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 128 + SIGABRT where the barrier swallowed the unwind.
        EXPECT_EQ(testutil::RunInChild([&] { return InThread(c.value, c.cancel); }), 0);
    }
}

} // namespace
