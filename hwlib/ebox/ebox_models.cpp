// The expansion-unit models the library knows, in the order each family's
// UniqueGet compares their keys.
#include "ebox_internal.h"

#include <cstring>

namespace corv::ebox {
namespace {

constexpr Family k3xxx = Family::Chip3xxx;
constexpr Family k9705 = Family::Chip9705;

//  key, display name, family, disks, fans, chained ops, sampled fans, 3826 button, redundant power
constexpr Model kModels[] = {
    {"Tolva", "Corvanta-Tolva", k3xxx, 4, 1, false, false, false, false},
    {"Mirel", "Corvanta-Mirel", k3xxx, 4, 1, false, false, false, false},
    {"Sarn", "Corvanta-Sarn", k3xxx, 5, 1, false, false, false, false},
    {"Quillon", "Corvanta-Quillon", k3xxx, 5, 2, false, true, true, false},
    {"Brede", "Corvanta-Brede", k3xxx, 5, 1, false, false, false, false},
    {"Hollin", "Corvanta-Hollin", k3xxx, 3, 4, true, true, false, false},
    {"Fennick", "Corvanta-Fennick", k3xxx, 3, 4, true, true, false, true},
    {"Gorse", "Corvanta-Gorse", k3xxx, 3, 4, true, true, false, false},
    {"Lanyard", "Corvanta-Lanyard", k3xxx, 2, 1, false, false, true, false},
    {"Pellow", "Corvanta-Pellow", k3xxx, 4, 3, false, true, true, false},
    {"Caddis", "Corvanta-Caddis", k9705, 4, 3, false, false, false, false},
    {"Marram", "Corvanta-Marram", k9705, 3, 4, true, false, false, false},
    {"Vetch", "Corvanta-Vetch", k9705, 3, 4, true, false, false, true},
    {"Sorrel", "Corvanta-Sorrel", k9705, 3, 3, true, false, false, false},
    {"Tansy", "Corvanta-Tansy", k9705, 3, 3, true, false, false, true},
    {"Rowan", "Corvanta-Rowan", k9705, 3, 2, true, false, false, false},
    {"Yarrow", "Corvanta-Yarrow", k9705, 5, 2, false, false, false, false},
    {"Wicken", "Corvanta-Wicken", k9705, 4, 3, false, false, false, false},
    {"Burnet", "Corvanta-Burnet", k9705, 3, 2, true, false, false, false},
    {"Orpine", "Corvanta-Orpine", k9705, 3, 2, true, false, false, false},
};

} // namespace

// Matching is by substring, and 3726 or 3826 is checked before 9705, so "3726-9705" gives
// Chip3xxx. szDeviceId must not be null.
Family FamilyOf(const char *szDeviceId)
{
    if (strstr(szDeviceId, "3726") != nullptr || strstr(szDeviceId, "3826") != nullptr) {
        return Family::Chip3xxx;
    }
    if (strstr(szDeviceId, "9705") != nullptr) {
        return Family::Chip9705;
    }
    return Family::None;
}

// Linear search in table order. Both family and exact key must match, so ModelByKey(Chip9705,
// "Tolva") gives null.
const Model *ModelByKey(Family family, const char *szKey)
{
    for (const auto &model : kModels) {
        if (model.family == family && strcmp(model.key, szKey) == 0) {
            return &model;
        }
    }
    return nullptr;
}

// The display names in the table are all distinct, so the first match is the only one. szName must
// not be null.
const Model *ModelByDisplayName(const char *szName)
{
    for (const auto &model : kModels) {
        if (strcmp(model.displayName, szName) == 0) {
            return &model;
        }
    }
    return nullptr;
}

// Unknown keys give kUnknownModel rather than null, so callers always get a printable name.
// ModelByDisplayName does not find that name, so the disk and fan counts for such a chip are -1.
const char *DisplayNameOf(Family family, const char *szKey)
{
    const Model *model = ModelByKey(family, szKey);
    return model != nullptr ? model->displayName : kUnknownModel;
}

} // namespace corv::ebox
