/*
 * Answers whether an adapter card supports a feature on this appliance model. On the first query,
 * /run/adapter_cards.conf is built from the defaults file, holding for each section the value
 * keyed by the trimmed model name, or "no". Each query then looks up "<card>_<suffix>" in that
 * generated file, so the key must match a section name. A value equal to "yes" in any letter case
 * gives 1, any other value 0, and every failure -1.
 */
#include "container_ptr.h"
#include "corelib/error.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/port.h"

#include <cstdio>
#include <strings.h>

namespace {

constexpr const char *kSupportFile = "/run/adapter_cards.conf";
constexpr const char *kSourceFile = "/usr/corv/etc.defaults/adapter_cards.conf";

// "/run/adapter_cards.conf": one key per section of the source, its value
// the section's for this appliance model, or "no".
bool GenerateSupportFile(const char *szModel)
{
    if (!WLIBCFileIsRegular(kSourceFile)) {
        CORV_LOG("/usr/corv/etc.defaults/adapter_cards.conf does not exist!");
        return false;
    }
    corv::SzHashPtr pairs(WLIBCSzHashAlloc(512));
    if (!pairs) {
        CORV_LOG("failed to alloc hash, [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        return false;
    }
    corv::SzListPtr sections(WLIBCSzListAlloc(512));
    if (!sections) {
        CORV_LOG("failed to alloc list, [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        return false;
    }
    // A count of 0 or less means no sections or an error, and then no file is written.
    const int count = corv::Lend(sections, [](SzList **list) { return WLIBCFileEnumSection(kSourceFile, list); });
    if (count <= 0) {
        CORV_LOG("did not get any section, [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        return false;
    }
    for (int i = 0; i < sections->count; ++i) {
        const char *section = sections->items[i];
        char value[32];
        // When this returns nonzero, the section gets "no" in place of a model value.
        if (WLIBCFileGetSectionValue(kSourceFile, section, szModel, value, sizeof value) != 0) {
            snprintf(value, sizeof value, "%s", "no");
        }
        if (corv::Lend(pairs, [&](SzHash **hash) { return WLIBCSzHashSetValue(hash, section, value); }) < 0) {
            CORV_LOG("failed to set key-value pair %s-%s", section, value);
            return false;
        }
    }
    // Nothing is written until every section has a value in the hash.
    if (WLIBCFileSetPair(kSupportFile, pairs.get(), nullptr) != 0) {
        CORV_LOG("failed to set pairs to %s", kSupportFile);
        return false;
    }
    return true;
}

} // namespace

int CORVExternalAdapterCardConfGet(const char *szCard, const char *szSuffix)
{
    if (szCard == nullptr || szSuffix == nullptr) {
        CORV_LOG("device path should not be NULL");
        return -1;
    }
    char model[32];
    if (CORVHwModelGet(model, sizeof model) != 0) {
        CORV_LOG("Failed to get model name");
        return -1;
    }
    if (WLIBCStrTrim(model, nullptr, " \t\r\n") < 0) {
        CORV_LOG("Failed to strip model name [%s]", model);
        return -1;
    }
    // The file is generated only when it is missing; once it exists, it is reused as it stands.
    if (!WLIBCFileIsRegular(kSupportFile) && !GenerateSupportFile(model)) {
        CORV_LOG("failed to generate supported list conf");
        return -1;
    }
    char key[32];
    // Card "X" with suffix "Y" gives key "X_Y"; snprintf cuts the key to 31 characters.
    snprintf(key, sizeof key, "%s_%s", szCard, szSuffix);
    char value[32];
    if (WLIBCFileGetKeyValue(kSupportFile, key, value, sizeof value, 0) <= 0) {
        CORV_LOG("failed to get %s value of %s in %s", szSuffix, szCard, kSupportFile);
        return -1;
    }
    // Only "yes", in any letter case, gives 1; any other stored value gives 0.
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
