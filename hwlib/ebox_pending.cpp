// TEMPORARY until the expansion-unit routines land: answers "no unit".
#include "ebox_pending.h"
int CORVEBoxDiskUnitNameGet(const char *, char *, int) { return -1; }
int CORVEBoxDiskUnitNameGetNoCheck(const char *, char *, int) { return -1; }
int CORVExternalDiskPortEnumEunit(int, char *, int) { return -1; }
int CORVEBoxUnitSupported(void) { return 0; }
