// Helpers shared by the service configuration routines.
#pragma once

#include "corelib/servicecfg.h"

namespace corv::servicecfg {

// The info table's row for exactly one of its types, or null.
inline const ServiceCfgInfo *FindInfoRow(int type)
{
    for (const ServiceCfgInfo *row = CORVServiceCfgInfoTableGet(); row->type != 0; ++row) {
        if (row->type == type) {
            return row;
        }
    }
    return nullptr;
}

// Base files and the directory invalid ones are moved to.
constexpr const char *kBaseDir = "/usr/corv/etc/corvservice.d";
constexpr const char *kErrorDir = "/usr/corv/etc/corvservice.d/error";

// Paths of layers are formatted into buffers of this size.
constexpr int kPathBytes = 4095;

} // namespace corv::servicecfg
