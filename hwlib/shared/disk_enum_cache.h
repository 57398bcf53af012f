// The enumeration cache: fixed 312-byte records, no header.
#pragma once

#include "hwlib/disk_enum.h"

#include <cstddef>

namespace corv::disk {

// The cache is a bare run of DISK_ENUM_RECORD images at this path, so record n starts at byte 312
// × n.
inline constexpr const char *kEnumCache = "/tmp/enumlist_det";

static_assert(sizeof(DISK_ENUM_RECORD) == 312, "the cache file's record");
// The records are read and written as raw struct bytes, so these checks stop the build if a field
// moves. For example, szModel must stay at byte 164 and size at byte 296.
static_assert(offsetof(DISK_ENUM_RECORD, szName) == 20 && offsetof(DISK_ENUM_RECORD, szPath) == 36 &&
                  offsetof(DISK_ENUM_RECORD, szModel) == 164 && offsetof(DISK_ENUM_RECORD, size) == 296 &&
                  offsetof(DISK_ENUM_RECORD, temperature) == 304 &&
                  offsetof(DISK_ENUM_RECORD, logicalBlockSize) == 308,
              "the cache file's layout");

} // namespace corv::disk
