// The process-wide list of open pipe streams and the spin word guarding it.
#pragma once

#include "corelib/popen.h"

namespace corv {

// Newest first. Touch only between PopenListLock and PopenListUnlock.
extern PopenEntry *gPopenList;

void PopenListLock();
void PopenListUnlock();

} // namespace corv
