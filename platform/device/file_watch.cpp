#include "corv_platform.h"

// Nothing watches the appliance's files but the services that read them.
void CORVPlatformFileWritten(const char *, const char *) {}
