// Directory checksum verification: "checksum.corv" lists, for each file of a
// directory, the checksum tool's output and a 4-byte sample at an offset.
// Nothing is handed to the caller but answers and the values it asks for.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The name CksumRefCompare reads a reference line from (root's own file that
// no one else may write). The directory checks themselves keep each
// reference line in an unnamed scratch file of the call's own.
#define CKSUM_SCRATCH_FILE "/tmp/cksum.tmp"

// These routines return their error codes; they never record them in the
// error state.

// 0 when the directory matches its "checksum.corv" (the trailer optional);
// 0x3100 for a null or empty path.
int CksumCheckDir(const char *szDir);
// As above; with bStrict the trailer of sums must be there and match.
int CksumCheckDirEx(const char *szDir, int bStrict);
// Samples 4 bytes of a file. *pOffset is a negative value (a random offset
// is chosen) or an offset field of a data line (offset + size); on success
// it becomes the offset used, and *pSample and *pSize are set.
int CksumFileSample(const char *szPath, int *pOffset, int *pSample, int *pSize);
// 0 when the scratch file's first line starts with these crc and size fields.
int CksumRefCompare(const char *szCrc, const char *szSize);

#ifdef __cplusplus
}
#endif
