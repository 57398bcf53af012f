/*
 * Copies the cluster's serial number into the caller's buffer, or the custom one when custom is
 * nonzero. It returns 0, or -1 when the buffer is empty or null, no serial is found, or the serial
 * does not fit.
 */
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/priority.h"
#include "serial_text.h"

#include <cstdio>

int HAGetSn(int custom, char *szBuffer, unsigned int cbBuffer)
{
    HAPriorityBracket bracket;
    if (cbBuffer == 0 || szBuffer == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // The serial keys the vault: it is handed out whole or not at all.
    char serial[HA_CONF_VALUE_SIZE] = {};
    // The configuration is asked first. The kernel's serial file of the same kind is read only
    // when that fails, and a failure there ends the call.
    if (HAConfGet(custom != 0 ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN, 0, serial, sizeof serial) != 0) {
        HA_ERROR("Failed to get HA serial number from conf.");
        char text[corv::kSerialScratch];
        const char *kernelFile = custom != 0 ? corv::kKernelCustomSerialFile : corv::kKernelSerialFile;
        if (corv::ReadSerialFile(kernelFile, text) != corv::SerialRead::Ok) {
            HA_ERROR("Failed to get serial number");
            return -1;
        }
        std::snprintf(serial, sizeof serial, "%s", text);
    }
    if (!corv::CopyWholeSerial(serial, szBuffer, cbBuffer)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return 0;
}
