// The key=value files: a random file, then reads and rewrites of one key
// and of many keys. Every read is compared with a small model of the line
// format; every rewrite must read back what was written, keep every other
// key's answer, keep the file's permission bits and leave no temporary file
// beside it.
#include "corelib.h"
#include "fuzz_support.h"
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
#include <vector>

namespace {

const std::string kDir = "/tmp/fuzz-keyvalue";
const std::string kFile = kDir + "/test.conf";

using namespace corvfuzz::kv;

// ---- Checks against the library ----

std::optional<std::string> LibraryValue(const std::string &key, bool last)
{
    // A buffer of exactly the answer's size, so that a write past it shows.
    const int needed = WLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), nullptr, 0, last ? 1 : 0);
    FUZZ_CHECK(needed >= 0, "size query for " << corvfuzz::Printable(key) << " failed: " << needed);
    if (needed == 0) {
        FUZZ_CHECK(WLIBCErrCodeGet() == ERR_KEY_NOT_FOUND, "absent key without its error code");
        return std::nullopt;
    }
    auto buf = std::make_unique<char[]>(static_cast<size_t>(needed));
    const int got = WLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), buf.get(), needed, last ? 1 : 0);
    FUZZ_CHECK(got == needed, "read " << got << " after a size query of " << needed);
    FUZZ_CHECK(std::strlen(buf.get()) + 1 == static_cast<size_t>(needed), "the value's length is not the answer");
    std::string value(buf.get());
    if (needed > 1) {
        // One byte short must fail without a cut value.
        FUZZ_CHECK(WLIBCFileGetKeyValue(kFile.c_str(), key.c_str(), buf.get(), needed - 1, last ? 1 : 0) == -1 &&
                       WLIBCErrCodeGet() == ERR_BUFFER_TOO_SMALL,
                   "a buffer one byte short was accepted");
    }
    return value;
}

void CheckReads(const std::string &content, const std::set<std::string> &keys, const char *when)
{
    for (const auto &key : keys) {
        for (bool last : {false, true}) {
            const auto expected = ModelValue(content, key, last);
            const auto actual = LibraryValue(key, last);
            FUZZ_CHECK(actual == expected, when << ": key " << corvfuzz::Printable(key) << (last ? " (last)" : "")
                                                << " read " << (actual ? corvfuzz::Printable(*actual) : "<none>")
                                                << ", the model says "
                                                << (expected ? corvfuzz::Printable(*expected) : "<none>")
                                                << " in " << corvfuzz::Printable(content));
        }
    }
}

std::string Content()
{
    auto content = corvfuzz::ReadFile(kFile);
    FUZZ_CHECK(content.has_value(), "the file is gone");
    return *content;
}

mode_t Mode()
{
    struct stat st{};
    FUZZ_CHECK(stat(kFile.c_str(), &st) == 0, "the file is gone");
    return st.st_mode & 07777;
}

void CheckNoTemporaries()
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(kDir.c_str()), closedir);
    FUZZ_CHECK(dir != nullptr, "the directory is gone");
    while (const dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        FUZZ_CHECK(name == "." || name == ".." || name == "test.conf", "a rewrite left " << name << " behind");
    }
}

// A key the format can carry: no '=' or line end, no blanks or quotes at
// its ends, not a comment.
bool WritableKey(const std::string &key)
{
    return !key.empty() && key.find_first_of("=\r\n") == std::string::npos && Trim(key) == key && key[0] != '#' &&
           key[0] != ';' && key[0] != '[';
}

bool WritableValue(const std::string &value, bool quoted)
{
    // A line break would start a line of its own; the writers refuse one.
    return value.find_first_of("\r\n") == std::string::npos && (quoted || (!value.empty() && Trim(value) == value));
}

