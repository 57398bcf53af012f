/*
 * Frees a handle chain by following Next from the given handle; null frees nothing.
 */
#include "ebox_internal.h"

#include <cstdlib>

void CORVEBoxHandleFree(EBOX_HANDLE *pHandle)
{
    while (pHandle != nullptr) {
        EBOX_HANDLE *next = pHandle->Next;
        free(pHandle);
        pHandle = next;
    }
}
