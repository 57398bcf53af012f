// The simulated processor publishes the capability word a test lays in;
// neither the build machine nor the ARM emulator shows the appliance's own.
#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <cstdlib>
#include <string>

unsigned long CORVPlatformHwcap(void)
try {
    const auto value = corv::sim::ReadValue(std::string(corv::sim::kRoot) + "/platform/hwcap");
    if (!value) {
        errno = ENOENT;
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long word = std::strtoul(value->c_str(), &end, 0);
    if (end == value->c_str() || *end != '\0' || errno != 0) {
        errno = ENOENT;
        return 0;
    }
    return word;
} CORV_SIM_FAIL_ON_EXCEPTION(0)
