// The disk compatibility database and the drive attribute database. A disk
// (model, firmware and vendor from the input) meets a database built from
// the input: model keys exact, as patterns that match or not, or that do
// not compile; firmware entries and "default"; timelines with version texts
// as strings or numbers, interval arrays of every length, every word and
// members of the wrong type at each level; sometimes the file's bytes
// mangled. The verdict must be the one a model of the format works out from
// the tree json-c reads (a file json-c does not read is refused: 0), and
// the same on a second call. The drive attribute database's answer and
// configuration must follow its model; its copy in "/tmp" gives the same
// answers, and a link or a foreign file planted there is never read.
#include "appliance.h"
#include "fuzz_support.h"
#include "hwlib.h"
#include "json_ptr.h"
#include "regex_re2.h"
#include "simulated_disks.h"

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The device the library is asked about and the files it reads for it. LayDisk lays sda's model,
// vendor and identify data; kDb is removed and rewritten on every run before the verdict is asked,
// and kAttrCopy is removed at the start of each run, so each attribute check starts with no copy
// in "/tmp".
const std::string kDevice = "/dev/sda";
const std::string kDb = "/var/lib/disk-compatibility/qx200_host_v7.db";
const std::string kAttrDb = "/var/lib/drive_attribute/drive_attribute.db";
const std::string kAttrCopy = "/tmp/drive_attribute.db";
// The file a planted link at kAttrCopy points to; its content must be unchanged after the library
// has answered.
const std::string kPlanted = "/tmp/fuzz-compatdb-planted";

using Json = corv::JsonPtr;

// ---- Writing JSON from the input ----

std::string Object(const std::vector<std::pair<std::string, std::string>> &members)
{
    // Keys are quoted by JsonQuote, but values go in as they are, so callers pass already-written
    // JSON. Repeated keys are not dropped here; the callers that need distinct keys filter them
    // with a set first.
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        out += (i == 0 ? "" : ",") + corvfuzz::JsonQuote(members[i].first) + ":" + members[i].second;
    }
    return out + "}";
}

std::string Array(const std::vector<std::string> &elements)
{
    // Elements are joined raw with commas, e.g. {"1", "null"} gives [1,null] and an empty list
    // gives [].
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        out += (i == 0 ? "" : ",") + elements[i];
    }
    return out + "]";
}

// A value of the wrong kind for any place.
std::string Stray(FuzzedDataProvider &in)
{
    // Eight values, each of a different JSON kind, so that a stray in any place has some chance of
    // being the one kind the reader does not expect there.
    return in.PickValueInArray({"null", "1", "\"support\"", "[]", "{}", "true", "-7.5", "[null]"});
}

std::string VersionText(FuzzedDataProvider &in)
{
    const int build = in.PickValueInArray({0, 30000, 31000, 31500, 42000, 64570, 99999});
    const int nano = in.PickValueInArray({0, 1, 2, 3, 10, 25});
    // Cases 0 to 3, half the range, give the quoted text "build.nano". Cases 4 and 5 give unquoted
    // numbers, which json-c keeps as an int or a double; TimelineVerdict still reads them through
    // their string form. Case 6 gives texts that "%f" reads only in part or not at all, and case 7
    // gives a stray.
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 4:
        return std::to_string(build); // a number
    case 5:
        return std::to_string(build) + "." + std::to_string(nano); // a number with a fraction
    case 6:
        return corvfuzz::JsonQuote(in.PickValueInArray({"", "abc", "31000.x", " 31000.5", "1e5", "nan", "-1.0"}));
    case 7:
        return Stray(in);
    default:
        return corvfuzz::JsonQuote(std::to_string(build) + "." + std::to_string(nano));
    }
}

std::string Interval(FuzzedDataProvider &in)
{
    // One interval in ten is a stray, and one in ten of the rest lacks "compatibility"; both lead
    // TimelineVerdict to 0. Among the words, only "support" and "not_support" have verdicts of
    // their own (1 and 3). "Support", "not_supported" and "" all fall to 2.
    if (in.ConsumeIntegralInRange(0, 9) == 9) {
        return Stray(in);
    }
    if (in.ConsumeIntegralInRange(0, 9) == 9) {
        return Object({{"other", "\"support\""}});
    }
    const std::string word = in.ConsumeIntegralInRange(0, 9) == 9
                                 ? Stray(in)
                                 : corvfuzz::JsonQuote(in.PickValueInArray({"support", "unverified", "not_support", "Support",
                                                              "not_supported", ""}));
    return Object({{"compatibility", word}});
}