struct HashFree {
    void operator()(SzHash *hash) const { WLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<SzHash, HashFree>;

// One key rewritten: the key reads back as written from the first and the
// last line, and every other key reads as before.
void SetOne(FuzzedDataProvider &in, const std::string &before, std::set<std::string> keys)
{
    const std::string key = in.ConsumeBool() && !keys.empty()
                                ? *std::next(keys.begin(), in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1))
                                : in.ConsumeRandomLengthString(16);
    const std::string value = in.ConsumeRandomLengthString(32);
    const bool quoted = in.ConsumeBool();
    if (!WritableKey(key) || !WritableValue(value, quoted) || key.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
        return;
    }
    const int answer = WLIBCFileSetKeyValue(kFile.c_str(), key.c_str(), value.c_str(), quoted ? "%s=\"%s\"\n" : nullptr);
    FUZZ_CHECK(answer == 1, "setting " << corvfuzz::Printable(key) << " failed: " << answer);
    const std::string after = Content();
    keys.erase(key);
    CheckReads(after, keys, "after setting another key");
    for (bool last : {false, true}) {
        const auto read = LibraryValue(key, last);
        FUZZ_CHECK(read == value, "set " << corvfuzz::Printable(key) << " to " << corvfuzz::Printable(value)
                                         << " and read back " << (read ? corvfuzz::Printable(*read) : "<none>")
                                         << " from " << corvfuzz::Printable(after));
    }
    // Exactly one line holds the key now, and every other line is as it was.
    const auto oldOthers = LinesWithoutKey(before, key);
    const auto newOthers = LinesWithoutKey(after, key);
    const size_t held = SplitLines(after).size() - newOthers.size();
    FUZZ_CHECK(held == 1, held << " lines hold " << corvfuzz::Printable(key) << " in " << corvfuzz::Printable(after));
    FUZZ_CHECK(oldOthers == newOthers, "lines of other keys changed: " << corvfuzz::Printable(before) << " became "
                                                                        << corvfuzz::Printable(after));
}

// Many keys set and removed in one rewrite: the set ones read back, the
// removed ones are gone, the rest read as before, and each key handled is
// taken out of its hash.
void SetMany(FuzzedDataProvider &in, const std::string &before, const std::set<std::string> &keys)
{
    HashPtr setHash(WLIBCSzHashAlloc(1024));
    HashPtr removeHash(WLIBCSzHashAlloc(1024));
    FUZZ_CHECK(setHash && removeHash, "hash allocation failed");
    std::map<std::string, std::string> wanted;
    std::set<std::string> removed;
    const int n = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < n; ++i) {
        const std::string key = in.ConsumeBool() && !keys.empty()
                                    ? *std::next(keys.begin(), in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1))
                                    : in.ConsumeRandomLengthString(16);
        if (!WritableKey(key) || key.find('\0') != std::string::npos || wanted.count(key) || removed.count(key)) {
            continue;
        }
        if (in.ConsumeBool()) {
            const std::string value = in.ConsumeRandomLengthString(24);
            if (!WritableValue(value, false) || value.find('\0') != std::string::npos) {
                continue;
            }
            SzHash *raw = setHash.release();
            const int set = WLIBCSzHashSetValue(&raw, key.c_str(), value.c_str());
            setHash.reset(raw);
            FUZZ_CHECK(set >= 0, "hash set failed");
            wanted[key] = value;
        } else {
            SzHash *raw = removeHash.release();
            const int set = WLIBCSzHashSetValue(&raw, key.c_str(), "");
            removeHash.reset(raw);
            FUZZ_CHECK(set >= 0, "hash set failed");
            removed.insert(key);
        }
    }
    if (wanted.empty()) {
        return;
    }
    const int answer = WLIBCFileSetKeys(kFile.c_str(), setHash.get(), removeHash.get(), nullptr);
    FUZZ_CHECK(answer >= static_cast<int>(wanted.size()), "set keys answered " << answer << " (error 0x" << std::hex
                                                                               << WLIBCErrCodeGet() << ") on "
                                                                               << corvfuzz::Printable(before));
    const std::string after = Content();
    for (const auto &[key, value] : wanted) {
        // The first line holding the key now has the new value (a later
        // one is kept as it stood).
        const auto read = LibraryValue(key, false);
        FUZZ_CHECK(read == value, "set keys wrote " << corvfuzz::Printable(key) << "=" << corvfuzz::Printable(value)
                                                    << " and read back "
                                                    << (read ? corvfuzz::Printable(*read) : "<none>") << " from "
                                                    << corvfuzz::Printable(after));
        FUZZ_CHECK(WLIBCSzHashGetValue(setHash.get(), key.c_str()) == nullptr, "a written key stayed in its hash");
    }
    // Removal drops every line holding the key: none may answer for it later.
    auto holding = [](const std::string &content, const std::string &key) {
        const auto lines = SplitLines(content);
        return std::count_if(lines.begin(), lines.end(), [&](const TextLine &text) { return ParseLine(text).key == key; });
    };
    for (const auto &key : removed) {
        FUZZ_CHECK(holding(after, key) == 0,
                   "removing " << corvfuzz::Printable(key) << " turned " << corvfuzz::Printable(before) << " into "
                               << corvfuzz::Printable(after));
    }
    std::set<std::string> others;
    for (const auto &key : keys) {
        if (!wanted.count(key) && !removed.count(key)) {
            others.insert(key);
        }
    }
    CheckReads(after, others, "after setting other keys");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kDir);
    corvfuzz::MakeDirs(kDir);
    // NUL bytes end a line's text for the C routines; the model has none.
    const std::string content = corvfuzz::ConsumeCText(in, 2048);
    const mode_t mode = in.PickValueInArray<mode_t>({0644, 0600, 0640, 0444, 0755});
    corvfuzz::WriteFile(kFile, content, mode);

    const std::set<std::string> keys = ModelKeys(content);
    CheckReads(content, keys, "before any rewrite");
    if (in.ConsumeBool()) {
        SetOne(in, content, keys);
    } else {
        SetMany(in, content, keys);
    }
    FUZZ_CHECK(Mode() == mode, "the rewrite changed the mode " << std::oct << mode << " to " << Mode());
    CheckNoTemporaries();
    return 0;
}
