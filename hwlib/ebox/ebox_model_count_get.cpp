// Disk and fan counts of a chip's model.
#include "ebox_internal.h"

namespace {

// Finds a chip's model by the display name its UniqueGet returns. Null when the handle is missing,
// error handling is not Normal, or the slot is empty.
const corv::ebox::Model *ModelOf(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr || corv::ebox::AskErrorHandling(pHandle) != corv::ebox::ErrorHandling::Normal ||
        pHandle->Ops.UniqueGet == nullptr) {
        return nullptr;
    }
    return corv::ebox::ModelByDisplayName(pHandle->Ops.UniqueGet(pHandle));
}

} // namespace

// -1 when no model is found; "Unknown" is not in the table, so an unrecognised chip also gives -1.
int CORVEBoxMaxDiskGet(EBOX_HANDLE *pHandle)
{
    const corv::ebox::Model *model = ModelOf(pHandle);
    return model != nullptr ? model->disks : -1;
}

int CORVEBoxFanNumGet(EBOX_HANDLE *pHandle)
{
    const corv::ebox::Model *model = ModelOf(pHandle);
    return model != nullptr ? model->fans : -1;
}
