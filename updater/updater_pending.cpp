// The mode whose work is not part of this build yet says so and fails, so
// that the upgrade service never takes it for done.
#include "corv_conventions.h"
#include "updater.h"

int UPDTCheckCompatibility(void)
{
    CORV_LOG("the pre-upgrade check is not available in this build");
    return -1;
}
