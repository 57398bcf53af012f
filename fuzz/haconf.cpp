// The cluster configuration file ha.conf: a random file, read through the
// typed getter (and again from its cache), the one-key reader and the
// whole-record loader, each compared with a model of the format; then one
// write (a single value, a batch, the whole record, or a reset) whose
// values come from the input, hostile ones included. What was written reads
// back exactly, every other key reads as before, a value that could end its
// line or its quotes is refused with the file unchanged, no key appears that
// was not written, the file keeps its mode and no temporary file stays.
#include "corelib.h"
#include "fuzz_support.h"
#include "halib.h"
#include "keyvalue_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using corvfuzz::Printable;
namespace kv = corvfuzz::kv;

const std::string kConfDir = "/usr/corv/etc/packages/Twinhold";
const std::string kConf = HA_CONF_FILE;
const std::string kCache = HA_CONF_CACHE_FILE;

// ---- The model of the file's keys and of the record ----

// The keys in type order with their field widths and, for the indexed
// ones (30 to 40), twelve fields each.
struct ModelKey {
    const char *name;
    size_t width;
    bool indexed;
};
constexpr ModelKey kModelKeys[HA_CONF_LAST_REAL + 1] = {
    {"drbd_if", 16, false},       {"drbd_if_origin", 16, false}, {"drbd_ip0", 20, false},
    {"drbd_ip1", 20, false},      {"drbd_netmask", 20, false},   {"drbd_bond_mode_origin", 2, false},
    {"drbd_mtu_origin", 6, false}, {"host0", 64, false},         {"host1", 64, false},
    {"ip0", 20, false},           {"ip1", 20, false},            {"ping_serv_ip", 20, false},
    {"corosync_key", 10, false},  {"ha_sn", 36, false},          {"ha_sn_custom", 32, false},
    {"ha_model", 16, false},      {"ha_unique", 64, false},      {"ha_hostname", 64, false},
    {"ha_if_main", 16, false},    {"ha_gateway", 20, false},     {"begin_time", 32, false},
    {"is_hybrid", 8, false},      {"model_group", 16, false},    {"model0", 64, false},
    {"model1", 64, false},        {"maxdisks0", 4, false},       {"maxdisks1", 4, false},
    {"sn0", 16, false},           {"sn1", 16, false},            {"lan_num", 8, false},
    {"ha_if", 16, true},          {"ha_ip", 20, true},           {"ha_netmask", 20, true},
    {"ha_if_enabled", 8, true},   {"ha_bond_if", 16, true},      {"ha_bond_ip", 20, true},
    {"ha_bond_netmask", 20, true}, {"ha_bond_if_enabled", 8, true}, {"ha_mac_", 18, true},
    {"mac0_", 18, true},          {"mac1_", 18, true},
};

std::string KeyName(int type, int index)
{
    const ModelKey &key = kModelKeys[type];
    return key.indexed ? key.name + std::to_string(index) : key.name;
}

// One field of the record: its key, type and place. The record holds the
// single keys 0 to 19, the indexed keys 30 to 40, then the single keys 20
// to 29, without gaps.
struct Field {
    int type;
    int index;
    std::string key;
    size_t offset;
    size_t width;
};

std::vector<Field> RecordFields()
{
    std::vector<Field> fields;
    size_t offset = 0;
    auto add = [&](int type) {
        const int count = kModelKeys[type].indexed ? HA_CONF_INDEXES : 1;
        for (int index = 0; index < count; ++index) {
            fields.push_back({type, index, KeyName(type, index), offset, kModelKeys[type].width});
            offset += kModelKeys[type].width;
        }
    };
    for (int type = 0; type < 20; ++type) {
        add(type);
    }
    for (int type = HA_CONF_FIRST_INDEXED; type <= HA_CONF_LAST_REAL; ++type) {
        add(type);
    }
    for (int type = 20; type < HA_CONF_FIRST_INDEXED; ++type) {
        add(type);
    }
    FUZZ_CHECK(offset == sizeof(HAConf), "the record model is " << offset << " bytes");
    return fields;
}

const std::vector<Field> &Fields()
{
    static const std::vector<Field> fields = RecordFields();
    return fields;
}

