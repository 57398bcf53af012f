/*
 * Tells whether the disk's host driver line reads "mv14xx", using the shared driver check.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "shared/disk_driver.h"

int CORVDiskIsMv1475Driver(const char *szPath)
{
    return corv::disk::HostDriverIs(szPath, "mv14xx\n", CORV_SOURCE_FILE);
}
