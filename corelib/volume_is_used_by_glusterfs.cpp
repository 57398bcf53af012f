/*
 * Answers 1 when the root of the volume holding a path has an @brick directory or regular file. It
 * answers 0 when this is not a gluster storage node or the volume kind does not qualify, and a
 * negative value on error.
 */
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "corelib/volume.h"
#include "corv_conventions.h"

#include <memory>

int CORVVolumeIsUsedByGlusterfs(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_LOG("Bad Parameter.");
        return -1;
    }
    int storageNode = CORVGlusterIsStorageNode();
    if (storageNode < 0) {
        CORV_LOG("Failed to check storage node of glusterservice.");
        return storageNode;
    }
    if (storageNode == 0) {
        return 0;
    }
    VolumePathRoot root{};
    if (CORVVolumePathRootGet(szPath, &root) != 0) {
        return -1;
    }
    // Internal volumes qualify; X volumes qualify only when dual-head support is on.
    if (root.kind != VOLUME_KIND_INTERNAL && !(root.kind == VOLUME_KIND_X && WLIBCConfSupportDualHead() == 1)) {
        return 0;
    }
    corv::SzListPtr list(WLIBCSzListAlloc(1024));
    if (!list) {
        CORV_LOG("Failed to alloc list.");
        return -1;
    }
    SzList *raw = list.release();
    int count = WLIBCFileEnumDir(root.szRoot, "@brick", &raw, FILE_ENUM_DIR | FILE_ENUM_REG);
    list.reset(raw);
    if (count < 0) {
        return -1;
    }
    return count > 0 ? 1 : 0;
}
