/*
 * Releases a list's single block, strings included; null is accepted as free allows.
 */
#include "corelib/szlist.h"

#include <cstdlib>

void WLIBCSzListFree(SzList *list)
{
    std::free(list);
}
