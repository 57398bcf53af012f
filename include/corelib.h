// The system support library: what every other library and the updater stand on.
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
