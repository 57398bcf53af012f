// The service configuration layers. A service's base, override and run-time
// files are laid from the input (objects of the keys the services use,
// values of every JSON kind, valid JSON that is no object, broken JSON, any
// bytes, a directory in a file's place) beside a second service's. Every
// read (the merged object, single string members, the run state, the string
// arrays of every info type, the base file's validation) must be what a
// model of the layering says: the base must parse and pass the key table,
// each overlay that parses as an object puts its top-level members over the
// base whole, one that does not parse counts as empty and is kept, one that
// parses as something else is deleted once read. Then an info list is
// written: it reads back from its layer and through the merged object,
// every other member of that layer reads as before, the other layers and
// the other service's files are untouched byte for byte, a layer that is no
// object is refused without a new file, and no temporary file stays. Last,
// the enumeration lists the services whose base passes and moves the
// others' base files aside unchanged.
#include "container_ptr.h"
#include "corelib.h"
#include "fuzz_support.h"
#include "json_ptr.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kLayerDirs[] = {"/usr/corv/etc/corvservice.d/", "/usr/corv/etc/corvservice.override/",
                                  "/run/corvservice/service/"};
const std::string kOther = "other";

// ---- A model of JSON values ----

struct Json {
    enum Kind { Null, Bool, Int, Double, String, Array, Object } kind = Null;
    int64_t number = 0; // a bool's, an int's or a double's bits
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members; // json-c keeps one value per key

    bool operator==(const Json &other) const
    {
        return kind == other.kind && number == other.number && text == other.text && items == other.items &&
               members == other.members;
    }
    const Json *Member(const std::string &key) const
    {
        auto it = members.find(key);
        return kind == Object && it != members.end() ? &it->second : nullptr;
    }
};

using corv::JsonPtr;
using ListPtr = corv::SzListPtr;

Json FromLibrary(json_object *obj)
{
    Json json;
    switch (json_object_get_type(obj)) {
    case json_type_null:
        break;
    case json_type_boolean:
        json.kind = Json::Bool;
        json.number = json_object_get_boolean(obj);
        break;
    case json_type_int:
        json.kind = Json::Int;
        json.number = json_object_get_int64(obj);
        break;
    case json_type_double: {
        json.kind = Json::Double;
        const double value = json_object_get_double(obj);
        std::memcpy(&json.number, &value, sizeof value);
        break;
    }
    case json_type_string:
        json.kind = Json::String;
        json.text.assign(json_object_get_string(obj), static_cast<size_t>(json_object_get_string_len(obj)));
        break;
    case json_type_array:
        json.kind = Json::Array;
        for (size_t i = 0; i < json_object_array_length(obj); ++i) {
            json.items.push_back(FromLibrary(json_object_array_get_idx(obj, i)));
        }
        break;
    case json_type_object:
        json.kind = Json::Object;
        json_object_object_foreach(obj, key, value)
        {
            json.members[key] = FromLibrary(value);
        }
        break;
    }
    return json;
}

// What json_object_from_file makes of a file's bytes: json-c's tokener over
// the whole content; the first complete value counts and what follows it is
// not looked at. (The layering, not JSON syntax, is what is under test.)
std::optional<Json> ParseAsFile(const std::string &bytes)
{
    std::unique_ptr<json_tokener, void (*)(json_tokener *)> tok(json_tokener_new(), json_tokener_free);
    JsonPtr obj(json_tokener_parse_ex(tok.get(), bytes.data(), static_cast<int>(bytes.size())));
    if (!obj) {
        return std::nullopt;
    }
    return FromLibrary(obj.get());
}

