/*
 * Stores the key and value split from one line into a hash, reusing a scratch list: 1 stored, 0 no
 * pair, -1 store failed.
 */
#include "corelib/hash.h"
#include "corelib/strutil.h"
#include "pair_reader.h"

namespace corv {

int SetLinePair(const char *szLine, SzList **pScratch, SzHash **pHash)
{
    WLIBCSzListClear(*pScratch);
    if (WLIBCStrSepPair(szLine, pScratch) != 0) {
        return 0;
    }
    return WLIBCSzHashSetValue(pHash, (*pScratch)->items[0], (*pScratch)->items[1]) < 0 ? -1 : 1;
}

} // namespace corv
