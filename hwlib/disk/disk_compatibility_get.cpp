// The disk compatibility database: one JSON file per appliance or
// expansion-unit model, listing per disk model and firmware a timeline of
// verdicts over the system's versions.
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/drive_bundle.h"
#include "hwlib/smartctl.h"
#include "json_ptr.h"
#include "system_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex.h>

namespace {

// Must match the key the database files use, spelled as it stands.
constexpr const char *kInfoKey = "disk_compatbility_info";

// A version text read the way the database's are compared: as a float, so
// that a nano number of 10 reads .1 and sorts below 2.
bool VersionNumber(const char *szText, float *pValue)
{
    // A null or non-numeric text is logged and gives false, leaving *pValue unset.
    if (szText == nullptr || sscanf(szText, "%f", pValue) != 1) {
        CORV_LOG("unexpected input string: %s", szText != nullptr ? szText : "(null)");
        CORV_LOG("Failed to transform timetag: %s from char to float", szText != nullptr ? szText : "(null)");
        return false;
    }
    return true;
}

// An array member, or null when missing or of another type.
json_object *ArrayMember(json_object *obj, const char *szKey)
{
    json_object *member = nullptr;
    if (!json_object_object_get_ex(obj, szKey, &member) || !json_object_is_type(member, json_type_array)) {
        return nullptr;
    }
    return member;
}

// Any other word, including a misspelt one, counts as unverified.
int VerdictOfWord(const char *szWord)
{
    if (strcmp(szWord, "support") == 0) {
        return DISK_COMPAT_SUPPORT;
    }
    if (strcmp(szWord, "not_support") == 0) {
        return DISK_COMPAT_NOT_SUPPORT;
    }
    return DISK_COMPAT_UNVERIFIED;
}

// The model's entry: its exact key, else the first key that, as a
// case-insensitive extended regular expression, matches anywhere in it.
// False when no key names the model; a listed model's entry may be null.
bool ModelEntry(json_object *info, const char *szModel, json_object **ppEntry)
{
    if (json_object_object_get_ex(info, szModel, ppEntry)) {
        return true;
    }
    // Pattern keys are tried in the object's member order, so when two keys both match the model,
    // the earlier one wins.
    json_object_object_foreach(info, key, value)
    {
        if (CORVRegexMatch(szModel, key, REG_EXTENDED | REG_ICASE, 0, 0) == 1) {
            *ppEntry = value;
            return true;
        }
    }
    return false;
}

// A container name "<unit model>-<number>" without its number.
void CutUnitNumber(char *szName)
{
    // "abc-12" becomes "abc", while "abc-x" stays whole. "abc-" becomes "abc", since an empty tail
    // counts as all digits.
    char *dash = strrchr(szName, '-');
    if (dash == nullptr) {
        return;
    }
    for (const char *p = dash + 1; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return;
        }
    }
    *dash = '\0';
}

} // namespace

