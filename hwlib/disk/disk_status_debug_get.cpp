// The disk status debug overrides: "/tmp/.disk_status_debug", one section per
// disk named by its serial number.
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "hwlib/smartctl.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kDebugFile = "/tmp/.disk_status_debug";
constexpr int kValueBytes = 128;

} // namespace

int CORVDiskStatusDebugGet(const char *szDevice, const char *szKey, char *szValue)
{
    if (szDevice == nullptr || szKey == nullptr || szValue == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (!WLIBCConfSupportDiskStatusDebug()) {
        return 0;
    }
    corv::SzHashPtr section(WLIBCSzHashAlloc(512));
    if (!section) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char firm[32];
    char serial[32];
    if (SmartFirmAndSerialRead(szDevice, firm, sizeof firm, serial, sizeof serial) != 0) {
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    const int count = corv::Lend(section, [&](SzHash **hash) { return WLIBCFileGetSection(kDebugFile, serial, hash); });
    if (count <= 0) {
        return count;
    }
    const char *value = WLIBCSzHashGetValue(section.get(), szKey);
    if (value == nullptr) {
        return 0;
    }
    snprintf(szValue, kValueBytes, "%s", value);
    return 1;
}

int CORVDiskStatusDebugTempGet(const char *szDevice, int *pTemp)
{
    if (szDevice == nullptr || pTemp == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    char value[kValueBytes];
    const int found = CORVDiskStatusDebugGet(szDevice, "temp", value);
    if (found != 1) {
        return found;
    }
    errno = 0;
    const long long number = strtoll(value, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return 0;
    }
    *pTemp = static_cast<int>(number);
    return 1;
}
