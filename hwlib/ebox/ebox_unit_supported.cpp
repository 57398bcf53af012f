#include "corv_platform.h"
#include "ebox_internal.h"
#include "hwlib/external.h"
#include "unique_fd.h"

namespace {
// Set once the driver said yes; a board does not lose its ports.
int gUnitSupported = 0;
} // namespace

int CORVEBoxUnitSupported(void)
{
    if (gUnitSupported) {
        return gUnitSupported;
    }
    corv::UniqueFd bios(CORVBiosOpen());
    if (!bios.valid()) {
        return gUnitSupported;
    }
    uint32_t support = 0;
    // 0 and 3 stand for a board without expansion-unit ports.
    if (CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EUNIT_SUPPORT, &support) >= 0 && support != 0 &&
        support != 3) {
        gUnitSupported = 1;
    }
    return gUnitSupported;
}
