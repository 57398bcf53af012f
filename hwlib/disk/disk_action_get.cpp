// Which disk actions apply to one disk: every rule of the system's file and
// of the custom file, matched against the disk's model, build, vendor,
// adapter card, firmware and place.
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/disk_action.h"
#include "hwlib/smartctl.h"
#include "system_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <strings.h>

namespace {

// The system file is parsed first, so its rules come before the custom file's rules in the shared
// table and are matched first.
constexpr const char *kActionFile = "/var/lib/diskaction/diskaction.xml";
constexpr const char *kActionXPath = "/disk_control/disk";
// The custom file's name is the pattern itself: the system has always looked
// for it under this literal name, so a custom file laid for it keeps working.
constexpr const char *kCustomFile = "/var/lib/diskaction/%s_diskaction_custom.xml";
// The custom file has its own root element, so its rules are read under a different XPath than the
// system file's.
constexpr const char *kCustomXPath = "/disk_control_custom/disk";

// What a rule is matched against.
struct DiskFacts {
    const char *szDevice;
    // Model, firmware and serial are bounded by these 32-byte buffers; longer values are cut by
    // the readers that fill them.
    char model[32];
    char firmware[32];
    char serial[32];
    // Compared against DISK_CONTAINER_INTERNAL and DISK_CONTAINER_EUNIT when a rule names a
    // location.
    int container;
    // The number read from the version file's "buildnumber" key, matched against a rule's version
    // ranges.
    int build;
};

// Frees the rule table on every path out of the call.
class RuleTable {
public:
    RuleTable() = default;
    // Both files fill the same table, so a failure while parsing the custom file still frees the
    // rules already read from the system file.
    ~RuleTable() { CORVDiskParseEnumFree(&rules_); }
    RuleTable(const RuleTable &) = delete;
    RuleTable &operator=(const RuleTable &) = delete;
    // The pointer is into the member, so it is valid only while this RuleTable lives.
    DISK_ACTION_RULES *get() { return &rules_; }

private:
    DISK_ACTION_RULES rules_ = {};
};

// Fills every fact in turn and stops at the first failure with a log line and false. The serial is
// read along with the firmware, but no rule condition here uses it.
bool ReadFacts(DiskFacts *facts)
{
    if (CORVDiskLnxDiskModelGet(facts->szDevice, facts->model, sizeof facts->model) != 0) {
        CORV_LOG("Get Disk Model Error %s", facts->szDevice);
        return false;
    }
    // The model is trimmed in place, so patterns and "ALL" compare against the bare model text.
    if (WLIBCStrTrimSpace(facts->model, nullptr) < 0) {
        CORV_LOG("Trim space error %s", facts->model);
        return false;
    }
    if (SmartFirmAndSerialRead(facts->szDevice, facts->firmware, sizeof facts->firmware, facts->serial,
                               sizeof facts->serial) != 0) {
        CORV_LOG("SmartFirmAndSerialRead error %s", facts->szDevice);
        return false;
    }
    if (CORVDiskContainerGet(facts->szDevice, &facts->container) != 0) {
        CORV_LOG("Can't get %s container info\n", facts->szDevice);
        return false;
    }
    char build[32] = {};
    if (WLIBCFileGetKeyValue(corv::kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        CORV_LOG("Failed to get value of %s in %s", "buildnumber", corv::kVersionFile);
        return false;
    }
    // A build text such as "42218" gives 42218; text with no leading number fails the whole
    // lookup.
    if (sscanf(build, "%d", &facts->build) != 1) {
        CORV_LOG("Failed to get ZNM Version %s", build);
        return false;
    }
    return true;
}

// A rule with internal set to 1 fits only internal disks, and only when it names no unit.
// Otherwise an empty unit fits any location, and a named unit needs an expansion-unit disk. "ALL"
// fits any unit; any other name must appear, case-insensitively, in the unit's locate-host name,
// so rule "ab" fits unit "xAB-1".
bool LocationMatches(const DISK_ACTION_RULE &rule, const DiskFacts &facts)
{
    if (rule.internal == 1) {
        return facts.container == DISK_CONTAINER_INTERNAL && rule.szEunit[0] == '\0';
    }
    if (rule.szEunit[0] == '\0') {
        return true;
    }
    if (facts.container != DISK_CONTAINER_EUNIT) {
        return false;
    }
    if (strcasecmp(rule.szEunit, "ALL") == 0) {
        return true;
    }
    char unit[32] = {};
    if (CORVDiskLocateHostGet(facts.szDevice, unit, sizeof unit, 0) != 0) {
        return false;
    }
    return strcasestr(unit, rule.szEunit) != nullptr;
}

// The conditions in the order the cheap ones come first.
bool Applies(const DISK_ACTION_RULE &rule, const DiskFacts &facts)
{
    // The model must match the rule's extended pattern, or the rule must say "ALL". An empty
    // version fits any build. The vendor and adapter-card functions decide their own fields, and
    // an empty adapter pattern fits every disk. The firmware is a case-insensitive substring test.
    return (CORVRegexMatch(facts.model, rule.szModel, REG_EXTENDED, REG_NOTEOL, 0) == 1 ||
            strcasecmp(rule.szModel, "ALL") == 0) &&
           (rule.szVersion[0] == '\0' || CORVDiskActionVersionMatch(facts.build, rule.szVersion) == 1) &&
           CORVDiskVendorMatch(facts.szDevice, rule.szVendor) == 1 &&
           CORVDiskAdapterCardMatch(facts.szDevice, rule.szAdapterCard) == 1 &&
           (rule.szFirmware[0] == '\0' || strcasestr(facts.firmware, rule.szFirmware) != nullptr) &&
           LocationMatches(rule, facts);
}

} // namespace

// The caller must pass *ppList as null. On success it gets 0, the bitmask of matched rule ids in
// *pActions, and one node per matched rule, in table order. On bad arguments a non-null *ppList is
// freed, even when that list is the only fault.
int CORVDiskConfigDiskActionGet(const char *szDevice, unsigned int *pActions, DISK_ACTION_LIST **ppList)
{
    if (szDevice == nullptr || pActions == nullptr || ppList == nullptr || *ppList != nullptr) {
        CORV_LOG("Invalid parameter.");
        if (ppList != nullptr) {
            CORVDiskActionListFree(ppList);
        }
        return -1;
    }
    *pActions = 0;
    RuleTable rules;
    // Either file failing to parse sets ERR_DISK_ACTION_CONFIG and returns -1; the partial table
    // is freed by RuleTable.
    if (CORVDiskParseEnum(kActionFile, rules.get(), kActionXPath, 0) != 0 ||
        CORVDiskParseEnum(kCustomFile, rules.get(), kCustomXPath, 1) != 0) {
        CORV_ERR_SET(ERR_DISK_ACTION_CONFIG);
        return -1;
    }
    DiskFacts facts = {};
    facts.szDevice = szDevice;
    if (!ReadFacts(&facts)) {
        // When a fact can't be read, the call returns -1 with *pActions at 0 and no list built.
        return -1;
    }
    // tail always points at the last node's next field, so each match is appended in rule order
    // without walking the list.
    DISK_ACTION_LIST **tail = ppList;
    for (int i = 0; i < rules.get()->count; ++i) {
        const DISK_ACTION_RULE &rule = rules.get()->rules[i];
        if (!Applies(rule, facts)) {
            continue;
        }
        *pActions |= 1u << rule.id;
        // The bit is set before the node is allocated: rule id 3 sets 1u << 3 = 8. Two matching
        // rules with the same id set one bit but add two nodes.
        auto *node = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(DISK_ACTION_LIST)));
        if (node == nullptr) {
            CORV_LOG("Allocate DISK_ACTION_LIST failed");
            CORV_LOG("Failed to append new disk action to action list");
            // The nodes built so far are freed and *ppList is reset to null, but *pActions keeps
            // the bits already set, including this rule's.
            CORVDiskActionListFree(ppList);
            return -1;
        }
        node->id = rule.id;
        // Copies the whole fixed-size field from the rule, not just its text.
        memcpy(node->szArgument, rule.szExtraInfo, sizeof node->szArgument);
        *tail = node;
        tail = &node->next;
    }
    return 0;
}

// Frees each node in turn and leaves *ppList null; an empty list does nothing.
void CORVDiskActionListFree(DISK_ACTION_LIST **ppList)
{
    if (ppList == nullptr) {
        CORV_LOG("ERROR: Invalid argument");
        return;
    }
    while (*ppList != nullptr) {
        DISK_ACTION_LIST *next = (*ppList)->next;
        free(*ppList);
        *ppList = next;
    }
}