// The entry lists N version bounds in "znm_ver" and N+1 intervals in "compatibility_interval":
// interval i covers versions from bound i-1 up to but not including bound i. Returns -1 with
// DISK_COMPAT_ERROR when the arrays are missing or their lengths don't fit. It returns 0 even when
// the chosen interval has no word, and the verdict then stays DISK_COMPAT_ERROR.
int DiskCompatibilityTimelineGet(json_object *pEntry, const char *szVersion, int *pVerdict)
{
    if (pEntry == nullptr || szVersion == nullptr || pVerdict == nullptr) {
        CORV_LOG("Invalid Input");
        return -1;
    }
    *pVerdict = DISK_COMPAT_ERROR;
    json_object *versions = ArrayMember(pEntry, "znm_ver");
    json_object *intervals = ArrayMember(pEntry, "compatibility_interval");
    const size_t versionCount = versions != nullptr ? json_object_array_length(versions) : 0;
    const size_t intervalCount = intervals != nullptr ? json_object_array_length(intervals) : 0;
    if (versionCount == 0 && intervalCount == 0) {
        return -1;
    }
    // One interval with no version bounds passes, and index stays 0: a single verdict for every
    // version.
    if (intervalCount != versionCount + 1) {
        CORV_LOG("length does not match: %s", json_object_to_json_string(pEntry));
        return -1;
    }
    size_t index = 0;
    if (versions != nullptr) {
        float version = 0.0f;
        // An unreadable version counts as 0.0, so it falls in the first interval.
        if (!VersionNumber(szVersion, &version)) {
            version = 0.0f;
        }
        // The first version text above this version starts its interval.
        index = versionCount;
        // With bounds ["7.0","7.2"], version "7.1" skips 7.0 and stops at 7.2, giving index 1.
        // "7.2" itself passes both bounds and gets index 2, since a bound equal to the version
        // does not start its interval. Unreadable bounds are skipped.
        for (size_t i = 0; i < versionCount; ++i) {
            json_object *element = json_object_array_get_idx(versions, i);
            float bound = 0.0f;
            if (element == nullptr) {
                CORV_LOG("Failed to get array's index %zu from %s", i, json_object_to_json_string(versions));
                continue;
            }
            if (!VersionNumber(json_object_get_string(element), &bound)) {
                continue;
            }
            if (bound > version) {
                index = i;
                break;
            }
        }
    }
    json_object *interval = json_object_array_get_idx(intervals, index);
    if (interval == nullptr) {
        CORV_LOG("Failed to get array's index %zu from %s", index, json_object_to_json_string(intervals));
        return 0;
    }
    json_object *word = nullptr;
    if (!json_object_object_get_ex(interval, "compatibility", &word) || word == nullptr) {
        CORV_LOG("Failed to get compatibility From Node %s", json_object_to_json_string(interval));
        return 0;
    }
    *pVerdict = VerdictOfWord(json_object_get_string(word));
    return 0;
}

// The container name is "<board model>_<card>" for disks on KQ410 to KQ430 cards. Otherwise it is
// "<board model>_host" for host disks, or the unit's model name for expansion-unit disks. The name
// is lowercased and placed into the database path.
int DiskCompatibilityDbPathGet(const char *szDevice, char *szPath, int cbPath)
{
    if (szDevice == nullptr || szPath == nullptr || cbPath <= 0) {
        CORV_LOG("Invalid argument");
        return -1;
    }
    const int card = CORVM2AdapterCardModelGet(szDevice);
    char model[32] = {};
    if (WLIBCFileGetKeyValue(corv::kBoardConf, "upnpmodelname", model, sizeof model, 0) <= 0) {
        CORV_LOG("Failed to get value of %s in %s", "upnpmodelname", corv::kBoardConf);
        return -1;
    }
    // The board model is lowercased, then trimmed, so the file names it builds are lowercase.
    if (WLIBCStrCaseLower(model, nullptr, sizeof model) == nullptr || WLIBCStrTrimSpace(model, nullptr) < 0) {
        CORV_LOG("Failed to lower case/trim model name %s", model);
        return -1;
    }
    char container[1024] = {};
    // Relies on the card values from M2_CARD_KQ410 to M2_CARD_KQ430 being contiguous.
    if (card >= M2_CARD_KQ410 && card <= M2_CARD_KQ430) {
        snprintf(container, sizeof container, "%s_%s", model, CORVM2AdapterCardNameGet(card));
    } else {
        char unit[1024] = {};
        ENTERCriticalSection;
        const int located = CORVDiskLocateHostModelGet(szDevice, unit, sizeof unit, 0);
        LEAVECriticalSection;
        if (located < 0) {
            CORV_LOG("Failed to get container name %s", szDevice);
            return -1;
        }
        // An empty unit name means the disk sits in the host. The drive-ability setting sends
        // every disk to the host database as well.
        if (unit[0] == '\0' || WLIBCConfSupportCorvDriveAbility()) {
            snprintf(container, sizeof container, "%s_host", model);
        } else {
            CutUnitNumber(unit);
            // The name comes from the unit itself and becomes part of a path.
            if (strchr(unit, '/') != nullptr || strcmp(unit, "..") == 0) {
                CORV_LOG("Failed to get container name %s", szDevice);
                return -1;
            }
            snprintf(container, sizeof container, "%s", unit);
        }
    }
    if (WLIBCStrCaseLower(container, nullptr, sizeof container) == nullptr) {
        CORV_LOG("Failed to lower case container name %s", container);
        return -1;
    }
    // With board model "ab12" and a host disk, this gives
    // "/var/lib/disk-compatibility/ab12_host_v7.db".
    const int n = snprintf(szPath, static_cast<size_t>(cbPath), "/var/lib/disk-compatibility/%s_v7.db", container);
    // A result that snprintf had to cut counts as failure, not as a shorter path.
    return n < 0 || n >= cbPath ? -1 : 0;
}

