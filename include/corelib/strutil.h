// String, trimming and Unicode case helpers. They work in the caller's
// buffers; tokens are pushed onto the caller's list (taken by address: it
// moves as it grows). The UTF-16 buffer that WLIBCUnicodeUtf16StrUpper may
// reallocate stays the caller's; the collator belongs to the process.
#pragma once

#include "corelib/szlist.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The next non-empty token of *pszCursor (cut in place; the cursor moves past
// it), or null at the end.
char *WLIBCStrTokNext(char **pszCursor, const char *szDelim);
// Push the tokens of szString onto *pList: Tok skips empty tokens, Sep keeps
// them. Return the number pushed, or -1.
int WLIBCStrTok(const char *szString, const char *szDelim, SzList **pList);
int WLIBCStrSep(const char *szString, const char *szDelim, SzList **pList);
// Pushes the trimmed key and value of "key=value". 0, or -1.
int WLIBCStrSepPair(const char *szString, SzList **pList);

// Trim white space (space, tab, LF, CR) and then one pair of enclosing double
// quotes. szDest null or equal to szSrc trims in place; otherwise szDest must
// have room for strlen(szSrc) + 1 bytes: it is not checked. Returns the
// result's length, or -1.
int WLIBCStrTrimSpace(char *szSrc, char *szDest);
// The same with the characters of szSet (null: " \t\n\r") and no quote rule.
// The same contract on szDest.
int WLIBCStrTrim(char *szSrc, char *szDest, const char *szSet);

// ASCII lower-casing into szDest (cbDest bytes) or, with a null szDest, in place.
char *WLIBCStrCaseLower(char *szSrc, char *szDest, int cbDest);
// Replaces the first szSearch of szText. cb is the size of szDest, or of
// szText's buffer when szDest is null. 1 replaced, 0 not found, -1 error.
int WLIBCStrReplace(char *szText, const char *szSearch, const char *szReplace, char *szDest, int cb);

// The process's root-locale collator (opaque UCollator*), or null.
void *WLIBCUnicodeOpenCollator(void);
// Upper-cases a NUL-terminated UTF-16 text into the heap buffer *pDest of
// cchDest units; the buffer is reallocated (and *pDest replaced) when the
// result does not fit. Returns the result's length in units, or -1.
int WLIBCUnicodeUtf16StrUpper(const uint16_t *src, uint16_t **pDest, int cchDest);
// Upper-cases UTF-8 into szDest when the result is shorter than cbDest (else
// szDest gets the empty string). Returns the upper-cased UTF-8 length, so
// cbDest 0 asks for the length; -1 on error.
int WLIBCUnicodeUtf8StrUpper(const char *szSrc, char *szDest, int cbDest);
// -1, 0 or 1 by root-locale collation of both strings upper-cased; -2 on failure.
int WLIBCUnicodeUtf8StrCaseCmp(const char *sz1, const char *sz2);

#ifdef __cplusplus
}
#endif
