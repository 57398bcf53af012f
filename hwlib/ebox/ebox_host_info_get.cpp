// One SCSI host's expansion-unit record.
#include "corelib/strutil.h"
#include "ebox_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The record keeps as much of an identity as its field holds.
void CopyCut(char *szOut, size_t cbOut, const char *szText)
{
    // strnlen stops at cbOut - 1, so a longer identity is cut and still terminated; cbOut must be
    // at least 1.
    const size_t length = strnlen(szText, cbOut - 1);
    memcpy(szOut, szText, length);
    szOut[length] = '\0';
}

} // namespace

int CORVEBoxHostInfoGet(const char *szName, EBOX_HOST_INFO *pInfo)
{
    if (szName == nullptr || pInfo == nullptr) {
        return 0;
    }
    // The number follows the first "host" in the name, so "host12" gives 12; strtol gives 0 when
    // no digits follow.
    const char *number = strstr(szName, "host");
    if (number == nullptr) {
        return 0;
    }
    pInfo->HostNo = static_cast<int32_t>(strtol(number + 4, nullptr, 10));
    // Defaults to place 1; the merge sets a head's place from the sequence file.
    pInfo->UnitSeq = 1;
    int n = snprintf(pInfo->HostDir, sizeof pInfo->HostDir, "%s%s/", corv::ebox::kScsiHostDir, szName);
    // A directory path that would be truncated fails, rather than naming a different host.
    if (n < 0 || static_cast<size_t>(n) >= sizeof pInfo->HostDir) {
        return 0;
    }
    // The handle is filled first because the device information is read through its operations.
    return CORVEBoxHandleGet(pInfo->HostDir, &pInfo->Handle, pInfo->HostNo) && CORVEBoxHostInfoDeviceInfoGet(pInfo)
               ? 1
               : 0;
}

int CORVEBoxHostInfoDeviceInfoGet(EBOX_HOST_INFO *pInfo)
{
    if (pInfo == nullptr) {
        return 0;
    }
    EBOX_HANDLE *handle = &pInfo->Handle;
    // A chip that got no operations (a chained unit of a model without
    // them) is no unit of its own.
    if (handle->Ops.VendorIdGet == nullptr || handle->Ops.DeviceIdGet == nullptr ||
        handle->Ops.DiskPathGet == nullptr) {
        return 0;
    }
    char text[EBOX_DEVICE_LIST_SIZE];
    if (!handle->Ops.VendorIdGet(handle, text, sizeof text)) {
        return 0;
    }
    CopyCut(pInfo->VendorId, sizeof pInfo->VendorId, text);
    if (!handle->Ops.DeviceIdGet(handle, text, sizeof text)) {
        return 0;
    }
    CopyCut(pInfo->DeviceId, sizeof pInfo->DeviceId, text);
    // Any list from an earlier fill is released before a fresh one is built, so refilling a record
    // keeps one list.
    WLIBCSzListFree(pInfo->DevList);
    pInfo->DevList = WLIBCSzListAlloc(0);
    if (pInfo->DevList == nullptr || !handle->Ops.DiskPathGet(handle, text, sizeof text) ||
        WLIBCStrSep(text, ",", &pInfo->DevList) < 0) {
        return 0;
    }
    char deepSleep[EBOX_ID_SIZE] = "no";
    if (!corv::ebox::ReadInfoKey(handle->InfoPath, "deepsleep_support", deepSleep, sizeof deepSleep)) {
        // The buffer is set back to "no" so that a failed read's contents are never used.
        snprintf(deepSleep, sizeof deepSleep, "no");
    }
    // Only the exact value "yes" enables deep sleep; "Yes" or "yes " do not.
    pInfo->DeepSleep = strcmp(deepSleep, "yes") == 0 ? 1 : 0;
    return 1;
}
