// The identity and disk keys of a chip's information file.
#include "ebox_internal.h"

namespace {

// cbMin is the smallest buffer each key accepts: 1 for vendorid, EBOX_ID_SIZE for identifiers and
// EBOX_DEVICE_LIST_SIZE for the device list. A smaller buffer fails before the file is read.
int ReadKey(EBOX_HANDLE *pHandle, const char *szKey, char *szBuf, int cbBuf, int cbMin)
{
    if (pHandle == nullptr || szBuf == nullptr || cbBuf < cbMin) {
        return 0;
    }
    return corv::ebox::ReadInfoKey(pHandle->InfoPath, szKey, szBuf, cbBuf) ? 1 : 0;
}

} // namespace

int CORVEBoxVendorIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "vendorid", szBuf, cbBuf, 1);
}

int CORVEBoxDeviceIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "deviceid", szBuf, cbBuf, EBOX_ID_SIZE);
}

int CORVEBoxDiskPathGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    // The value is a comma-separated list of disks; callers must pass a buffer of a whole
    // EBOX_DEVICE_LIST_SIZE.
    return ReadKey(pHandle, "corv_device_list", szBuf, cbBuf, EBOX_DEVICE_LIST_SIZE);
}

int CORVEBoxSataHostGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "sata_host", szBuf, cbBuf, EBOX_ID_SIZE);
}

int CORVEBoxPortNoGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "port_no", szBuf, cbBuf, EBOX_ID_SIZE);
}

int CORVEBoxHasDeviceList(EBOX_HANDLE *pHandle)
{
    char list[EBOX_DEVICE_LIST_SIZE];
    // Only whether the key is present with a value that fits; the list that is read is discarded.
    return ReadKey(pHandle, "corv_device_list", list, sizeof list, EBOX_DEVICE_LIST_SIZE);
}
