// The one trimming walk behind the two public trim routines.
#pragma once

namespace corv {

// Trims the characters of szSet at both ends of szSrc, then, with
// dropQuotes, one pair of enclosing double quotes; writes the result to
// szDest (null or szSrc: in place). Returns its length, or -1 after
// recording 0x0D00 for a null source or a destination inside the source.
int TrimInto(char *szSrc, char *szDest, const char *szSet, bool dropQuotes, const char *szUnit, int line);

} // namespace corv
