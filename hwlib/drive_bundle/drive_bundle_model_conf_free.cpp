/*
 * Frees a model configuration with its chain of SMART attributes and nulls the caller's pointer,
 * so a second call returns at once.
 */
#include "corv_conventions.h"
#include "hwlib/drive_bundle.h"

#include <cstdlib>

void CORVDriveBundleModelConfFree(DRIVE_MODEL_CONF **ppConf)
{
    if (ppConf == nullptr) {
        CORV_LOG("Invalid input parameters");
        return;
    }
    if (*ppConf == nullptr) {
        return;
    }
    DRIVE_SMART_ATTR *attr = (*ppConf)->pAttrs;
    while (attr != nullptr) {
        DRIVE_SMART_ATTR *next = attr->next;
        free(attr);
        attr = next;
    }
    free(*ppConf);
    *ppConf = nullptr;
}