// Reads the disk's model and firmware and finds the database for its container. It picks the
// model's entry, then the firmware's timeline or "default", and returns the verdict for
// "build.nano". A force value other than 0 skips the feature switch; without it, a disabled
// feature gives DISK_COMPAT_DISABLED.
int CORVDiskCompatibilityGet(const char *szDevice, int build, int nano, int force)
{
    if (szDevice == nullptr) {
        CORV_LOG("Invalid argument");
        return DISK_COMPAT_ERROR;
    }
    const bool makers = CORVDiskIsCorvanta(szDevice) == 1;
    if (force == 0 && !WLIBCConfSupportDiskCompatibility()) {
        return DISK_COMPAT_DISABLED;
    }
    char model[64] = {};
    if (CORVDiskLnxDiskModelGet(szDevice, model, sizeof model) != 0) {
        CORV_LOG("Failed to get Disk Model name %s", szDevice);
        return DISK_COMPAT_ERROR;
    }
    // A zero result from the trim also fails here.
    if (WLIBCStrTrimSpace(model, nullptr) <= 0) {
        CORV_LOG("Failed to trim space %s", szDevice);
        return DISK_COMPAT_ERROR;
    }
    char firmware[64] = {};
    char serial[64] = {};
    if (SmartFirmAndSerialRead(szDevice, firmware, sizeof firmware, serial, sizeof serial) != 0) {
        CORV_LOG("Failed to get firmware and SN of %s", szDevice);
        return DISK_COMPAT_ERROR;
    }
    char path[4095] = {};
    if (DiskCompatibilityDbPathGet(szDevice, path, sizeof path) != 0) {
        CORV_LOG("Failed to get database path on %s", szDevice);
        return DISK_COMPAT_ERROR;
    }
    if (WLIBCFileIsRegular(path) != 1) {
        CORV_LOG("Compatibility database %s is not exist", path);
        return DISK_COMPAT_ERROR;
    }
    corv::JsonPtr db(json_object_from_file(path));
    if (!db || !json_object_is_type(db.get(), json_type_object)) {
        CORV_LOG("Failed to load Compatibility database %s", path);
        return DISK_COMPAT_ERROR;
    }
    json_object *info = nullptr;
    // The models are the members of an object; anything else there is a
    // database that cannot be read.
    if (!json_object_object_get_ex(db.get(), kInfoKey, &info) || !json_object_is_type(info, json_type_object)) {
        CORV_LOG("Failed to parse compatibility database %s", path);
        return DISK_COMPAT_ERROR;
    }
    char version[32];
    // A build of 42218 with nano 3 gives "42218.3", later read back as a float.
    snprintf(version, sizeof version, "%d.%d", build, nano);

    json_object *modelEntry = nullptr;
    if (!ModelEntry(info, model, &modelEntry)) {
        // An unlisted model is unverified, not an error.
        return DISK_COMPAT_UNVERIFIED;
    }
    // A listed model whose entry is null has no timeline for its firmware:
    // no verdict, not "unlisted".
    json_object *timeline = nullptr;
    // The exact firmware key is tried first, then "default"; a timeline that is missing or null
    // gives DISK_COMPAT_ERROR.
    if (!json_object_object_get_ex(modelEntry, firmware, &timeline) &&
        !json_object_object_get_ex(modelEntry, "default", &timeline)) {
        CORV_LOG("There's no default firmware for disk model info %s", json_object_to_json_string(modelEntry));
        timeline = nullptr;
    }
    if (timeline == nullptr) {
        CORV_LOG("Failed to get default time line for disk model %s firmware %s", model, firmware);
        CORV_LOG("Failed to get compatibility info");
        return DISK_COMPAT_ERROR;
    }
    int verdict = DISK_COMPAT_ERROR;
    if (DiskCompatibilityTimelineGet(timeline, version, &verdict) != 0) {
        CORV_LOG("Failed to get compatibility timeline from database");
    }
    // A not-supported verdict becomes the bundle variant only when CORVDiskIsCorvanta reported 1
    // for the disk, checked before the feature switch.
    return verdict == DISK_COMPAT_NOT_SUPPORT && makers ? DISK_COMPAT_NOT_SUPPORT_BUNDLE : verdict;
}

