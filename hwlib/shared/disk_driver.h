// Whether a disk's SCSI host runs a given driver.
#pragma once

namespace corv::disk {

// 1 when the first line of a "proc_name" of the disk's SCSI host, over its
// own length, equals the start of szDriver; 0 when none does; -1 on a null
// path or a failed glob. Log lines carry szUnit.
int HostDriverIs(const char *szPath, const char *szDriver, const char *szUnit);

} // namespace corv::disk