std::string Timeline(FuzzedDataProvider &in)
{
    // One timeline in twelve is a stray; Member then finds neither array, n is 0 and m is 0, so m
    // != n + 1 and the verdict is 0.
    if (in.ConsumeIntegralInRange(0, 11) == 11) {
        return Stray(in);
    }
    const int versions = in.ConsumeIntegralInRange(0, 4);
    // Mostly one interval more than versions, as the format asks.
    int intervals = versions + 1;
    // One time in six the interval count is drawn from 0 to 6 instead, which mostly breaks the n +
    // 1 rule and so yields 0.
    if (in.ConsumeIntegralInRange(0, 5) == 5) {
        intervals = in.ConsumeIntegralInRange(0, 6);
    }
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> texts, objects;
    for (int i = 0; i < versions; ++i) {
        texts.push_back(VersionText(in));
    }
    for (int i = 0; i < intervals; ++i) {
        objects.push_back(Interval(in));
    }
    // With no versions, "znm_ver" is sometimes left out. An absent array and an empty one both
    // give n = 0, so one interval is needed and index 0 is used either way.
    const bool withVersions = versions > 0 || in.ConsumeBool();
    if (withVersions) {
        // A stray in place of "znm_ver" counts as missing (n = 0). A stray in place of the
        // intervals gives m = 0, which never equals n + 1.
        members.emplace_back("znm_ver", in.ConsumeIntegralInRange(0, 15) == 15 ? Stray(in) : Array(texts));
    }
    members.emplace_back("compatibility_interval", in.ConsumeIntegralInRange(0, 15) == 15 ? Stray(in) : Array(objects));
    // The two members are swapped at random, so the verdict must not depend on their order in the
    // object.
    if (in.ConsumeBool() && members.size() == 2) {
        std::swap(members[0], members[1]);
    }
    return Object(members);
}

// makers picks which vendor string LayDisk writes; for such a disk ModelVerdict turns a
// not-support verdict of 3 into 5.
struct Disk {
    std::string model;
    std::string firmware;
    bool makers;
};

// One entry in twelve is a stray. Otherwise there are 1 to 3 draws from the key list, and the set
// drops repeats. When the disk's firmware equals one of the fixed keys, or is "default" itself,
// the two picks coincide into one member.
std::string ModelEntry(FuzzedDataProvider &in, const Disk &disk)
{
    if (in.ConsumeIntegralInRange(0, 11) == 11) {
        return Stray(in);
    }
    std::vector<std::pair<std::string, std::string>> members;
    std::set<std::string> used;
    const int n = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < n; ++i) {
        const std::string key = in.PickValueInArray<std::string>({disk.firmware, "default", "82.00A82", "FW01", ""});
        if (used.insert(key).second) {
            members.emplace_back(key, Timeline(in));
        }
    }
    return Object(members);
}

std::string ModelKey(FuzzedDataProvider &in, const Disk &disk)
{
    // Case 0 is the exact model. Case 1 is patterns that compile. Case 2 is patterns the C library
    // or RE2 refuse, plus the empty key. Case 3 is the first half of the model, which is never an
    // exact match. Cases 4 and 5 are random text.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return disk.model;
    case 1:
        return in.PickValueInArray({"XK[0-9]+NV", "^WDC", "EFRX", "wd40", "^ST[0-9]+", "CT.*SSD$", "Corv.*"});
    case 2:
        return in.PickValueInArray({"(", "[a-", "*x", "a{2,1}", "\\", ""});
    case 3:
        return disk.model.substr(0, disk.model.size() / 2);
    default:
        return in.ConsumeRandomLengthString(24);
    }
}

