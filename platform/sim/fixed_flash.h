// The fixed-layout board's partitions as the simulated driver keeps them.
#pragma once

#include <string_view>

namespace corv::sim {

// Lays partition `number` of the fixed-layout flash ("/dev/mtd<number>")
// anew, holding `bytes`, whose length is also its size: as on the board, a
// write past the end fails with ENOSPC (the bound is the size rounded up to
// whole pages). The bytes live in a file system of that size under
// "/sim/mtd/"; "/dev/mtd<number>" leads to them. The published geometry
// ("/sys/class/mtd/...") is the caller's. False when it cannot be laid.
bool LayFixedPartition(int number, std::string_view bytes);

} // namespace corv::sim
