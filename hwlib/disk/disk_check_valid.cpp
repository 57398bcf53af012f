/*
 * Decides whether a disk path is usable. A path without "nvc" is valid (1), and so is an on-board
 * M.2 disk. A disk on an unknown card is not (0). Any other card's "sup_sata" setting is returned,
 * negative when the lookup fails.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/port.h"

#include <cstring>

int CORVDiskCheckValid(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_LOG("device path should not be NULL");
        return -1;
    }
    if (std::strstr(szPath, "nvc") == nullptr) {
        return 1;
    }
    const int card = CORVM2AdapterCardModelGet(szPath);
    if (card == M2_CARD_UNKNOWN) {
        CORV_LOG("%s is on unknown adapter card", szPath);
        return 0;
    }
    if (card == M2_CARD_ON_BOARD) {
        return 1;
    }
    const char *cardName = CORVM2AdapterCardNameGet(card);
    const int supported = CORVExternalAdapterCardConfGet(cardName, "sup_sata");
    if (supported < 0) {
        CORV_LOG("failed to get %s adapter card conf", cardName);
    }
    return supported;
}