std::string Database(FuzzedDataProvider &in, const Disk &disk)
{
    std::vector<std::pair<std::string, std::string>> models;
    std::set<std::string> used;
    const int n = in.ConsumeIntegralInRange(1, 5);
    for (int i = 0; i < n; ++i) {
        std::string key = ModelKey(in, disk);
        // A key holding NUL is left out, as is a repeat, so the object has at most five distinct
        // keys. ModelVerdict passes keys on as C strings.
        if (key.find('\0') == std::string::npos && used.insert(key).second) {
            models.emplace_back(key, ModelEntry(in, disk));
        }
    }
    std::vector<std::pair<std::string, std::string>> top;
    if (in.ConsumeIntegralInRange(0, 7) == 7) {
        // A top-level "version" member is sometimes added; the model ignores it.
        top.emplace_back("version", "3");
    }
    // Cases 13 to 15 each leave ModelVerdict without an object under the key it reads, so they
    // must give 0. The default covers 0 to 12.
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 13:
        break; // no info at all
    case 14:
        top.emplace_back("disk_compatbility_info", Stray(in));
        break;
    case 15:
        top.emplace_back("disk_compatibility_info", Object(models)); // the key spelt right is another key
        break;
    default:
        top.emplace_back("disk_compatbility_info", Object(models));
        break;
    }
    // One time in sixteen the top object is wrapped in an array; the database is then no object
    // and the verdict is 0.
    return in.ConsumeIntegralInRange(0, 15) == 15 ? Array({Object(top)}) : Object(top);
}

// One byte changed, removed or added, or the whole cut short.
void Mangle(FuzzedDataProvider &in, std::string &text)
{
    // Each run makes 1 to 3 edits. A cut at position 0 empties the text, and the loop then stops
    // early; e.g. "{}" cut at 1 becomes "{".
    const int changes = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < changes && !text.empty(); ++i) {
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            text[at] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
            break;
        case 1:
            text.erase(at, 1);
            break;
        case 2:
            text.insert(at, 1, static_cast<char>(in.ConsumeIntegral<uint8_t>()));
            break;
        default:
            text.resize(at);
            break;
        }
    }
}

// ---- The model of the compatibility verdict ----

// A version text read as the database's are compared: a float, as "%f"
// reads it (so nano 10 reads .1 and sorts below nano 2).
std::optional<float> Number(const char *text)
{
    // sscanf's "%f" reads the longest leading float and ignores the rest. So "31000.x" reads
    // 31000, " 31000.5" skips the blank, and "-5.-1" reads -5. "abc" and "" convert nothing,
    // giving nullopt.
    if (text == nullptr) {
        return std::nullopt;
    }
    float value = 0;
    if (std::sscanf(text, "%f", &value) != 1) {
        return std::nullopt;
    }
    return value;
}

json_object *Member(json_object *obj, const char *key, bool *present)
{
    // present is true only when obj is an object holding the key. The returned value can still be
    // null when the member is JSON null, and callers rely on that difference.
    json_object *value = nullptr;
    *present = obj != nullptr && json_object_is_type(obj, json_type_object) && json_object_object_get_ex(obj, key, &value);
    return value;
}

size_t ArrayLength(json_object *obj, const char *key, json_object **array)
{
    bool present = false;
    *array = Member(obj, key, &present);
    // A missing member and one of another kind both give length 0 and a null array pointer.
    if (*array == nullptr || !json_object_is_type(*array, json_type_array)) {
        *array = nullptr; // a member that is no array counts as missing
        return 0;
    }
    return json_object_array_length(*array);
}

// Returns 0 for a malformed timeline, 1 for "support", 3 for "not_support" and 2 for any other
// word.
int TimelineVerdict(json_object *timeline, const std::string &version)
{
    json_object *versions = nullptr;
    json_object *intervals = nullptr;
    const size_t n = ArrayLength(timeline, "znm_ver", &versions);
    const size_t m = ArrayLength(timeline, "compatibility_interval", &intervals);
    // E.g. two version texts need exactly three intervals; two and two, or an unreadable "znm_ver"
    // with two intervals, give 0.
    if (m != n + 1) {
        return 0;
    }
    size_t index = 0;
    if (versions != nullptr) {
        // Example: version "31500.0" against ["31000.5","42000.0"] stops at index 1, the second
        // interval; "99999.0" finds no text above it and takes index 2, the last. The fallback of
        // 0 is never used for the run's version, which to_string always makes readable.
        const float value = Number(version.c_str()).value_or(0.0f);
        // Interval i holds the versions from text i-1 up to text i: the
        // first text strictly above the version; none: the last interval.
        index = n;
        for (size_t i = 0; i < n; ++i) {
            json_object *element = json_object_array_get_idx(versions, i);
            if (element == nullptr) {
                continue; // a null element is skipped
            }
            const auto bound = Number(json_object_get_string(element));
            // Elements that "%f" cannot read, such as {} or "abc", are passed over like null ones.
            // So is "nan", since no comparison with NaN is true.
            if (bound && *bound > value) {
                index = i;
                break;
            }
        }
    }
    // index is at most n, and m is n + 1, so it is always in range. A stray interval is no object,
    // so Member yields null and the verdict is 0.
    json_object *interval = json_object_array_get_idx(intervals, index);
    bool present = false;
    json_object *word = Member(interval, "compatibility", &present);
    if (word == nullptr) {
        return 0;
    }
    const char *text = json_object_get_string(word);
    const std::string w = text != nullptr ? text : "";
    return w == "support" ? 1 : w == "not_support" ? 3 : 2;
}