// The one-key reader (the cluster's getter goes through it): the first line
// that is not a comment and has a non-empty key before an '=' decides; its
// value is all after that '=', trimmed like the key. A line without '='
// after its key is no pair and does not stop the search.
struct Pair {
    std::string key;
    std::string value;
};

std::optional<Pair> PairOfLine(const std::string &text)
{
    if (!text.empty() && (text.front() == '#' || text.front() == ';')) {
        return std::nullopt;
    }
    const size_t start = text.find_first_not_of('=');
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const size_t equals = text.find('=', start);
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    std::string key = kv::Trim(std::string_view(text).substr(start, equals - start));
    if (key.empty()) {
        return std::nullopt;
    }
    return Pair{key, kv::Trim(std::string_view(text).substr(equals + 1))};
}

std::optional<std::string> ReadKeyModel(const std::string &content, const std::string &key)
{
    for (const auto &line : kv::SplitLines(content)) {
        if (auto pair = PairOfLine(line.text); pair && pair->key == key) {
            return pair->value;
        }
    }
    return std::nullopt;
}

std::set<std::string> PairKeys(const std::string &content)
{
    std::set<std::string> keys;
    for (const auto &line : kv::SplitLines(content)) {
        if (auto pair = PairOfLine(line.text)) {
            keys.insert(pair->key);
        }
    }
    return keys;
}

// The getter's answer: values of HA_CONF_VALUE_SIZE bytes or more cannot
// be read.
std::optional<std::string> GetModel(const std::string &content, const std::string &key)
{
    auto value = ReadKeyModel(content, key);
    if (value && value->size() >= HA_CONF_VALUE_SIZE) {
        return std::nullopt;
    }
    return value;
}

// The loader reads each key as the single-key reader does (first line that
// holds the key; no value there means absent) and cuts it to the field.
std::optional<std::string> LoadModel(const std::string &content, const Field &field)
{
    auto value = kv::ModelValue(content, field.key, false);
    if (!value || value->size() + 1 > HA_CONF_VALUE_SIZE) {
        return std::nullopt;
    }
    return value->substr(0, field.width - 1);
}

// A value the writers accept: nothing that ends the quotes or the line.
bool Writable(const std::string &value)
{
    return value.find_first_of("\"\r\n") == std::string::npos;
}

// ---- Helpers ----

std::string Content()
{
    auto content = corvfuzz::ReadFile(kConf);
    FUZZ_CHECK(content.has_value(), "ha.conf is gone");
    return *content;
}

mode_t Mode(const std::string &path)
{
    struct stat st{};
    FUZZ_CHECK(stat(path.c_str(), &st) == 0, path << " is gone");
    return st.st_mode & 07777;
}

bool Exists(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

void CheckNoTemporaries()
{
    for (const auto &[dir, stem] : {std::pair{kConfDir, std::string("ha.conf.")}, std::pair{std::string("/tmp"), std::string(".ha.conf.")}}) {
        std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(dir.c_str()), closedir);
        FUZZ_CHECK(listing != nullptr, dir << " is gone");
        while (const dirent *entry = readdir(listing.get())) {
            const std::string name = entry->d_name;
            FUZZ_CHECK(name.rfind(stem, 0) != 0, "a rewrite left " << dir << "/" << name << " behind");
        }
    }
}

std::string Show(const std::optional<std::string> &value)
{
    return value ? Printable(*value) : "<none>";
}

std::optional<std::string> LibraryGet(int type, int index, int cbValue = HA_CONF_VALUE_SIZE)
{
    std::vector<char> buf(static_cast<size_t>(cbValue), '\x7f');
    if (HAConfGet(type, index, buf.data(), cbValue) != 0) {
        return std::nullopt;
    }
    FUZZ_CHECK(std::find(buf.begin(), buf.end(), '\0') != buf.end(), "the getter left no NUL in " << cbValue << " bytes");
    return std::string(buf.data());
}

std::optional<std::string> LibraryReadKey(const std::string &file, const std::string &key)
{
    char value[HA_CONF_VALUE_SIZE];
    std::memset(value, 0x7f, sizeof value);
    if (HAConfReadKey(file.c_str(), key.c_str(), value) != 1) {
        return std::nullopt;
    }
    FUZZ_CHECK(std::memchr(value, '\0', sizeof value) != nullptr, "the reader left no NUL");
    return std::string(value);
}