std::string Text(const Json &json, FuzzedDataProvider &in)
{
    const std::string blank = in.ConsumeBool() ? "" : in.PickValueInArray({" ", "\n", "\t ", "\r\n  "});
    switch (json.kind) {
    case Json::Null:
        return "null";
    case Json::Bool:
        return json.number ? "true" : "false";
    case Json::Int:
    case Json::Double:
        return std::to_string(json.number);
    case Json::String:
        return corvfuzz::JsonQuote(json.text);
    case Json::Array: {
        std::string out = "[" + blank;
        for (size_t i = 0; i < json.items.size(); ++i) {
            out += (i ? "," + blank : "") + Text(json.items[i], in);
        }
        return out + blank + "]";
    }
    case Json::Object:
        break;
    }
    std::string out = "{" + blank;
    bool first = true;
    for (const auto &[key, value] : json.members) {
        out += (first ? "" : "," + blank) + corvfuzz::JsonQuote(key) + ":" + blank + Text(value, in);
        first = false;
    }
    return out + blank + "}";
}

// Keys the routines look at, with a few others.
const char *const kKeys[] = {"auto_start", "pause", "is_package", "init_job_map", "upstart", "sysv",
                             "required_resource", "volume", "share", "custom", "required_corvservice",
                             "conflict_corvservice", "firewall_section_map", "request_service", "display_name",
                             "stop_hook", "service_name", "extra"};
const char *const kWords[] = {"yes", "no", "pause", "YES", "Pause", "nO", "yesyes", "", "pausE", "job", "%s%n",
                              "a b", "\xC3\xA9", "x\"y", "back\\slash", "tab\there", "line\nend", "nul\0cut"};

std::string Word(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange(0, 4) == 0) {
        return in.ConsumeRandomLengthString(24);
    }
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1);
    // "nul\0cut" keeps its NUL: a string member may hold one.
    return pick == std::size(kWords) - 1 ? std::string("nul\0cut", 7) : std::string(kWords[pick]);
}

Json MakeValue(FuzzedDataProvider &in, int depth)
{
    Json json;
    switch (in.ConsumeIntegralInRange(0, depth > 1 ? 4 : 7)) {
    case 0:
        json.kind = Json::Null;
        break;
    case 1:
        json.kind = Json::Bool;
        json.number = in.ConsumeBool();
        break;
    case 2:
        json.kind = Json::Int;
        json.number = in.ConsumeIntegralInRange<int64_t>(-5, 5);
        break;
    case 3:
    case 4:
        json.kind = Json::String;
        json.text = Word(in);
        break;
    case 5:
    case 6: {
        // Mostly strings, with a repeat now and then and another kind.
        json.kind = Json::Array;
        const int count = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) {
            if (!json.items.empty() && in.ConsumeIntegralInRange(0, 3) == 0) {
                json.items.push_back(json.items[in.ConsumeIntegralInRange<size_t>(0, json.items.size() - 1)]);
            } else if (in.ConsumeIntegralInRange(0, 5) == 0) {
                json.items.push_back(MakeValue(in, depth + 1));
            } else {
                Json item;
                item.kind = Json::String;
                item.text = Word(in);
                json.items.push_back(item);
            }
        }
        break;
    }
    default: {
        json.kind = Json::Object;
        const int count = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) {
            json.members[in.PickValueInArray(kKeys)] = MakeValue(in, depth + 1);
        }
        break;
    }
    }
    return json;
}

// A base that passes the key table most of the time, with the input's
// members over it.
Json MakeObject(FuzzedDataProvider &in, bool base)
{
    Json json;
    json.kind = Json::Object;
    if (base && in.ConsumeIntegralInRange(0, 4) != 0) {
        Json upstart;
        upstart.kind = Json::Array;
        upstart.items.push_back(Json{Json::String, 0, "job", {}, {}});
        Json map;
        map.kind = Json::Object;
        map.members["upstart"] = upstart;
        json.members["init_job_map"] = map;
        json.members["auto_start"] = Json{Json::String, 0, "yes", {}, {}};
    }
    const int count = in.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < count; ++i) {
        json.members[in.PickValueInArray(kKeys)] = MakeValue(in, 0);
    }
    return json;
}

// One layer file as the input lays it; nothing: no file.
struct Laid {
    std::optional<std::string> bytes; // through the link, for a link
    bool directory = false;
    std::string link; // a symbolic link to this path (another service's layer)
};

