// The disk and hardware library: boot media, flash, disks and the board.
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
