// Modes whose work is not part of this build yet: each says so and fails, so
// that the upgrade service never takes them for done.
#include "corv_conventions.h"
#include "updater.h"

int UPDTCheckCompatibility(void)
{
    CORV_LOG("the pre-upgrade check is not available in this build");
    return -1;
}

int HookRunAll(int)
{
    CORV_LOG("the upgrade hooks are not available in this build");
    return -1;
}