Laid MakeLayer(FuzzedDataProvider &in, bool base)
{
    Laid laid;
    switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0:
        return laid;
    case 1:
        laid.directory = true;
        return laid;
    case 2:
        laid.bytes = Text(MakeValue(in, 1), in); // often valid JSON that is no object
        return laid;
    case 3: {
        std::string text = Text(MakeObject(in, base), in);
        text.resize(in.ConsumeIntegralInRange<size_t>(0, text.size()));
        laid.bytes = text; // broken, mostly
        return laid;
    }
    case 4:
        laid.bytes = in.ConsumeRandomLengthString(200);
        return laid;
    default:
        laid.bytes = Text(MakeObject(in, base), in) + (in.ConsumeIntegralInRange(0, 7) == 0 ? " trailing" : "");
        return laid;
    }
}

std::string LayerPath(int layer, const std::string &service)
{
    return kLayerDirs[layer] + service + ".cfg";
}

void Lay(int layer, const std::string &service, const Laid &laid)
{
    const std::string path = LayerPath(layer, service);
    if (laid.directory) {
        corvfuzz::MakeDirs(path + "/inside");
    } else if (!laid.link.empty()) {
        corvfuzz::MakeDirs(kLayerDirs[layer]);
        FUZZ_CHECK(symlink(laid.link.c_str(), path.c_str()) == 0, "cannot link " << path);
    } else if (laid.bytes) {
        corvfuzz::WriteFile(path, *laid.bytes);
    }
}

// ---- The model of the layering ----

struct Rule {
    const char *key;
    const char *parent;
    Json::Kind kind;
    bool required;
};
const Rule kRules[] = {
    {"service_name", nullptr, Json::String, false},     {"user_controllable", nullptr, Json::String, false},
    {"support_one_click_enable", nullptr, Json::String, false}, {"auto_start", nullptr, Json::String, true},
    {"volume", "required_resource", Json::Array, false}, {"share", "required_resource", Json::Array, false},
    {"custom", "required_resource", Json::Array, false}, {"init_job_map", nullptr, Json::Object, true},
    {"upstart", "init_job_map", Json::Array, true},     {"sysv", "init_job_map", Json::Array, false},
    {"required_corvservice", nullptr, Json::Array, false}, {"conflict_corvservice", nullptr, Json::Array, false},
    {"firewall_section_map", nullptr, Json::Array, false}, {"status_hook", nullptr, Json::String, false},
    {"start_hook", nullptr, Json::String, false},       {"stop_hook", nullptr, Json::String, false},
    {"restart_hook", nullptr, Json::String, false},     {"reload_hook", nullptr, Json::String, false},
    {"display_name", nullptr, Json::String, false},     {"skip_bootup_check", nullptr, Json::String, false},
    {"request_service", nullptr, Json::Array, false},   {"set_start_on_bootup", nullptr, Json::String, false},
    {"set_stop_on_bootup", nullptr, Json::String, false},
};

// The key table over a parsed file (of any JSON kind: members of a
// non-object are never there).
bool Valid(const Json &root)
{
    for (const Rule &rule : kRules) {
        const Json *container = &root;
        if (rule.parent != nullptr) {
            container = root.Member(rule.parent);
            if (container == nullptr) {
                if (rule.required) {
                    return false;
                }
                continue;
            }
            if (container->kind != Json::Object) {
                return false;
            }
        }
        const Json *member = container->Member(rule.key);
        if (member == nullptr) {
            if (rule.required) {
                return false;
            }
            continue;
        }
        // json-c counts an int as a double too, never the other way round.
        if (member->kind != rule.kind || (rule.kind == Json::Array && member->items.empty())) {
            return false;
        }
    }
    return true;
}

