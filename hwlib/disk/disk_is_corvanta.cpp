/*
 * Gives 1 when the disk's vendor matches "Corvanta", 0 when not, and -1 for a null path.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"

int CORVDiskIsCorvanta(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_LOG("Invalide input parameters");
        return -1;
    }
    return CORVDiskVendorMatch(szPath, "Corvanta") ? 1 : 0;
}
