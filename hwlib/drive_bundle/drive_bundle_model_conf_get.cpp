// A bundle drive's configuration from its entry in the drive attribute
// database: where its wear figures lie in the SMART attributes.
#include "corv_conventions.h"
#include "hwlib/drive_bundle.h"
#include "json_ptr.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr const char *kDbName = "drive_attribute.db";

// An integer member (a JSON boolean reads as 0 or 1).
bool IntMember(json_object *obj, const char *szKey, int32_t *pValue)
{
    json_object *member = nullptr;
    // A missing member or a JSON null gives false and leaves *pValue as it was.
    if (!json_object_object_get_ex(obj, szKey, &member) || member == nullptr) {
        return false;
    }
    *pValue = json_object_get_int(member);
    return true;
}

// Frees through the public free so that attributes already linked into the configuration go with
// it.
struct ConfFree {
    void operator()(DRIVE_MODEL_CONF *conf) const { CORVDriveBundleModelConfFree(&conf); }
};

} // namespace

// Builds one SMART attribute from the object named szName: id, hex mask and shift; the caller owns
// the result.
int DriveBundleSmartAttrGet(json_object *pAttrs, const char *szName, int kind, DRIVE_SMART_ATTR **ppAttr)
{
    if (pAttrs == nullptr || szName == nullptr || ppAttr == nullptr) {
        CORV_LOG("Invalid input arguments");
        return -1;
    }
    json_object *attr = nullptr;
    if (!json_object_object_get_ex(pAttrs, szName, &attr) || attr == nullptr) {
        CORV_LOG("Failed to get %s from db", szName);
        return -1;
    }
    auto *smart = static_cast<DRIVE_SMART_ATTR *>(calloc(1, sizeof(DRIVE_SMART_ATTR)));
    if (smart == nullptr) {
        CORV_LOG("Failed to calloc %zu", sizeof(DRIVE_SMART_ATTR));
        return -1;
    }
    smart->kind = kind;
    json_object *mask = nullptr;
    // The first missing member, checked in the order id, mask, shift, is named in the log.
    const char *missing = !IntMember(attr, "id", &smart->id)                                     ? "id"
                          : !json_object_object_get_ex(attr, "mask", &mask) || mask == nullptr ? "mask"
                          : !IntMember(attr, "shift", &smart->shift)                             ? "shift"
                                                                                                 : nullptr;
    if (missing != nullptr) {
        CORV_LOG("Failed to get %s", missing);
        free(smart);
        return -1;
    }
    // The member's text is read in base 16, so "ff" and "0xff" both give 255.
    smart->mask = strtoull(json_object_get_string(mask), nullptr, 16);
    *ppAttr = smart;
    return 0;
}

int CORVDriveBundleModelConfGet(const char *szDevice, DRIVE_MODEL_CONF **ppConf)
{
    if (szDevice == nullptr || ppConf == nullptr || *ppConf != nullptr) {
        CORV_LOG("Invalid input arguments");
        return -1;
    }
    // The error code is cleared first so that the check below sees only what the database lookup
    // set.
    WLIBCErrSet(ERR_NONE, CORV_SOURCE_FILE, __LINE__);
    corv::JsonPtr entry(CORVDriveBundleDriveAttributeDbGet(szDevice));
    if (!entry) {
        if (WLIBCErrCodeGet() == ERR_KEY_NOT_FOUND) {
            // Results: 2 when the model has no entry, 1 when the entry is not a bundle, 0 with
            // *ppConf filled, -1 on failure.
            return 2;
        }
        CORV_LOG("Failed to load attribute DB of disk %s", szDevice);
        return -1;
    }
    int32_t bundle = 0;
    if (!IntMember(entry.get(), "is_bundle", &bundle) || bundle == 0) {
        return 1;
    }
    // Every early return below frees the configuration through ConfFree.
    std::unique_ptr<DRIVE_MODEL_CONF, ConfFree> conf(
        static_cast<DRIVE_MODEL_CONF *>(calloc(1, sizeof(DRIVE_MODEL_CONF))));
    if (!conf) {
        CORV_LOG("calloc failed to alloc %zu", sizeof(DRIVE_MODEL_CONF));
        return -1;
    }
    if (!IntMember(entry.get(), "bundle_reserve_1", &conf->bundleReserve1)) {
        CORV_LOG("Failed to get %s in %s", "bundle_reserve_1", kDbName);
        return -1;
    }
    // Optional: without the member the threshold keeps calloc's 0.
    IntMember(entry.get(), "bad_block_cnt_thr", &conf->badBlockCntThr);
    json_object *attrs = nullptr;
    if (!json_object_object_get_ex(entry.get(), "bundle_smart_attrs", &attrs) || attrs == nullptr) {
        CORV_LOG("Failed to get %s in %s", "bundle_smart_attrs", kDbName);
        return -1;
    }
    static const struct {
        const char *name;
        int kind;
    } kAttrs[] = {{"avg_erase_count", DRIVE_ATTR_AVG_ERASE_COUNT},
                  {"power_on_hour", DRIVE_ATTR_POWER_ON_HOUR},
                  {"later_bad_block_count", DRIVE_ATTR_LATER_BAD_BLOCK_COUNT}};
    for (const auto &kind : kAttrs) {
        DRIVE_SMART_ATTR *attr = nullptr;
        if (DriveBundleSmartAttrGet(attrs, kind.name, kind.kind, &attr) != 0) {
            return -1;
        }
        // Each attribute is pushed on the front, so the finished list runs later_bad_block_count,
        // power_on_hour, avg_erase_count; one failure drops them all.
        attr->next = conf->pAttrs;
        conf->pAttrs = attr;
    }
    *ppConf = conf.release();
    return 0;
}