struct Info {
    int type;
    const char *key;
    const char *parent;
    int layer;
};
const Info kInfos[] = {
    {0x1, "volume", "required_resource", 1},  {0x2, "share", "required_resource", 1},
    {0x4, "upstart", "init_job_map", 1},      {0x8, "sysv", "init_job_map", 1},
    {0x10, "required_corvservice", nullptr, 1}, {0x20, "conflict_corvservice", nullptr, 1},
    {0x40, "firewall_section_map", nullptr, 1}, {0x80, "custom", nullptr, 2},
    {0x100, "request_service", nullptr, 1},
};

const Info *FindInfo(int type)
{
    for (const Info &info : kInfos) {
        if (info.type == type) {
            return &info;
        }
    }
    return nullptr;
}

// The files of one service as the model knows them.
struct Service {
    std::string name;
    Laid layers[3];

    bool Regular(int layer) const { return layers[layer].bytes.has_value() && !layers[layer].directory; }
    std::optional<Json> Parsed(int layer) const
    {
        return Regular(layer) ? ParseAsFile(*layers[layer].bytes) : std::nullopt;
    }
    // The base object, when the base is a regular file that parses as an
    // object and passes the key table.
    std::optional<Json> Base() const
    {
        auto parsed = Parsed(0);
        if (!parsed || parsed->kind != Json::Object || !Valid(*parsed)) {
            return std::nullopt;
        }
        return parsed;
    }
    // What reading an overlay gives: an object (empty for no file or one
    // that does not parse), or nothing for a file that parses as something
    // else, which the read deletes.
    std::optional<Json> ReadOverlay(int layer)
    {
        auto parsed = Parsed(layer);
        if (!parsed) {
            return Json{Json::Object, 0, "", {}, {}};
        }
        if (parsed->kind != Json::Object) {
            layers[layer] = Laid{};
            return std::nullopt;
        }
        return parsed;
    }
    std::optional<Json> Merged()
    {
        auto merged = Base();
        if (!merged) {
            return std::nullopt;
        }
        for (int layer : {1, 2}) {
            if (auto overlay = ReadOverlay(layer)) {
                for (const auto &[key, value] : overlay->members) {
                    merged->members[key] = value;
                }
            }
        }
        return merged;
    }
};

// ---- Checks ----

std::string Show(const std::optional<std::string> &text)
{
    return text ? corvfuzz::Printable(*text) : "<none>";
}

std::string Describe(const Service &service)
{
    std::string out;
    for (int layer = 0; layer < 3; ++layer) {
        out += "\n  layer " + std::to_string(layer) + ": " +
               (service.layers[layer].directory ? "<directory>" : Show(service.layers[layer].bytes));
    }
    return out;
}

// The files on disk are what the model says: gone when it says so, the same
// bytes otherwise.
void CheckFiles(const Service &service, const char *when)
{
    for (int layer = 0; layer < 3; ++layer) {
        const Laid &laid = service.layers[layer];
        if (laid.directory) {
            continue;
        }
        const auto bytes = corvfuzz::ReadFile(LayerPath(layer, service.name));
        FUZZ_CHECK(bytes == laid.bytes, when << ": layer " << layer << " of " << service.name << " holds "
                                             << Show(bytes) << ", the model says " << Show(laid.bytes));
    }
}

void CheckNoTemporaries()
{
    for (const char *dirPath : kLayerDirs) {
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(dirPath), closedir);
        if (!dir) {
            continue;
        }
        while (const dirent *entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            FUZZ_CHECK(name == "." || name == ".." || name.size() < 4 || name.substr(name.size() - 4) == ".cfg",
                       "a rewrite left " << dirPath << name << " behind");
        }
    }
}

// json-c's strings hold their bytes; the routines hand them on as C strings.
std::string CString(const std::string &text)
{
    return text.substr(0, text.find('\0'));
}

std::optional<std::string> LibraryString(const std::string &service, const char *key, int *pResult)
{
    char buf[4096];
    *pResult = CORVServiceCfgStringValueGet(service.c_str(), key, buf, sizeof buf);
    return *pResult == 1 ? std::optional<std::string>(buf) : std::nullopt;
}