// A key matches as RE2 reads it after its rewriting (fuzz_regexdiff holds
// that reading to the C library's); one the C library or RE2 refuses
// matches nothing.
bool PatternMatches(const std::string &pattern, const std::string &model)
{
    // Keys are compiled as extended patterns that ignore case.
    return corv::RegexRe2(pattern.c_str(), REG_EXTENDED | REG_ICASE, 0).Match(model.c_str(), false);
}

// Returns 0 for a database that cannot be judged, 2 for a model no key names, and otherwise the
// timeline verdict, with 3 raised to 5 for the maker's disks.
int ModelVerdict(json_object *db, const Disk &disk, const std::string &version)
{
    if (db == nullptr || !json_object_is_type(db, json_type_object)) {
        return 0;
    }
    bool present = false;
    json_object *info = Member(db, "disk_compatbility_info", &present);
    // Models live in an object: anything else is a malformed database.
    if (info == nullptr || !json_object_is_type(info, json_type_object)) {
        return 0;
    }
    // An exact key wins even when its value is JSON null, since present is used rather than the
    // pointer. Only when no key is exact are all keys tried as patterns, in the object's order,
    // and the first match is taken.
    json_object *entry = Member(info, disk.model.c_str(), &present);
    bool listed = present;
    if (!listed) {
        json_object_object_foreach(info, key, value)
        {
            if (PatternMatches(key, disk.model)) {
                entry = value;
                listed = true;
                break;
            }
        }
    }
    if (!listed) {
        return 2;
    }
    // A listed model without a usable firmware entry cannot be judged.
    json_object *timeline = Member(entry, disk.firmware.c_str(), &present);
    // The fallback to "default" happens only when the firmware key is absent. A firmware member
    // that is present but null stays null and gives 0.
    if (!present) {
        timeline = Member(entry, "default", &present);
    }
    if (timeline == nullptr) {
        return 0;
    }
    const int verdict = TimelineVerdict(timeline, version);
    return verdict == 3 && disk.makers ? 5 : verdict;
}

// ---- The drive attribute database ----

struct Conf {
    // result is -1 on failure, 2 when the model has no entry, 1 when it is no bundle, and 0 with
    // the full configuration. The other fields stay zero and empty unless result is 0.
    int result = -1;
    int32_t reserve = 0;
    int32_t threshold = 0;
    std::vector<std::vector<uint64_t>> attrs; // kind, id, shift, mask

    bool operator==(const Conf &) const = default;
};

