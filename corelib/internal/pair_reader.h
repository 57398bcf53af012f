// Reading "key=value" lines into a hash, as the pair and section readers do.
#pragma once

#include "corelib/hash.h"
#include "corelib/szlist.h"

namespace corv {

// Splits szLine at its first '=' into the scratch list (emptied first) and
// sets the trimmed pair in *pHash. 1 set, 0 no pair on the line, -1 the set
// failed.
int SetLinePair(const char *szLine, SzList **pScratch, SzHash **pHash);

} // namespace corv