void CheckStrings(Service &service, const std::optional<Json> &merged)
{
    for (const char *key : kKeys) {
        WLIBCErrSet(0, nullptr, 0);
        int result = 0;
        const auto read = LibraryString(service.name, key, &result);
        const Json *member = merged ? merged->Member(key) : nullptr;
        const int expected = !merged ? -1 : member == nullptr ? 0 : member->kind == Json::String ? 1 : -1;
        FUZZ_CHECK(result == expected, "string " << key << " answered " << result << ", the model says " << expected
                                                 << Describe(service));
        if (expected == -1 && merged) {
            FUZZ_CHECK(WLIBCErrCodeGet() == ERR_BAD_FORMAT, "a member of another kind without its error code");
        }
        if (expected != 1) {
            continue;
        }
        const std::string value = CString(member->text);
        FUZZ_CHECK(read == value, "string " << key << " read " << Show(read) << ", the model says "
                                            << corvfuzz::Printable(value) << Describe(service));
        // The exact size holds it; one byte less gets it cut by one byte:
        // the routine formats bounded, and the run state relies on the cut.
        std::vector<char> exact(value.size() + 1, 'X');
        FUZZ_CHECK(CORVServiceCfgStringValueGet(service.name.c_str(), key, exact.data(),
                                                static_cast<int>(exact.size())) == 1 &&
                       exact.data() == value,
                   "the exact size did not hold " << corvfuzz::Printable(value));
        if (!value.empty()) {
            std::vector<char> shorter(value.size() + 1, 'X');
            FUZZ_CHECK(CORVServiceCfgStringValueGet(service.name.c_str(), key, shorter.data(),
                                                    static_cast<int>(value.size())) == 1 &&
                           std::string(shorter.data()) == value.substr(0, value.size() - 1) &&
                           shorter[value.size()] == 'X',
                       "one byte short: " << corvfuzz::Printable(shorter.data()) << " of "
                                          << corvfuzz::Printable(value));
        }
    }
}

bool SameIgnoringCase(const std::string &a, const char *b)
{
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void CheckRunState(Service &service, const std::optional<Json> &merged)
{
    // Both texts are read into 6-byte buffers.
    auto text = [&](const char *key) -> std::optional<std::string> {
        const Json *member = merged ? merged->Member(key) : nullptr;
        return member != nullptr && member->kind == Json::String ? std::optional(CString(member->text).substr(0, 5))
                                                                 : std::nullopt;
    };
    int expected = -1;
    const Json *pause = merged ? merged->Member("pause") : nullptr;
    if (auto autoStart = text("auto_start"); autoStart && (pause == nullptr || pause->kind == Json::String)) {
        const auto pauseText = text("pause");
        if (SameIgnoringCase(*autoStart, "yes")) {
            expected = pauseText && SameIgnoringCase(*pauseText, "yes") ? SERVICE_RUN_PAUSED : SERVICE_RUN_ENABLED;
        } else if (SameIgnoringCase(*autoStart, "no")) {
            expected = SERVICE_RUN_DISABLED;
        } else if (SameIgnoringCase(*autoStart, "pause")) {
            expected = SERVICE_RUN_PAUSED;
        }
    }
    int state = 0;
    const int result = CORVServiceCfgRunKeyGet(service.name.c_str(), &state);
    FUZZ_CHECK((result == 0 ? state : -1) == expected,
               "run state " << result << "/" << state << ", the model says " << expected << Describe(service));
    const int enabled = expected == SERVICE_RUN_ENABLED || expected == SERVICE_RUN_PAUSED;
    FUZZ_CHECK(CORVServiceIsEnabled(service.name.c_str()) == enabled, "enabled is not " << enabled);
    const Json *package = merged ? merged->Member("is_package") : nullptr;
    const int isPackage = package != nullptr && package->kind == Json::String &&
                          CString(package->text).substr(0, 31) == "yes";
    FUZZ_CHECK(CORVServiceIsPackage(service.name.c_str()) == isPackage, "package is not " << isPackage);
}

std::vector<std::string> Items(const SzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        const char *item = WLIBCSzListGet(list, i);
        items.emplace_back(item != nullptr ? item : "");
    }
    return items;
}

