#include "corelib/conf.h"
#include "corv_conventions.h"
#include "conf_cache.h"

// No in-process cache: the flag files are looked at on every call.
int WLIBCConfSystemdrRunning(void)
{
    return corv::conf::FlagFileAnswer("/tmp/.systemdr.running", "/tmp/.systemdr.not.running", "/etc/corvinfo.conf",
                                      "runsystemdr", CORV_SOURCE_FILE);
}
