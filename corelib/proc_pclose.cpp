/*
 * Closes a stream started by the popen functions. Its entry is unlinked from the shared list under
 * the list lock, and then its child is waited for outside the lock; the raw wait status is
 * returned.
 */
#include "child_wait.h"
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "popen_list.h"

#include <cstdlib>

int WLIBCPclose(FILE *stream)
{
    if (!CORV_ARG_NOT_NULL(stream)) {
        return -1;
    }

    pid_t pid = -1;
    corv::PopenListLock();
    // Walking by link pointer lets the matching entry be unlinked without tracking a previous
    // node.
    for (PopenEntry **link = &corv::gPopenList; *link != nullptr; link = &(*link)->next) {
        PopenEntry *entry = *link;
        if (entry->stream == stream) {
            fclose(entry->stream);
            pid = entry->pid;
            *link = entry->next;
            free(entry);
            break;
        }
    }
    corv::PopenListUnlock();
    if (pid < 0) {
        CORV_ERR_SET(ERR_CLOSE_OR_WAIT);
        return -1;
    }

    int status = 0;
    const pid_t waited = corv::WaitChild(pid, &status);
    // errno is saved before the lock calls, which could overwrite it.
    const int waitError = errno;
    corv::PopenListLock();
    corv::PopenChildWaitRelease();
    corv::PopenListUnlock();
    if (waited < 0) {
        if (waitError == ECHILD) {
            return 0;
        }
        CORV_ERR_SET(ERR_CLOSE_OR_WAIT);
        return -1;
    }
    return status;
}