std::string AttributeDb(FuzzedDataProvider &in, const Disk &disk)
{
    // One attribute in ten is a stray. Otherwise each of "id", "mask" and "shift" is left out one
    // time in twelve and is a stray one time in six. Masks include hex with and without "0x", an
    // over-long value and non-hex text.
    const auto attr = [&] {
        if (in.ConsumeIntegralInRange(0, 9) == 9) {
            return Stray(in);
        }
        std::vector<std::pair<std::string, std::string>> members;
        for (const char *key : {"id", "mask", "shift"}) {
            if (in.ConsumeIntegralInRange(0, 11) == 11) {
                continue;
            }
            if (std::string(key) == "mask") {
                members.emplace_back(key, in.ConsumeIntegralInRange(0, 5) == 5
                                              ? Stray(in)
                                              : corvfuzz::JsonQuote(in.PickValueInArray({"0xFFFF", "ffffffffffffffff", "0x0",
                                                                           "0x1ffffffffffffffff", "zz", "FF00"})));
            } else {
                members.emplace_back(key, in.ConsumeIntegralInRange(0, 5) == 5
                                              ? Stray(in)
                                              : std::to_string(in.ConsumeIntegralInRange(-3, 300)));
            }
        }
        return Object(members);
    };
    std::vector<std::pair<std::string, std::string>> entry;
    if (in.ConsumeIntegralInRange(0, 7) != 7) {
        // Values of several kinds; ModelConf reads them all through json_object_get_int, and null
        // or absent counts as no bundle.
        entry.emplace_back("is_bundle", in.PickValueInArray({"1", "0", "true", "false", "\"1\"", "2", "null"}));
    }
    if (in.ConsumeIntegralInRange(0, 7) != 7) {
        entry.emplace_back("bundle_reserve_1", std::to_string(in.ConsumeIntegral<int16_t>()));
    }
    if (in.ConsumeBool()) {
        entry.emplace_back("bad_block_cnt_thr", in.ConsumeBool() ? std::to_string(in.ConsumeIntegral<int16_t>())
                                                                 : Stray(in));
    }
    if (in.ConsumeIntegralInRange(0, 7) != 7) {
        std::vector<std::pair<std::string, std::string>> attrs;
        for (const char *name : {"avg_erase_count", "power_on_hour", "later_bad_block_count"}) {
            if (in.ConsumeIntegralInRange(0, 11) != 11) {
                attrs.emplace_back(name, attr());
            }
        }
        entry.emplace_back("bundle_smart_attrs", Object(attrs));
    }
    std::vector<std::pair<std::string, std::string>> top;
    if (in.ConsumeBool()) {
        // A decoy entry under another model, which must never be read for this disk.
        top.emplace_back("OTHER MODEL", Object({{"is_bundle", "1"}}));
    }
    if (in.ConsumeIntegralInRange(0, 5) != 5) {
        // One time in eight the entry's key carries a trailing blank, which is another key, so the
        // result is 2.
        top.emplace_back(in.ConsumeIntegralInRange(0, 7) == 7 ? disk.model + " " : disk.model,
                         in.ConsumeIntegralInRange(0, 11) == 11 ? Stray(in) : Object(entry));
    }
    return Object(top);
}

// Fails only when the member is absent or null; any other kind is converted by
// json_object_get_int.
bool IntOf(json_object *obj, const char *key, int32_t *value)
{
    bool present = false;
    json_object *member = Member(obj, key, &present);
    if (member == nullptr) {
        return false;
    }
    *value = json_object_get_int(member);
    return true;
}

Conf ModelConf(json_object *db, const Disk &disk)
{
    Conf conf;
    // A file json-c could not read gives -1. A top level that parses but is no object gives 2,
    // because Member finds no entry in it.
    if (db == nullptr) {
        conf.result = -1;
        return conf;
    }
    bool present = false;
    json_object *entry = Member(db, disk.model.c_str(), &present);
    if (entry == nullptr) {
        conf.result = 2;
        return conf;
    }
    int32_t bundle = 0;
    if (!IntOf(entry, "is_bundle", &bundle) || bundle == 0) {
        conf.result = 1;
        return conf;
    }
    conf.result = -1;
    int32_t reserve = 0;
    int32_t threshold = 0;
    if (!IntOf(entry, "bundle_reserve_1", &reserve)) {
        return conf;
    }
    // The threshold is optional and stays 0 when absent.
    IntOf(entry, "bad_block_cnt_thr", &threshold);
    json_object *attrs = Member(entry, "bundle_smart_attrs", &present);
    if (attrs == nullptr) {
        return conf;
    }
    // The list: later_bad_block_count, power_on_hour, avg_erase_count.
    std::vector<std::vector<uint64_t>> list;
    for (const auto &[name, kind] : {std::pair<const char *, int>{"avg_erase_count", 1}, {"power_on_hour", 0},
                                     {"later_bad_block_count", 2}}) {
        json_object *attr = Member(attrs, name, &present);
        int32_t id = 0;
        int32_t shift = 0;
        json_object *mask = Member(attr, "mask", &present);
        // Each of the three attributes needs id, mask and shift, present and not null; one missing
        // fails the whole configuration with -1.
        if (attr == nullptr || !IntOf(attr, "id", &id) || mask == nullptr || !IntOf(attr, "shift", &shift)) {
            return conf;
        }
        // The mask text is read as hex by strtoull: "0x0" gives 0, "zz" gives 0, and an over-long
        // value saturates at the largest value. id and shift are sign-extended first, so -3
        // compares equal to the library's int widened the same way.
        list.insert(list.begin(), {static_cast<uint64_t>(kind), static_cast<uint64_t>(static_cast<int64_t>(id)),
                                   static_cast<uint64_t>(static_cast<int64_t>(shift)),
                                   std::strtoull(json_object_get_string(mask), nullptr, 16)});
    }
    conf.result = 0;
    conf.reserve = reserve;
    conf.threshold = threshold;
    conf.attrs = list;
    return conf;
}

