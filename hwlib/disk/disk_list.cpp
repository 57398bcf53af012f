/*
 * Keeps a singly linked DISK_LIST whose nodes own their DISK_INFO records. Push appends at the
 * tail, Free releases nodes with their records, and Filter unlinks and frees the nodes its
 * callback picks.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"

#include <cstdlib>
#include <cstring>

// Walks to the tail on each push, so appending costs the list's length. When the node can't be
// allocated, pInfo is not linked and stays the caller's.
void CORVDiskListPush(DISK_LIST **ppList, DISK_INFO *pInfo)
{
    if (ppList == nullptr || pInfo == nullptr) {
        return;
    }
    auto *node = static_cast<DISK_LIST *>(calloc(1, sizeof(DISK_LIST)));
    if (node == nullptr) {
        CORV_LOG("Failed to allocate, errno=%m");
        return;
    }
    node->info = pInfo;
    DISK_LIST **tail = ppList;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
}

void CORVDiskListFree(DISK_LIST *pList)
{
    while (pList != nullptr) {
        DISK_LIST *next = pList->next;
        CORVDiskInfoFree(pList->info);
        free(pList);
        pList = next;
    }
}

// Removes every node for which filter returns nonzero, freeing it with its record, and returns how
// many nodes remain. Null arguments leave the list alone and return 0.
int CORVDiskListFilter(DISK_LIST **ppList, int (*filter)(const DISK_LIST *node))
{
    if (ppList == nullptr || filter == nullptr) {
        return 0;
    }
    int kept = 0;
    DISK_LIST **link = ppList;
    while (*link != nullptr) {
        DISK_LIST *node = *link;
        if (filter(node) != 0) {
            *link = node->next;
            CORVDiskInfoFree(node->info);
            free(node);
        } else {
            ++kept;
            link = &node->next;
        }
    }
    return kept;
}

// Answers 1, meaning remove, for a null node or record or a path containing "sysd". Passed to
// CORVDiskListFilter, it therefore drops sysd disks and broken nodes.
int CORVDiskListSysdFilter(const DISK_LIST *node)
{
    return node == nullptr || node->info == nullptr || std::strstr(node->info->szPath, "sysd") != nullptr ? 1 : 0;
}

int CORVDiskIsSysdPath(const char *szPath)
{
    if (szPath == nullptr) {
        return 0;
    }
    // Gives 1 for a path containing "sysd", 2 for any other path, and 0 for null.
    return std::strstr(szPath, "sysd") != nullptr ? 1 : 2;
}