// Both keys must be present, or the call returns -1. A value that isn't a number becomes 0 but
// still returns 0.
int DiskCompatibilityZnmVersionGet(int *pBuild, int *pNano)
{
    if (pBuild == nullptr || pNano == nullptr) {
        CORV_LOG("Invalid argument");
        return -1;
    }
    char base[16] = {};
    char nano[16] = {};
    if (WLIBCFileGetKeyValue(corv::kVersionFile, "base", base, sizeof base, 0) <= 0) {
        CORV_LOG("Failed to get ZNM base number");
        return -1;
    }
    if (WLIBCFileGetKeyValue(corv::kVersionFile, "nano", nano, sizeof nano, 0) <= 0) {
        CORV_LOG("Failed to get ZNM nano number");
        return -1;
    }
    if (sscanf(base, "%d", pBuild) != 1) {
        CORV_LOG("Fail to get build number from %s", corv::kVersionFile);
        *pBuild = 0;
    }
    if (sscanf(nano, "%d", pNano) != 1) {
        CORV_LOG("Fail to get nano from %s", corv::kVersionFile);
        *pNano = 0;
    }
    return 0;
}

int CORVDiskCompatibilityCurrentGet(const char *szDevice, int force)
{
    int build = 0;
    int nano = 0;
    if (DiskCompatibilityZnmVersionGet(&build, &nano) != 0) {
        CORV_LOG("Fail to get znm version from %s", corv::kVersionFile);
        return DISK_COMPAT_ERROR;
    }
    return CORVDiskCompatibilityGet(szDevice, build, nano, force);
}

int DiskCompatibilityJsonStringGet(json_object *pObj, const char *szKey, char *szValue, int cbValue)
{
    json_object *member = nullptr;
    if (pObj == nullptr || szKey == nullptr || szValue == nullptr || cbValue < 0 ||
        !json_object_object_get_ex(pObj, szKey, &member)) {
        return -1;
    }
    // With cbValue 0, only the key's presence is checked, and nothing is written.
    if (cbValue > 0) {
        const char *text = json_object_get_string(member);
        snprintf(szValue, static_cast<size_t>(cbValue), "%s", text != nullptr ? text : "");
    }
    return 0;
}

int DiskCompatibilityJsonArrayGet(json_object *pObj, const char *szKey, struct array_list **ppArray)
{
    if (pObj == nullptr || szKey == nullptr || ppArray == nullptr) {
        return -1;
    }
    json_object *member = ArrayMember(pObj, szKey);
    if (member == nullptr) {
        return -1;
    }
    *ppArray = json_object_get_array(member);
    return 0;
}
