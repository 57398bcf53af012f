// The ports disks sit behind.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The disks behind expansion units: their names without "/dev/", each
// followed by a blank. With checkOpen set, only names whose device opens.
// 0 when at least one name was written; -1 (0x0D00 null output, 0xBE00 the
// names do not fit).
int CORVExternalDiskPortEnumEunit(int checkOpen, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif
