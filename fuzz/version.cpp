// The version records of an installed system and of a patch. Each key the
// readers use is absent, empty, a value that fits its buffer or one that is
// too long, written in one of the line forms the key=value files take, with
// a later line of the same key (the first one counts) and lines of other
// keys from the input in between. The record, or the error code of the first
// key that fails in the readers' order, must be what the key values say.
#include "fuzz_support.h"
#include "updater.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kRoot = "/tmp/fuzz-version";
const std::string kPatchDir = kRoot + "/patch";
const std::string kSysRoot = kRoot + "/root";

struct Key {
    const char *name;
    int buffer; // the reader's buffer, NUL included
};

// In the order the readers read them.
const Key kSysInfoKeys[] = {{"unique", 129}, {"os_name", 9}};
const Key kSysVersionKeys[] = {{"majorversion", 5}, {"minorversion", 5}, {"buildphase", 17}, {"productversion", 33},
                               {"buildnumber", 9}};
const Key kPatchKeys[] = {{"unique", 129},      {"majorversion", 5},        {"minorversion", 5},
                          {"buildphase", 17},   {"productversion", 33},     {"buildnumber", 9},
                          {"extractsize", 128}, {"packageextractsize", 128}, {"indexdbextractsize", 128},
                          {"corvhdpackimgextractsize", 128}};

// What a file says about one key: absent, or the value its first line holds.
using Value = std::optional<std::string>;
using Values = std::map<std::string, Value>;

std::string ValueText(FuzzedDataProvider &in, int buffer)
{
    // Mostly numbers (with a sign or trailing text now and then), sometimes
    // text of any printable kind; lengths around the buffer's.
    static const char kAlphabet[] = "0123456789012345678901234567890123456789-+ .abcZ_";
    const int length = in.PickValueInArray({0, 1, 2, 3, 4, 7, 8, buffer - 1, buffer, buffer + 3});
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += kAlphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 2)];
    }
    // Blanks at the ends are trimmed away by the reader: keep them inside.
    while (!text.empty() && text.back() == ' ') {
        text.back() = '0';
    }
    while (!text.empty() && text.front() == ' ') {
        text.front() = '1';
    }
    return text;
}

// Lines for one key in one of the forms the format allows; the value as a
// reader sees it.
std::string KeyLines(FuzzedDataProvider &in, const std::string &key, const std::string &value)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return key + "=" + value + "\n";
    case 1:
        return key + "=\"" + value + "\"\n";
    case 2:
        return "  " + key + " =\t" + value + "  \n";
    default:
        return "\"" + key + "\"= " + value + "\r\n";
    }
}

// Lines of keys the readers do not ask for; a comment may even name one.
std::string OtherLines(FuzzedDataProvider &in)
{
    std::string text = in.ConsumeRandomLengthString(64);
    std::string lines;
    for (char c : text) {
        if (c == '\0' || c == '\n' || c == '\r') {
            c = ' ';
        }
        lines += c;
    }
    return in.ConsumeBool() ? "#majorversion=1\n" : "other_" + lines + "\n";
}

// A file with every key of the list in random state; returns its values.
Values LayFile(FuzzedDataProvider &in, const std::string &path, const Key *keys, size_t count)
{
    Values values;
    std::string content;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = keys[i].name;
        content += OtherLines(in);
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            values[name] = std::nullopt;
            continue;
        }
        const std::string value = ValueText(in, keys[i].buffer);
        const std::string lines = KeyLines(in, name, value);
        // "key=" with nothing after it holds no value: the key reads as absent.
        values[name] = lines == name + "=\n" ? Value() : Value(value);
        content += lines;
        if (in.ConsumeBool()) {
            // A later line of the same key does not count.
            content += name + "=" + ValueText(in, keys[i].buffer) + "\n";
        }
    }
    corvfuzz::WriteFile(path, content, in.ConsumeIntegralInRange(0, 31) == 0 ? 0200 : 0644);
    return values;
}

// A value the readers take: present, not empty, fits its buffer.
bool Readable(const Values &values, const Key &key)
{
    const Value &value = values.at(key.name);
    return value && !value->empty() && static_cast<int>(value->size()) < key.buffer;
}

// A value of the installed system: present, empty or not, and fits its
// buffer.
bool Present(const Values &values, const Key &key)
{
    const Value &value = values.at(key.name);
    return value && static_cast<int>(value->size()) < key.buffer;
}

int32_t ToInt32(const std::string &text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

int32_t Combined(int32_t major, int32_t minor)
{
    return static_cast<int32_t>(static_cast<int64_t>(major) * 100 + minor % 100);
}

// The product version: empty when absent or too long for its buffer.
std::string ProductVersion(const Values &values)
{
    const Value &value = values.at("productversion");
    return value && value->size() < 33 ? *value : "";
}

// The error of a reader whose first key is the model identifier: that of
// the identifier when it fails, else that of the first other key that fails
// (the product version never does; an empty value fails only where empty
// counts as missing: the patch's keys, not the installed system's), else that
// of a bad build or version; 0 when the record is good.
int ExpectedError(const Values &values, const Key *keys, size_t count, int identityError, int versionError,
                  bool emptyIsMissing)
{
    const auto read = [&](const Key &key) { return emptyIsMissing ? Readable(values, key) : Present(values, key); };
    if (!read(keys[0])) {
        return identityError;
    }
    for (size_t i = 1; i < count; ++i) {
        if (std::strcmp(keys[i].name, "productversion") != 0 && !read(keys[i])) {
            return versionError;
        }
    }
    const auto number = [&](const char *key) { return ToInt32(*values.at(key)); };
    const bool bad = number("buildnumber") == 0 || Combined(number("majorversion"), number("minorversion")) <= 99;
    return bad ? versionError : 0;
}

void CheckPatch(FuzzedDataProvider &in)
{
    const std::string path = kPatchDir + "/VERSION";
    const Values values = LayFile(in, path, kPatchKeys, std::size(kPatchKeys));
    struct stat st {};
    const bool fileOk = stat(path.c_str(), &st) == 0 && st.st_size > 0 && (st.st_mode & 0400) != 0;

    PATCHVERINFO info{};
    int error = -1;
    const int result = UPDTGetPatchVerInfo(kPatchDir.c_str(), &info, &error);

    const int expected = fileOk ? ExpectedError(values, kPatchKeys, std::size(kPatchKeys), UPDT_ERR_PATCH_UNIQUE,
                                                UPDT_ERR_PATCH_VERSION, true)
                                : UPDT_ERR_PATCH_VERSION;
    const auto number = [&](const char *key) { return ToInt32(*values.at(key)); };
    FUZZ_CHECK((result == 0) == (expected == 0) && (expected == 0 || error == expected),
               "patch record: answered " << result << " with error " << error << ", expected " << expected);
    if (expected != 0) {
        return;
    }
    const auto size = [&](const char *key) { return static_cast<int64_t>(std::strtoll(values.at(key)->c_str(), nullptr, 10)); };
    FUZZ_CHECK(info.szUnique == *values.at("unique") && info.szProductVersion == ProductVersion(values) &&
                   info.majorVersion == number("majorversion") && info.minorVersion == number("minorversion") &&
                   info.buildPhase == number("buildphase") && info.buildNumber == number("buildnumber") &&
                   info.version == Combined(info.majorVersion, info.minorVersion) &&
                   info.extractSize == size("extractsize") && info.packageExtractSize == size("packageextractsize") &&
                   info.indexdbExtractSize == size("indexdbextractsize") &&
                   info.hdpackImgExtractSize == size("corvhdpackimgextractsize"),
               "the patch record differs from its VERSION file, unique " << corvfuzz::Printable(info.szUnique)
                                                                         << " major " << info.majorVersion);
}

void CheckSystem(FuzzedDataProvider &in)
{
    const Values info = LayFile(in, kSysRoot + "/etc.defaults/corvinfo.conf", kSysInfoKeys, std::size(kSysInfoKeys));
    const Values version = LayFile(in, kSysRoot + "/etc.defaults/VERSION", kSysVersionKeys, std::size(kSysVersionKeys));
    Values all = info;
    all.insert(version.begin(), version.end());

    SYSVERINFO record{};
    int error = -1;
    const int result = UPDTGetSysVerInfo(kSysRoot.c_str(), &record, &error);

    // The system's files are read whatever their mode (the updater is root).
    std::vector<Key> order = {kSysInfoKeys[0]};
    order.insert(order.end(), std::begin(kSysVersionKeys), std::end(kSysVersionKeys));
    // Empty is read, not missing: an empty number reads as 0 and only a bad
    // record is refused; an empty model is a model.
    const int expected =
        ExpectedError(all, order.data(), order.size(), UPDT_ERR_SYS_UNIQUE, UPDT_ERR_SYS_VERSION, false);
    const auto number = [&](const char *key) { return ToInt32(*all.at(key)); };
    FUZZ_CHECK((result == 0) == (expected == 0) && (expected == 0 || error == expected),
               "system record: answered " << result << " with error " << error << ", expected " << expected);
    if (expected != 0) {
        return;
    }
    const std::string osName = Readable(all, kSysInfoKeys[1]) ? *all.at("os_name") : "ZNM";
    FUZZ_CHECK(record.szUnique == *all.at("unique") && record.szOsName == osName &&
                   record.szProductVersion == ProductVersion(all) && record.majorVersion == number("majorversion") &&
                   record.minorVersion == number("minorversion") && record.buildPhase == number("buildphase") &&
                   record.buildNumber == number("buildnumber") &&
                   record.version == Combined(record.majorVersion, record.minorVersion),
               "the system record differs from its files, unique " << corvfuzz::Printable(record.szUnique) << " os "
                                                                   << corvfuzz::Printable(record.szOsName));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kRoot);
    corvfuzz::MakeDirs(kPatchDir);
    corvfuzz::MakeDirs(kSysRoot + "/etc.defaults");
    if (in.ConsumeBool()) {
        CheckPatch(in);
    } else {
        CheckSystem(in);
    }
    return 0;
}