Conf LibraryConf()
{
    DRIVE_MODEL_CONF *raw = nullptr;
    Conf conf;
    // A nonzero result must leave raw null. The linked list is copied in its own order and then
    // freed, and the free must clear the pointer.
    conf.result = CORVDriveBundleModelConfGet(kDevice.c_str(), &raw);
    if (conf.result != 0) {
        FUZZ_CHECK(raw == nullptr, "a configuration was stored with result " << conf.result);
        return conf;
    }
    FUZZ_CHECK(raw != nullptr, "no configuration stored with result 0");
    conf.reserve = raw->bundleReserve1;
    conf.threshold = raw->badBlockCntThr;
    for (const DRIVE_SMART_ATTR *attr = raw->pAttrs; attr != nullptr; attr = attr->next) {
        conf.attrs.push_back({static_cast<uint64_t>(attr->kind), static_cast<uint64_t>(static_cast<int64_t>(attr->id)),
                              static_cast<uint64_t>(static_cast<int64_t>(attr->shift)), attr->mask});
    }
    CORVDriveBundleModelConfFree(&raw);
    FUZZ_CHECK(raw == nullptr, "the free left the pointer set");
    return conf;
}

std::string Describe(const Conf &conf)
{
    std::ostringstream out;
    out << conf.result << " reserve " << conf.reserve << " thr " << conf.threshold << " attrs";
    for (const auto &attr : conf.attrs) {
        // Masks print in hex; other values print in decimal.
        out << " {" << attr[0] << " " << attr[1] << " " << attr[2] << " 0x" << std::hex << attr[3] << std::dec << "}";
    }
    return out.str();
}

