// Key=value files: "key=value" lines, comments starting with '#' or ';' in
// the first column, "[section]" lines. Writers replace files atomically.
// Values go into the caller's buffers (with their sizes); the lists and
// hashes the readers fill are the caller's, taken by address because they
// move as they grow, and freed with WLIBCSzListFree and WLIBCSzHashFree.
#pragma once

#include "corelib/hash.h"
#include "corelib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flag of WLIBCFileGetKeyValue: the last line holding the key decides.
enum { FILE_KEY_LAST = 0x1 };

// Flags of WLIBCFileLineMatch and WLIBCFileEnumDir.
enum {
    FILE_MATCH_PREFIX = 0x2,
    FILE_MATCH_SUFFIX = 0x4,
    FILE_ENUM_DIR = 0x40,
    FILE_ENUM_REG = 0x80,
    FILE_MATCH_CASE_INSENSITIVE = 0x400,
};

// Value length + 1; 0 when the key is absent or has no value; -1 on error.
// A null szValue with cbValue 0 asks for the size.
int WLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);
int WLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szText, int defaultValue);
int WLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);
int WLIBCFileEnumSection(const char *szFile, SzList **pList);
int WLIBCFileIsRegular(const char *szPath);
int WLIBCFileTouch(const char *szPath);
int WLIBCFileCheckFormat(const char *szFormat);
int WLIBCFileLineKeyMatch(char *szLine, const char *szKey);
int WLIBCFileIsSection(const char *szLine, int cbLine);
int WLIBCFileSectionNameGet(const char *szLine, int cbLine, char *szName, int cbName);

int WLIBCFileCheckDir(const char *szPath);
int WLIBCFileEnumDir(const char *szDir, const char *szPattern, SzList **pList, int flags);
int WLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);
int WLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection);
int WLIBCFileGetKeys(const char *szFile, const SzList *keys, SzHash **pHash, const char *szSep);
int WLIBCFileGetPair(const char *szFile, SzHash **pHash);
int WLIBCFileGetSection(const char *szFile, const char *szSection, SzHash **pHash);
int WLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             int cbValue);
int WLIBCFileReadLines(const char *szFile, SzList **pList);
// Both hashes are consumed: every key used is removed from its hash.
int WLIBCFileSetKeys(const char *szFile, SzHash *setHash, SzHash *removeHash, const char *szFormat);
int WLIBCFileSetPair(const char *szFile, const SzHash *hash, const char *szFormat);

#ifdef __cplusplus
}
#endif
