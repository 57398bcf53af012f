// The system support library: what every other library and the updater stand on.
// Unless its header says otherwise, a routine checks its arguments, records a
// failure in the calling thread's error state (corelib/error.h;
// ERR_OUT_OF_MEMORY when memory ran out) and returns -1, 0 or null. No C++
// exception leaves any routine. Lists, hashes and records a routine hands out
// are the caller's, freed with their free routines; a routine that may grow a
// list or hash takes it by address.
#pragma once

#include "corelib/error.h"
#include "corelib/szlist.h"
#include "corelib/strutil.h"
#include "corelib/hash.h"
#include "corelib/keyvalue.h"
#include "corelib/conf.h"
#include "corelib/lock.h"
#include "corelib/cred.h"
#include "corelib/proc.h"
#include "corelib/popen.h"
#include "corelib/cksum.h"
#include "corelib/fs.h"
#include "corelib/volume.h"
#include "corelib/servicecfg.h"
#include "corelib/serial.h"
