/*
 * Matches a disk's M.2 adapter card name against an extended regular expression. An empty pattern
 * matches every disk, and a disk on no known card matches no other pattern.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/disk_action.h"

#include <regex.h>

int CORVDiskAdapterCardMatch(const char *szDevice, const char *szPattern)
{
    if (szDevice == nullptr || szPattern == nullptr) {
        CORV_LOG("Invalid arguments");
        return 0;
    }
    if (szPattern[0] == '\0') {
        return 1;
    }
    // Unknown covers every disk that is not on an M.2 card.
    const int card = CORVM2AdapterCardModelGet(szDevice);
    if (card == M2_CARD_UNKNOWN) {
        return 0;
    }
    return CORVRegexMatch(CORVM2AdapterCardNameGet(card), szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}