void CheckInfoGet(Service &service, const std::optional<Json> &merged, FuzzedDataProvider &in, int type)
{
    // The caller's list may hold items already: they are not added twice.
    std::vector<std::string> expected;
    ListPtr list(WLIBCSzListAlloc(512));
    FUZZ_CHECK(list != nullptr, "list allocation");
    for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
        const std::string item = CString(Word(in));
        if (item.empty()) {
            continue;
        }
        corv::Lend(list, [&](SzList **pList) { return WLIBCSzListPush(pList, item.c_str()); });
        expected = Items(list.get());
    }
    const Info *info = FindInfo(type);
    int expectedResult = 0;
    if (info == nullptr || !merged) {
        expectedResult = -1;
    } else {
        const Json *container = info->parent ? merged->Member(info->parent) : &*merged;
        if (container != nullptr && container->kind != Json::Object) {
            expectedResult = -1;
        } else if (const Json *array = container ? container->Member(info->key) : nullptr;
                   array != nullptr && array->kind == Json::Array) {
            for (const Json &item : array->items) {
                const std::string text = CString(item.text);
                if (item.kind == Json::String && std::find(expected.begin(), expected.end(), text) == expected.end()) {
                    expected.push_back(text);
                }
            }
        }
    }
    WLIBCErrSet(0, nullptr, 0);
    const int result =
        corv::Lend(list, [&](SzList **pList) { return CORVServiceCfgConfigInfoGet(service.name.c_str(), type, pList); });
    FUZZ_CHECK(result == expectedResult, "info 0x" << std::hex << type << " answered " << std::dec << result
                                                   << Describe(service));
    if (info == nullptr) {
        FUZZ_CHECK(WLIBCErrCodeGet() == ERR_INVALID_ARGUMENT, "an unknown type without its error code");
    }
    if (result == 0) {
        // An empty string stored first in a list's block reads as a gap from
        // then on (the string list's layout), so a later "" is not found
        // there and goes in once more: "" is compared by its presence only.
        auto withoutEmpty = [](std::vector<std::string> items) {
            const bool empty = std::find(items.begin(), items.end(), "") != items.end();
            items.erase(std::remove(items.begin(), items.end(), ""), items.end());
            items.push_back(empty ? "<empty>" : "<none>");
            return items;
        };
        FUZZ_CHECK(withoutEmpty(Items(list.get())) == withoutEmpty(expected), "info 0x" << std::hex << type << " read " << corvfuzz::PrintableList(Items(list.get()))
                                                            << ", the model says " << corvfuzz::PrintableList(expected)
                                                            << Describe(service));
    }
}

void CheckReads(Service &service, FuzzedDataProvider &in, const char *when)
{
    auto merged = service.Merged();
    JsonPtr library(CORVServiceCfgMergedObjectGet(service.name.c_str()));
    FUZZ_CHECK(bool(library) == merged.has_value(), when << ": merged object " << (library ? "read" : "refused")
                                                         << Describe(service));
    if (library) {
        FUZZ_CHECK(FromLibrary(library.get()) == *merged, when << ": the merged object "
                                                               << json_object_to_json_string(library.get())
                                                               << " is not the model's" << Describe(service));
    }
    CheckFiles(service, when);
    const std::string base = LayerPath(0, service.name);
    const auto parsed = service.Parsed(0);
    const int valid = service.Regular(0) ? (parsed && Valid(*parsed) ? 0 : -1) : -1;
    FUZZ_CHECK(service.layers[0].directory || CORVServiceCfgValidate(base.c_str()) == valid,
               when << ": validation is not " << valid << Describe(service));
    CheckStrings(service, merged);
    CheckRunState(service, merged);
    for (const Info &info : kInfos) {
        CheckInfoGet(service, merged, in, info.type);
    }
    CheckInfoGet(service, merged, in, in.PickValueInArray({0, 0x3, 0x81, 0x200, -1}));
}