// Every key the file holds (as the one-key reader sees them) reads as the
// model says; those in `except` are left out.
void CheckPairs(const std::string &model, const std::set<std::string> &except, const char *when)
{
    for (const auto &key : PairKeys(model)) {
        if (except.count(key) || key.find('\0') != std::string::npos) {
            continue;
        }
        const auto expected = ReadKeyModel(model, key);
        const auto read = LibraryReadKey(kConf, key);
        const bool fits = expected && expected->size() < HA_CONF_VALUE_SIZE;
        FUZZ_CHECK(read == (fits ? expected : std::nullopt),
                   when << ": " << Printable(key) << " read " << Show(read) << ", the model says " << Show(expected)
                        << " in " << Printable(Content()));
    }
}

// The record as the loader fills it over a recognisable pattern.
struct Record {
    HAConf conf;
    int result;
};

Record Load()
{
    Record record{};
    std::memset(&record.conf, 0x5a, sizeof record.conf);
    record.result = HAConfLoad(&record.conf);
    return record;
}

std::string FieldText(const HAConf &conf, const Field &field)
{
    const char *start = reinterpret_cast<const char *>(&conf) + field.offset;
    return std::string(start, strnlen(start, field.width));
}

bool FieldUntouched(const HAConf &conf, const Field &field)
{
    const auto *start = reinterpret_cast<const unsigned char *>(&conf) + field.offset;
    return std::all_of(start, start + field.width, [](unsigned char c) { return c == 0x5a; });
}

void CheckLoad(const std::string &content, const char *when)
{
    const Record record = Load();
    bool anyRead = false;
    for (const auto &field : Fields()) {
        const auto expected = LoadModel(content, field);
        anyRead = anyRead || expected.has_value();
        if (expected) {
            FUZZ_CHECK(FieldText(record.conf, field) == *expected,
                       when << ": loaded " << field.key << " as " << Printable(FieldText(record.conf, field))
                            << ", the model says " << Printable(*expected) << " in " << Printable(content));
        } else {
            FUZZ_CHECK(FieldUntouched(record.conf, field),
                       when << ": the loader wrote " << field.key << " that the model says is absent in "
                            << Printable(content));
        }
    }
    FUZZ_CHECK(record.result == (anyRead ? 0 : -1), when << ": the loader answered " << record.result);
}

// ---- The steps of one input ----

// A key of a real type, with an index the getter accepts.
std::pair<int, int> PickKey(FuzzedDataProvider &in)
{
    const int type = in.ConsumeIntegralInRange(0, HA_CONF_LAST_REAL);
    const int index = kModelKeys[type].indexed ? in.ConsumeIntegralInRange(0, HA_CONF_INDEXES - 1) : 0;
    return {type, index};
}

// Reads through the getter: as the model says, cut to the caller's size and
// always terminated; a second read, now answered by the cache, gives the
// same value.
void CheckGets(FuzzedDataProvider &in, const std::string &content)
{
    const int reads = in.ConsumeIntegralInRange(1, 12);
    for (int i = 0; i < reads; ++i) {
        const auto [type, index] = PickKey(in);
        const std::string key = KeyName(type, index);
        const int size = in.ConsumeIntegralInRange(1, HA_CONF_VALUE_SIZE + 8);
        const auto expected = GetModel(content, key);
        const auto first = LibraryGet(type, index, size);
        const auto cut = expected ? std::optional(expected->substr(0, static_cast<size_t>(size - 1))) : std::nullopt;
        FUZZ_CHECK(first == cut, "get " << key << " into " << size << " bytes: " << Show(first) << ", the model says "
                                       << Show(cut) << " in " << Printable(content));
        const auto again = LibraryGet(type, index);
        FUZZ_CHECK(again == expected, "get " << key << " again (cache): " << Show(again) << ", first read "
                                             << Show(expected) << " in " << Printable(content)
                                             << "; cache: " << Show(corvfuzz::ReadFile(kCache)));
    }
    // Indexes past the twelfth have no key for the getter.
    FUZZ_CHECK(!LibraryGet(HA_CONF_HA_IP, HA_CONF_INDEXES), "the getter read ha_ip12");
}

// A value that was set reads back exactly through the getter and the
// reader; no other line changed and no new key appeared.
void CheckWritten(const std::string &before, const std::map<std::string, std::string> &written, const char *what)
{
    const std::string after = Content();
    std::set<std::string> keys;
    for (const auto &[key, value] : written) {
        keys.insert(key);
        const auto read = LibraryReadKey(kConf, key);
        FUZZ_CHECK(read == value, what << " wrote " << key << "=" << Printable(value) << " and read back " << Show(read)
                                       << " from " << Printable(after) << " (was " << Printable(before) << ")");
    }
    CheckPairs(before, keys, what);
    std::set<std::string> expectedKeys = PairKeys(before);
    expectedKeys.insert(keys.begin(), keys.end());
    FUZZ_CHECK(PairKeys(after) == expectedKeys,
               what << " changed the set of keys: " << Printable(before) << " became " << Printable(after));
}

void SetOne(FuzzedDataProvider &in, const std::string &before)
{
    const auto [type, index] = PickKey(in);
    const std::string key = KeyName(type, index);
    const std::string value = corvfuzz::ConsumeCText(in, 40);
    const bool cached = Exists(kCache);
    const std::string cacheBefore = cached ? *corvfuzz::ReadFile(kCache) : "";
    const int result = HAConfSet(type, index, value.c_str());
    if (!Writable(value)) {
        FUZZ_CHECK(result == -1, "set " << key << " to " << Printable(value) << " was accepted");
        FUZZ_CHECK(Content() == before, "a refused set changed ha.conf");
        FUZZ_CHECK(Exists(kCache) == cached && (!cached || *corvfuzz::ReadFile(kCache) == cacheBefore),
                   "a refused set changed the cache");
        return;
    }
    FUZZ_CHECK(result == 0, "set " << key << " to " << Printable(value) << " failed in " << Printable(before));
    CheckWritten(before, {{key, value}}, "set");
    FUZZ_CHECK(kv::LinesWithoutKey(before, key) == kv::LinesWithoutKey(Content(), key),
               "set " << key << " changed other lines: " << Printable(before) << " became " << Printable(Content()));
    FUZZ_CHECK(LibraryGet(type, index) == value, "the getter does not see the value set for " << key);
}

struct HashFree {
    void operator()(SzHash *hash) const { WLIBCSzHashFree(hash); }
};

void SetBatch(FuzzedDataProvider &in, const std::string &before)
{
    std::unique_ptr<SzHash, HashFree> hash(WLIBCSzHashAlloc(1024));
    FUZZ_CHECK(hash != nullptr, "no hash");
    std::map<std::string, std::string> wanted;
    const int n = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < n; ++i) {
        const int type = in.ConsumeIntegralInRange(0, HA_CONF_LAST_REAL);
        // The batch takes any index of an indexed key, past the twelfth too.
        const int index = kModelKeys[type].indexed ? in.ConsumeIntegralInRange(-1, 20) : in.ConsumeIntegral<int8_t>();
        const std::string value = corvfuzz::ConsumeCText(in, 24);
        SzHash *raw = hash.release();
        const int result = HAConfHashSet(&raw, type, value.c_str(), index);
        hash.reset(raw);
        const bool accepted = Writable(value) && (!kModelKeys[type].indexed || index >= 0);
        FUZZ_CHECK(result == (accepted ? 0 : -1), "batch set of type " << type << " index " << index << " to "
                                                                       << Printable(value) << " answered " << result);
        if (accepted) {
            wanted[KeyName(type, index)] = value;
        }
    }
    if (wanted.empty()) {
        return;
    }
    FUZZ_CHECK(HAConfHashSave(hash.get()) == 0, "batch save failed on " << Printable(before));
    FUZZ_CHECK(hash->items == 0, "the batch save left " << hash->items << " keys in the hash");
    FUZZ_CHECK(!Exists(kCache), "the batch save kept the cache");
    CheckWritten(before, wanted, "batch save");
}

void SaveRecord(FuzzedDataProvider &in, const std::string &before)
{
    HAConf conf{};
    bool writable = true;
    std::map<std::string, std::string> wanted;
    for (const auto &field : Fields()) {
        // Mostly tame values so that the save goes through.
        std::string value = in.ConsumeBool() ? corvfuzz::ConsumeCText(in, field.width - 1) : field.key.substr(0, field.width - 1);
        value.resize(std::min(value.size(), field.width - 1));
        std::memcpy(reinterpret_cast<char *>(&conf) + field.offset, value.c_str(), value.size() + 1);
        if (field.type != HA_CONF_COROSYNC_KEY) {
            writable = writable && Writable(value);
            wanted[field.key] = value;
        }
    }
    const int result = HAConfSave(&conf);
    if (!writable) {
        FUZZ_CHECK(result == -1, "a record with a value that ends its line was saved");
        FUZZ_CHECK(Content() == before, "a refused save changed ha.conf");
        return;
    }
    FUZZ_CHECK(result == 0, "save failed on " << Printable(before));
    FUZZ_CHECK(!Exists(kCache), "the save kept the cache");
    CheckWritten(before, wanted, "save");
    // The record comes back whole; the key it does not carry is as it was.
    const Record loaded = Load();
    FUZZ_CHECK(loaded.result == 0, "loading a saved record failed");
    for (const auto &field : Fields()) {
        if (field.type == HA_CONF_COROSYNC_KEY) {
            const auto expected = LoadModel(before, field);
            FUZZ_CHECK(expected ? FieldText(loaded.conf, field) == *expected : FieldUntouched(loaded.conf, field),
                       "the save changed corosync_key");
        } else {
            FUZZ_CHECK(FieldText(loaded.conf, field) == wanted[field.key],
                       "saved " << field.key << "=" << Printable(wanted[field.key]) << " and loaded "
                                << Printable(FieldText(loaded.conf, field)) << " from " << Printable(Content()));
        }
    }
}

// Without the package's default file every value is blanked in place: each
// key the file held (as the pair reader takes them: cut at the first '=')
// reads empty, keys of no pair are as they were.
void Reset(FuzzedDataProvider &in, const std::string &before)
{
    if (in.ConsumeBool()) {
        const std::string defaults = corvfuzz::ConsumeCText(in, 256);
        corvfuzz::WriteFile(HA_CONF_DEFAULT_FILE, defaults);
        FUZZ_CHECK(HAConfReset() == 0, "reset from the default file failed");
        FUZZ_CHECK(Content() == defaults, "the reset did not copy the default file");
        corvfuzz::RemoveAll(HA_CONF_DEFAULT_FILE);
        return;
    }
    std::map<std::string, std::string> blanked;
    for (const auto &line : kv::SplitLines(before)) {
        const std::string &text = line.text;
        if (text.empty() || text.front() == '#' || text.front() == ';') {
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = kv::Trim(std::string_view(text).substr(0, equals));
        if (!key.empty()) {
            blanked[key] = "";
        }
    }
    const int result = HAConfReset();
    if (blanked.empty()) {
        FUZZ_CHECK(result == -1, "blanking a file without keys answered " << result);
        return;
    }
    FUZZ_CHECK(result == 0, "blanking failed on " << Printable(before));
    CheckWritten(before, blanked, "blanking");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kConfDir);
    corvfuzz::RemoveAll(kCache);
    corvfuzz::MakeDirs(kConfDir);
    // NUL bytes end a line's text for the C routines; the model has none.
    const std::string content = corvfuzz::ConsumeCText(in, 2048);
    const mode_t mode = in.PickValueInArray<mode_t>({0644, 0600, 0640, 0444});
    corvfuzz::WriteFile(kConf, content, mode);

    CheckPairs(content, {}, "the one-key reader");
    CheckLoad(content, "the loader");
    CheckGets(in, content);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        SetOne(in, content);
        break;
    case 1:
        SetBatch(in, content);
        break;
    case 2:
        SaveRecord(in, content);
        break;
    default:
        Reset(in, content);
        break;
    }
    FUZZ_CHECK(Mode(kConf) == mode, "a rewrite changed the mode " << std::oct << mode << " to " << Mode(kConf));
    CheckNoTemporaries();
    return 0;
}
