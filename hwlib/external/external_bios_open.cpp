/*
 * Opens the BIOS device read-write with close-on-exec; it returns -1 on failure.
 */
#include "hwlib/external.h"

#include <fcntl.h>

int CORVBiosOpen(void)
{
    return open(CORV_BIOS_DEVICE, O_RDWR | O_CLOEXEC);
}
