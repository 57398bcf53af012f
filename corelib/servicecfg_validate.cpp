/*
 * Checks a config file against a fixed list of key rules. The file must be readable, must parse as
 * JSON, and must pass every rule in kRules. For each rule, RulePasses finds the optional parent
 * object, then the key. It checks the key's JSON type and that an array value is not empty. The
 * first rule that fails stops the check with ERR_BAD_FORMAT. A missing file is reported as
 * ERR_FILE_MISSING, so callers can tell it from other access failures.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"

#include <cerrno>
#include <unistd.h>

namespace {

// One check on a config member: its key, an optional parent object, the JSON type it must have and
// whether it must be present.
struct KeyRule {
    const char *szKey;
    const char *szParent; // null: a top-level member
    json_type type;
    // When the rule has a parent, required makes the parent required too, as with upstart under
    // init_job_map.
    bool required;
};

// Checked in this order; members not listed are allowed as they are.
const KeyRule kRules[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_corvservice", nullptr, json_type_array, false},
    {"conflict_corvservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Passes when an optional key or its parent is absent. Fails when a required one is absent, when a
// parent is present but not an object, when the key has the wrong type, or when an array is empty.
bool RulePasses(json_object *root, const KeyRule &rule)
{
    json_object *container = root;
    if (rule.szParent != nullptr) {
        if (!json_object_object_get_ex(root, rule.szParent, &container)) {
            if (rule.required) {
                CORV_LOG("required object [%s] is not exist", rule.szParent);
            }
            // Example: with no required_resource member, the volume, share and custom rules all
            // pass.
            return !rule.required;
        }
        // A parent that is present but not an object fails even when the key is optional.
        if (!json_object_is_type(container, json_type_object)) {
            CORV_LOG("[%s] is not a json type object", rule.szParent);
            return false;
        }
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(container, rule.szKey, &member)) {
        if (rule.required) {
            CORV_LOG("required key [%s] not exist", rule.szKey);
        }
        return !rule.required;
    }
    if (!json_object_is_type(member, rule.type)) {
        CORV_LOG("[%s] json type is not correct", rule.szKey);
        return false;
    }
    // A present array must hold at least one item, even for an optional key: "volume": [] fails.
    if (rule.type == json_type_array && json_object_array_length(member) == 0) {
        CORV_LOG("[%s] json array is empty", rule.szKey);
        return false;
    }
    return true;
}

} // namespace

int CORVServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_LOG("Bad Parameters.");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // access checks against the real user and group ids, not the effective ones.
    if (access(szPath, R_OK) != 0) {
        if (errno == ENOENT) {
            CORV_ERR_SET(ERR_FILE_MISSING);
        } else {
            CORV_ERR_SET(ERR_SYSTEM_CALL);
        }
        return -1;
    }
    corv::JsonPtr root(json_object_from_file(szPath));
    if (!root) {
        CORV_LOG("[%s] is not a json format file.", szPath);
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    // Example: {"auto_start":"yes","init_job_map":{"upstart":["x"]}} passes every rule, but
    // "upstart": [] fails.
    for (const KeyRule &rule : kRules) {
        if (!RulePasses(root.get(), rule)) {
            CORV_LOG("[%s] CheckFromat failed", szPath);
            CORV_ERR_SET(ERR_BAD_FORMAT);
            return -1;
        }
    }
    return 0;
}
