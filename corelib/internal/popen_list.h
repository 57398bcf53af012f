// The process-wide list of open pipe streams and the spin word guarding it.
#pragma once

#include "corelib/popen.h"

namespace corv {

// Newest first. Touch only between PopenListLock and PopenListUnlock.
extern PopenEntry *gPopenList;

void PopenListLock();
void PopenListUnlock();

// From before a pipe stream's child starts until it is waited for, SIGCHLD
// must let it be waited for (see ChildWaitAllowed): the child may end long
// before WLIBCPclose. The first hold changes the caller's setting, the last
// release gives it back. Call with the list taken.
void PopenChildWaitHold();
void PopenChildWaitRelease();

} // namespace corv