// One info list written to its layer, as the model expects it.
void CheckInfoSet(Service &service, const Service &other, FuzzedDataProvider &in)
{
    const int type = in.ConsumeIntegralInRange(0, 9) == 0 ? in.PickValueInArray({0, 0x3, 0x180, 0x400})
                                                          : in.PickValueInArray(kInfos).type;
    std::vector<std::string> values;
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        values.push_back(!values.empty() && in.ConsumeBool() ? values.front() : CString(Word(in)));
    }
    ListPtr list(WLIBCSzListAlloc(512));
    for (const auto &value : values) {
        corv::Lend(list, [&](SzList **pList) { return WLIBCSzListPush(pList, value.c_str()); });
    }
    const bool nullList = values.empty() && in.ConsumeBool();

    const Info *info = FindInfo(type);
    std::optional<Json> layerObject;
    bool expectWritten = false;
    if (info != nullptr) {
        const int layer = info->layer;
        layerObject = service.ReadOverlay(layer); // the model deletes a non-object
        if (layerObject) {
            Json *container = &*layerObject;
            if (info->parent != nullptr) {
                Json &parent = layerObject->members[info->parent];
                if (parent.kind != Json::Object) {
                    parent = Json{Json::Object, 0, "", {}, {}};
                }
                container = &parent;
            }
            container->members.erase(info->key);
            if (!values.empty()) {
                Json array{Json::Array, 0, "", {}, {}};
                for (const auto &value : values) {
                    array.items.push_back(Json{Json::String, 0, value, {}, {}});
                }
                container->members[info->key] = array;
            }
            // A directory in the file's place cannot be replaced.
            expectWritten = !service.layers[layer].directory;
        }
    }
    const Service before = service;
    WLIBCErrSet(0, nullptr, 0);
    const int result = CORVServiceCfgConfigInfoSet(service.name.c_str(), type, nullList ? nullptr : list.get());
    FUZZ_CHECK(result == (expectWritten ? 0 : -1), "writing info 0x" << std::hex << type << " answered " << std::dec
                                                                      << result << Describe(before));
    if (info == nullptr) {
        FUZZ_CHECK(WLIBCErrCodeGet() == ERR_INVALID_ARGUMENT, "an unknown type without its error code");
    }
    if (expectWritten) {
        const std::string path = LayerPath(info->layer, service.name);
        const auto bytes = corvfuzz::ReadFile(path);
        FUZZ_CHECK(bytes.has_value(), "the written layer is gone");
        const auto written = ParseAsFile(*bytes);
        FUZZ_CHECK(written == layerObject, "the layer reads back " << Show(bytes) << Describe(before));
        struct stat st{};
        FUZZ_CHECK(stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644, "the layer's mode is "
                                                                                      << std::oct << st.st_mode);
        struct stat link{};
        FUZZ_CHECK(lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode), "the layer is no plain file now");
        service.layers[info->layer] = Laid{bytes, false, ""};
    }
    CheckFiles(service, "after writing an info list");
    CheckFiles(other, "the other service, after writing an info list");
    CheckNoTemporaries();
}

// The layer paths: a name is one path component, and the path fits its
// buffer exactly or is refused.
void CheckPath(FuzzedDataProvider &in)
{
    std::string name = in.ConsumeRandomLengthString(40);
    name = CString(name);
    const int layer = in.ConsumeIntegralInRange(-1, 3);
    const bool named = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    char path[4096];
    WLIBCErrSet(0, nullptr, 0);
    const int result = CORVServiceCfgConfigPathGet(layer, name.c_str(), path, sizeof path);
    if (layer < 0 || layer > 2 || !named) {
        FUZZ_CHECK(result == -1 && WLIBCErrCodeGet() == ERR_INVALID_ARGUMENT,
                   "the path of " << corvfuzz::Printable(name) << " in layer " << layer << " was made");
        return;
    }
    const std::string expected = LayerPath(layer, name);
    FUZZ_CHECK(result == 0 && path == expected, "the path of " << corvfuzz::Printable(name) << " is " << path);
    std::vector<char> exact(expected.size() + 1);
    FUZZ_CHECK(CORVServiceCfgConfigPathGet(layer, name.c_str(), exact.data(), static_cast<int>(exact.size())) == 0,
               "the exact size was refused");
    FUZZ_CHECK(CORVServiceCfgConfigPathGet(layer, name.c_str(), exact.data(), static_cast<int>(expected.size())) ==
                       -1 &&
                   WLIBCErrCodeGet() == ERR_BUFFER_TOO_SMALL,
               "a buffer one byte short was taken");
}

