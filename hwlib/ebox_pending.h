// TEMPORARY until the expansion-unit routines land.
#pragma once
extern "C" {
int CORVEBoxDiskUnitNameGet(const char *szDevice, char *szName, int cbName);
int CORVEBoxDiskUnitNameGetNoCheck(const char *szDevice, char *szName, int cbName);
// A nonzero checkOpen asks only for names whose device opens; cbOut is the byte size of szOut.
int CORVExternalDiskPortEnumEunit(int checkOpen, char *szOut, int cbOut);
int CORVEBoxUnitSupported(void);
}