void CheckAttributeDb(FuzzedDataProvider &in, const Disk &disk)
{
    std::string text = AttributeDb(in, disk);
    if (in.ConsumeIntegralInRange(0, 7) == 7) {
        Mangle(in, text);
    }
    // The model reads the file before anything is planted, so expected reflects the database
    // alone. The planted content marks this model as no bundle and would give result 1 if it were
    // read.
    corvfuzz::WriteFile(kAttrDb, text);
    Json db(json_object_from_file(kAttrDb.c_str()));
    // What is planted in the copy's place: nothing, a link to a file of
    // another content, or a file of another owner.
    const std::string other = Object({{disk.model, Object({{"is_bundle", "0"}})}});
    const int planted = in.ConsumeIntegralInRange(0, 2);
    corvfuzz::WriteFile(kPlanted, other);
    if (planted == 1) {
        FUZZ_CHECK(symlink(kPlanted.c_str(), kAttrCopy.c_str()) == 0, "cannot plant the link");
    } else if (planted == 2) {
        corvfuzz::WriteFile(kAttrCopy, other);
        // The planted copy is handed to another owner, which needs the privilege to change
        // ownership.
        FUZZ_CHECK(chown(kAttrCopy.c_str(), 1234, 1234) == 0, "cannot give the copy away");
    }
    const Conf expected = ModelConf(db.get(), disk);
    const Conf first = LibraryConf();
    FUZZ_CHECK(first == expected, "the attribute database answered " << Describe(first) << ", the model "
                                                                      << Describe(expected) << " for "
                                                                      << corvfuzz::Printable(text));
    // The planted file must keep its content whether it was reached through a link or not.
    FUZZ_CHECK(corvfuzz::ReadFile(kPlanted) == other, "the planted file was changed");
    if (db) {
        // Read once, the database is kept in "/tmp" as a file of its own,
        // which answers as the original did.
        struct stat st{};
        // lstat does not follow links, so a planted link or the foreign file must have been
        // replaced by a regular file owned by the effective user.
        FUZZ_CHECK(lstat(kAttrCopy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid(),
                   "no copy of the database of our own in /tmp");
        const Conf second = LibraryConf();
        FUZZ_CHECK(second == first, "the copy answered " << Describe(second) << " where the database answered "
                                                         << Describe(first));
    }
}

// ---- The disk ----

Disk LayDisk(FuzzedDataProvider &in)
{
    // "a(b" is a model that fails to compile when ModelKey uses it as a key.
    Disk disk;
    disk.model = in.PickValueInArray({"WD40EFRX-68N32N0", "xk4000nv0035", "ST8000NM0075", "CT500MX500SSD1",
                                      "HAT5300-8T", "Corvanta SAT5210", "a(b"});
    if (in.ConsumeIntegralInRange(0, 7) == 7) {
        // Any model text the kernel's 16 characters may hold.
        std::string text = in.ConsumeRandomLengthString(16);
        for (char &c : text) {
            // No blanks or quotes, which the readers trim off its ends.
            c = c < 0x21 || c > 0x7E || c == '"' ? 'x' : c;
        }
        // E.g. random text "a b" becomes "axb", and empty text becomes "x".
        disk.model = text.empty() ? "x" : text;
    }
    // A firmware of "default" makes the firmware lookup and its fallback the same key.
    disk.firmware = in.PickValueInArray({"82.00A82", "FW01", "SN03", "default", "0"});
    disk.makers = in.ConsumeBool();
    appliance::WriteFile("/sys/block/sda/device/model", disk.model + "\n");
    // The vendor is one of two strings chosen by makers, each ending in a line feed as the model
    // file does.
    appliance::WriteFile("/sys/block/sda/device/vendor", std::string(disk.makers ? "Corvanta" : "ATA     ") + "\n");
    appliance::IdentifyData identify;
    identify.model = disk.model;
    identify.firmware = disk.firmware;
    // The identify block carries the same model and firmware.
    appliance::SetDiskModelFile("sda", "identify", appliance::IdentifyBlock(identify));
    return disk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The board and disk are laid once per process; each run then relays the disk's files.
    corvfuzz::Once([] {
        corvfuzz::LayDiskBoard("0x1", {{"support_disk_compatibility", "yes"}});
        appliance::AddDisk({});
    });
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kAttrCopy);
    const Disk disk = LayDisk(in);
    // One run in four checks only the attribute database and returns.
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        CheckAttributeDb(in, disk);
        return 0;
    }
    std::string text;
    if (in.ConsumeIntegralInRange(0, 9) == 9) {
        // One run in ten stores raw random text, which json-c mostly refuses, giving 0.
        text = in.ConsumeRandomLengthString(600);
    } else {
        text = Database(in, disk);
        if (in.ConsumeIntegralInRange(0, 5) == 5) {
            Mangle(in, text);
        }
    }
    // One run in 32 leaves the database out entirely; db is then null and the model gives 0.
    const bool missing = in.ConsumeIntegralInRange(0, 31) == 31;
    corvfuzz::RemoveAll(kDb);
    if (!missing) {
        corvfuzz::WriteFile(kDb, text);
    }
    // The builds and nanos include negatives and the int maximum. E.g. nano -1 makes "31000.-1",
    // which "%f" reads as 31000.
    const int build = in.PickValueInArray({0, 30000, 31000, 31499, 31500, 42000, 64570, 99999, -5, 2147483647});
    const int nano = in.PickValueInArray({0, 1, 2, 3, 9, 10, 25, -1});
    const std::string version = std::to_string(build) + "." + std::to_string(nano);

    Json db(missing ? nullptr : json_object_from_file(kDb.c_str()));
    const int expected = ModelVerdict(db.get(), disk, version);
    // The last argument is random on the first call and 1 on the second, so the second check also
    // requires the verdict to be the same for either value.
    const int verdict = CORVDiskCompatibilityGet(kDevice.c_str(), build, nano, in.ConsumeBool() ? 1 : 0);
    FUZZ_CHECK(verdict == expected, "verdict " << verdict << ", the model " << expected << " for model "
                                               << corvfuzz::Printable(disk.model) << " firmware " << disk.firmware
                                               << (disk.makers ? " (maker's)" : "") << " version " << version
                                               << " in " << corvfuzz::Printable(text));
    FUZZ_CHECK(CORVDiskCompatibilityGet(kDevice.c_str(), build, nano, 1) == verdict, "a second call differs");
    return 0;
}