// The enumeration: the names of the services whose base is a regular
// ".cfg" file passing the key table, in any order; every other regular base
// goes to the error directory as it is (a link as a link).
void CheckEnum(Service &service, Service &other)
{
    std::vector<std::string> expected;
    std::vector<Service *> moved;
    for (Service *each : {&service, &other}) {
        if (!each->Regular(0)) {
            continue;
        }
        if (each->Base()) {
            expected.push_back(each->name);
        } else {
            moved.push_back(each);
        }
    }
    ListPtr names(WLIBCSzListAlloc(512));
    FUZZ_CHECK(names != nullptr, "list allocation");
    const int result = corv::Lend(names, [](SzList **pList) { return CORVServiceEnum(pList); });
    auto listed = Items(names.get());
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(result == 0 && listed == expected, "the services listed are " << corvfuzz::PrintableList(listed)
                                                                             << Describe(service) << Describe(other));
    for (Service *each : moved) {
        const std::string aside = std::string(kLayerDirs[0]) + "error/" + each->name + ".cfg";
        struct stat st{};
        FUZZ_CHECK(lstat(aside.c_str(), &st) == 0, each->name << "'s invalid base was not moved aside");
        if (each->layers[0].link.empty()) {
            FUZZ_CHECK(corvfuzz::ReadFile(aside) == each->layers[0].bytes, each->name << "'s base changed on its way");
        } else {
            FUZZ_CHECK(S_ISLNK(st.st_mode), each->name << "'s link was not moved as a link");
        }
        each->layers[0] = Laid{};
        // A link to the base moved leads nowhere now.
        for (Laid &laid : service.layers) {
            if (laid.link == LayerPath(0, each->name)) {
                laid.bytes.reset();
            }
        }
    }
    CheckFiles(service, "after the enumeration");
    CheckFiles(other, "the other service, after the enumeration");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll("/usr/corv/etc/corvservice.d");
    corvfuzz::RemoveAll("/usr/corv/etc/corvservice.override");
    corvfuzz::RemoveAll("/run/corvservice");

    // Names that are one path component, odd ones included.
    Service service;
    service.name = in.PickValueInArray({"svc", "a b", "$(touch x)", "-x", "..x", "x.cfg", "UPPER", "%s%n"});
    Service other;
    other.name = kOther;
    for (int layer = 0; layer < 3; ++layer) {
        other.layers[layer].bytes = Text(MakeObject(in, layer == 0), in);
        Lay(layer, other.name, other.layers[layer]);
    }
    for (int layer = 0; layer < 3; ++layer) {
        service.layers[layer] = MakeLayer(in, layer == 0);
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            // A link to the other service's file: read through, and
            // replaced (never written through) by a rewrite.
            const int target = in.ConsumeIntegralInRange(0, 2);
            service.layers[layer] = Laid{other.layers[target].bytes, false, LayerPath(target, other.name)};
        }
        Lay(layer, service.name, service.layers[layer]);
    }

    CheckReads(service, in, "as laid");
    for (int i = in.ConsumeIntegralInRange(1, 3); i > 0; --i) {
        CheckInfoSet(service, other, in);
        CheckReads(service, in, "after a write");
    }
    CheckFiles(other, "the other service at the end");
    CheckPath(in);
    CheckEnum(service, other);
    return 0;
}
