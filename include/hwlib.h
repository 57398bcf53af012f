// The disk and hardware library: boot media, flash, disks and the board.
// As in the system support library, a routine records its failure in the error
// state unless its header says otherwise (ERR_OUT_OF_MEMORY when memory ran
// out), and no C++ exception leaves a routine. Records, lists and handles it
// hands out (DISK_INFO, DISK_LIST, EBOX_HOST_INFO, EBOX_HANDLE, string lists)
// are the caller's, freed with their free routines; buffers are the caller's,
// passed with their sizes.
#pragma once

#include "corelib.h"
#include "hwlib/boot.h"
#include "hwlib/disk.h"
#include "hwlib/disk_action.h"
#include "hwlib/disk_enum.h"
#include "hwlib/drive_bundle.h"
#include "hwlib/ebox.h"
#include "hwlib/ebox_chip.h"
#include "hwlib/external.h"
#include "hwlib/mtd.h"
#include "hwlib/port.h"
#include "hwlib/smartctl.h"
#include "hwlib/system.h"
