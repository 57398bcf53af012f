// The pre-upgrade check's texts. The strings file itself is a key=value
// file read by the key=value reader (fuzzed on its own by fuzz_keyvalue);
// what is new here is the layer on top: the language folder the file is
// taken from, the buffer each text is read into, the placeholders filled
// into a text, and the verdict the check writes from them.
//
// The placeholder fill, the cut to a buffer and the language check are
// compared with models on any input. Then "updater -p" runs on an installed
// system that is old (the version block), has an old video package (its
// block) or neither (the soft notes: packages present, volume space,
// document suite), with strings files for the default and the asked
// language (and one where a climbing language name would lead) whose texts
// hold printf conversions, "%%", control characters, UTF-8 characters,
// quotes, blanks and lengths around their buffers: the exit status and the
// verdict file, byte for byte, must be what the model says, a text is never
// a format ("%%" is one '%'), no control character reaches the verdict, a
// text longer than its buffer is cut without cutting a character in two
// (never dropped), and only a plain language name picks its folder.
#include "fuzz_support.h"
#include "halib.h"
#include "updater.h"
#include "updater_compatibility.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kRoot = "/tmp/fuzz-compat";
const std::string kPatch = kRoot + "/patch";
const std::string kVerdict = "/tmp/customized_reason";

// ---- Models ----

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// The bytes a character that starts with c claims (1 for any byte that
// starts none).
size_t Claimed(unsigned char c)
{
    return c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC0 && c <= 0xDF ? 2 : 1;
}

// The first cbLimit - 1 bytes; when the byte after them continues a
// character whose first byte lies among the last three kept and which
// claims more bytes than were kept of it, that character goes whole.
std::string ModelCut(const std::string &text, size_t cbLimit)
{
    if (cbLimit == 0) {
        return "";
    }
    size_t keep = std::min(text.size(), cbLimit - 1);
    if (keep < text.size() && IsContinuation(static_cast<unsigned char>(text[keep]))) {
        size_t start = keep;
        while (start > 0 && keep - start < 3 && IsContinuation(static_cast<unsigned char>(text[start - 1]))) {
            --start;
        }
        if (start > 0 && keep - start < 3) {
            --start; // the byte that starts the character
            if (Claimed(static_cast<unsigned char>(text[start])) > keep - start) {
                keep = start;
            }
        }
    }
    return text.substr(0, keep);
}

// Left to right: "%%" is one '%'; "%s" takes the next value while values
// are left; every other byte is itself. Control characters of the text and
// of the values are left out. The result is cut as ModelCut cuts.
std::string ModelFill(const std::string &text, const std::vector<std::string> &values, size_t cbLimit)
{
    auto visible = [](const std::string &part) {
        std::string out;
        for (char c : part) {
            if (!IsControl(static_cast<unsigned char>(c))) {
                out += c;
            }
        }
        return out;
    };
    std::string out;
    size_t next = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "%%") == 0) {
            out += '%';
            ++at;
        } else if (text.compare(at, 2, "%s") == 0 && next < values.size()) {
            out += visible(values[next++]);
            ++at;
        } else {
            out += visible(text.substr(at, 1));
        }
    }
    return ModelCut(out, cbLimit);
}

// Whole characters only: every lead byte has its continuation bytes and no
// continuation byte stands alone.
bool IsWellFormedUtf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const size_t length = c < 0x80 ? 1 : Claimed(c);
        if ((c >= 0x80 && length == 1) || at + length > text.size()) {
            return false;
        }
        for (size_t i = 1; i < length; ++i) {
            if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

bool PlainLanguage(const std::string &language)
{
    if (language.empty() || language.size() >= UPDT_LANGUAGE_SIZE) {
        return false;
    }
    for (char c : language) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

void CheckFill(FuzzedDataProvider &in)
{
    std::string text = in.ConsumeRandomLengthString(64);
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        text += in.PickValueInArray({"%s", "%n", "%%s", "%", "%%", "%%%s", "%x%p", "%s%s%s", "\r", "\t", "\x01",
                                     "\x7f", "\xD0\x94", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80"});
    }
    std::vector<std::string> values;
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        values.push_back(in.ConsumeRandomLengthString(16));
    }
    const size_t limit = in.ConsumeIntegralInRange<size_t>(1, 100);
    const std::vector<std::string_view> views(values.begin(), values.end());
    const std::string filled = UPDTCompatFillText(text, views, limit);
    FUZZ_CHECK(filled == ModelFill(text, values, limit),
               "filling " << corvfuzz::Printable(text) << " gave " << corvfuzz::Printable(filled));
    FUZZ_CHECK(filled.size() < limit, "a fill of " << filled.size() << " bytes for a " << limit << "-byte buffer");
    for (char c : filled) {
        FUZZ_CHECK(!IsControl(static_cast<unsigned char>(c)), "a control character in " << corvfuzz::Printable(filled));
    }
    bool plain = true;
    for (char c : text) {
        plain = plain && c != '%' && !IsControl(static_cast<unsigned char>(c));
    }
    if (plain) {
        FUZZ_CHECK(filled == ModelCut(text, limit), "a text without '%' or control characters changed");
    }
}

void CheckCut(FuzzedDataProvider &in)
{
    std::string text = in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) {
        for (int i = in.ConsumeIntegralInRange(1, 12); i > 0; --i) {
            text += in.PickValueInArray({"a", "\xD0\x94", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"});
        }
    }
    const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 64);
    const std::string cut = UPDTCompatCutText(text, limit);
    FUZZ_CHECK(cut == ModelCut(text, limit),
               "cutting " << corvfuzz::Printable(text) << " to " << limit << " gave " << corvfuzz::Printable(cut));
    const size_t room = limit == 0 ? 0 : std::min(text.size(), limit - 1);
    FUZZ_CHECK(text.compare(0, cut.size(), cut) == 0 && cut.size() <= room && cut.size() + 3 >= room,
               "the cut " << corvfuzz::Printable(cut) << " is no prefix of at most " << room << " bytes");
    if (IsWellFormedUtf8(text)) {
        FUZZ_CHECK(IsWellFormedUtf8(cut), "a character was cut in two: " << corvfuzz::Printable(cut));
    }
}

void CheckLanguage(FuzzedDataProvider &in)
{
    std::string language = in.ConsumeRandomLengthString(12);
    language = language.substr(0, language.find('\0'));
    const std::string used = UPDTCompatLanguage(language.c_str());
    FUZZ_CHECK(used == (PlainLanguage(language) ? language : "enu"),
               "the language " << corvfuzz::Printable(language) << " gave the folder " << corvfuzz::Printable(used));
}

// ---- The check ----

// The keys the scenarios read, with their buffers.
struct Key {
    const char *name;
    size_t buffer;
};
const Key kKeys[] = {{"not_enough_version", 512},
                     {"update_to_new_reelbay", 512},
                     {"full_volume_desc", 512},
                     {"must_read_description_short", 1024},
                     {"incompatible_desc", 512},
                     {"never_support_desc", 512},
                     {"update_to_folioset3", 512},
                     {"update_to_folioset3_and_replace_cloud", 512}};

// The packages the soft notes list when they are present, with the names
// the notes give them.
struct Package {
    const char *id;
    const char *name;
    bool never; // never supported again, else only incompatible
};
const Package kPackages[] = {{"Mailhook", "Mail Hook", false},  {"Photoloom", "Photo Loom", false},
                             {"Audiocrest", "Audio Crest", true}, {"Chatwell", "Chat Well", true},
                             {"Cloudferry", "Cloud Ferry", true}, {"Mediastack", "Media Stack", true},
                             {"Notepine", "Note Pine", true}};

std::string TextBytes(FuzzedDataProvider &in, size_t buffer)
{
    static const char *const kFragments[] = {"%s", "%n", "%s%s%s", "%x", "%%s", "%", "\"", "'", "=", "<br>", "#",
                                          " ", "\t", "\r", "\\", "\xC3\xA9", "Update ", "first.", "%1$s", "%*d",
                                          "%%", "\x01", "\x7f", "\xD0\x94", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
        text += in.ConsumeBool() ? in.PickValueInArray(kFragments) : in.ConsumeRandomLengthString(8);
    }
    // Around the buffer: the text and its NUL fit, or miss by a byte or a
    // character; or far beyond it.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        const size_t length = buffer - 2 + in.ConsumeIntegralInRange<size_t>(0, 3);
        const std::string filler = in.PickValueInArray({"x", "%", "s", "\xD0\x94", "\xE2\x82\xAC"});
        while (text.size() < length) {
            text += filler;
        }
        if (in.ConsumeBool()) {
            text += std::string(in.ConsumeIntegralInRange<size_t>(1, buffer), 'y');
        }
    }
    std::string clean;
    for (char c : text) {
        if (c != '\n' && c != '\0') {
            clean += c;
        }
    }
    return clean;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A strings file: the first line holding a key is the one read (a quoted
// value is taken as it stands; an unquoted one only when nothing at its ends
// would be trimmed); a commented line and other keys around it.
struct Strings {
    std::string content;
    std::map<std::string, std::optional<std::string>> texts; // what the reader gives, before the buffer check
};

Strings MakeStrings(FuzzedDataProvider &in)
{
    Strings strings;
    for (const Key &key : kKeys) {
        if (in.ConsumeBool()) {
            strings.content += "#" + std::string(key.name) + "=\"commented\"\n";
        }
        if (in.ConsumeIntegralInRange(0, 5) == 0) {
            strings.texts[key.name] = std::nullopt;
            continue;
        }
        const std::string text = TextBytes(in, key.buffer);
        const bool trimmed = text.empty() || IsBlank(text.front()) || IsBlank(text.back()) || text.front() == '"' ||
                             text.back() == '"';
        if (trimmed || in.ConsumeBool()) {
            strings.content += std::string(key.name) + "=\"" + text + "\"\n";
        } else {
            strings.content += std::string(key.name) + "=" + text + "\n";
        }
        strings.texts[key.name] = text;
        if (in.ConsumeBool()) {
            strings.content += "other_key=\"%s %n\"\n" + std::string(key.name) + "=\"later line\"\n";
        }
    }
    return strings;
}

// The text of a key as read into its buffer: empty when absent, cut to the
// buffer (NUL included) when longer.
std::string Raw(const Strings &strings, const char *name)
{
    for (const Key &key : kKeys) {
        if (std::strcmp(key.name, name) == 0) {
            const auto &text = strings.texts.at(name);
            return text ? ModelCut(*text, key.buffer) : "";
        }
    }
    return "";
}

// A text used as it stands: filled without values.
std::string Text(const Strings &strings, const char *name)
{
    for (const Key &key : kKeys) {
        if (std::strcmp(key.name, name) == 0) {
            return ModelFill(Raw(strings, name), {}, key.buffer);
        }
    }
    return "";
}

struct Installed {
    int major;
    int minor;
    int build;
    const char *minimum; // the version an old system must reach first
};
const Installed kOldSystems[] = {{6, 0, 7320, "6.0-7321"}, {4, 50, 7320, "5.0"}, {2, 0, 7000, "2.1"},
                                 {4, 2, 7000, "4.3"},       {5, 20, 5564, "5.2-5565"}};
const Installed kNewSystem = {7, 1, 25000, nullptr};

// The verdict file's lines, every one written (the values hold no control
// character).
void Verdict(std::string *pVerdict, const char *key, const std::string &value)
{
    *pVerdict += std::string(key) + "=" + value + "\n";
}

void CheckRun(FuzzedDataProvider &in)
{
    corvfuzz::RemoveAll(kRoot);
    corvfuzz::RemoveAll("/var/packages");
    corvfuzz::WriteFile(HA_NOT_RUNNING_FLAG, "");
    corvfuzz::WriteFile("/tmp/.systemdr.not.running", "");

    const int scenario = in.ConsumeIntegralInRange(0, 2); // old system, old video package, soft notes
    const Installed system = scenario == 0 ? in.PickValueInArray(kOldSystems) : kNewSystem;
    corvfuzz::WriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(system.major) +
                                                     "\"\nminorversion=\"" + std::to_string(system.minor) +
                                                     "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                                                     std::to_string(system.build) + "\"\n");
    // The system's name goes into texts too: hostile bytes in it stay text.
    std::string osName;
    for (int i = in.ConsumeIntegralInRange(0, 9); i > 0; --i) {
        osName += in.PickValueInArray({'Z', 'N', 'M', '%', 's', 'n', '"', '\r', '=', ' '});
    }
    corvfuzz::WriteFile("/etc.defaults/corvinfo.conf", "unique=\"corv_x86_ds1\"\nos_name=\"" + osName + "\"\n");
    if (osName.empty() || osName.size() > 8) {
        osName = "ZNM"; // absent, empty or too long: the default name
    }
    if (scenario == 1) {
        corvfuzz::WriteFile("/var/packages/Reelbay/INFO", "version=\"3.1.0-1000\"\n");
    }
    // What the soft notes look at: packages present, the document suite's
    // version (a major version from 1 to 2 gets a note), the cloud package.
    std::vector<Package> present;
    for (const Package &package : kPackages) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            corvfuzz::WriteFile(std::string("/var/packages/") + package.id + "/enabled", "");
            present.push_back(package);
        }
    }
    const char *suite = in.PickValueInArray<const char *>({nullptr, "2.3.1", "1.0", "0.9", "3.0"});
    if (suite != nullptr) {
        corvfuzz::WriteFile("/var/packages/Gridlane/INFO", std::string("version=\"") + suite + "\"\n");
    }
    const bool cloud = in.ConsumeBool();
    if (cloud) {
        corvfuzz::WriteFile("/var/packages/Syncwell/INFO", "version=\"1.0\"\n");
    }
    corvfuzz::WriteFile(kPatch + "/VERSION",
                        "unique=\"corv_x86_ds1\"\nmajorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                        "buildnumber=\"25000\"\nextractsize=\"100\"\npackageextractsize=\"10\"\n"
                        "indexdbextractsize=\"10\"\ncorvhdpackimgextractsize=\"10\"\n");

    // The language asked for, the default texts and the asked ones, and
    // texts where a name that climbs out of "texts" would lead.
    std::string language = in.PickValueInArray({"enu", "fre", "zh-hk", "pt_BR", "../..", "..", "a/b", "a b", "", "%s",
                                                "enu/..", "-"});
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        language = in.ConsumeRandomLengthString(UPDT_LANGUAGE_SIZE - 1);
        language = language.substr(0, language.find('\0'));
    }
    const Strings defaults = MakeStrings(in);
    const Strings asked = MakeStrings(in);
    const Strings escaped = MakeStrings(in);
    const bool askedLaid = in.ConsumeIntegralInRange(0, 5) != 0;
    corvfuzz::WriteFile(kPatch + "/texts/enu/strings", defaults.content);
    const bool plain = PlainLanguage(language);
    if (plain && language != "enu" && askedLaid) {
        corvfuzz::WriteFile(kPatch + "/texts/" + language + "/strings", asked.content);
    }
    for (const std::string &path : {kRoot + "/strings", kPatch + "/strings", kPatch + "/texts/strings"}) {
        corvfuzz::WriteFile(path, escaped.content);
    }
    corvfuzz::WriteFile(kVerdict, "can_continue=\"yes\"\nreason=\"an old verdict\"\n");

    std::snprintf(gszProgramPath, sizeof gszProgramPath, "%s/updater", kPatch.c_str());
    std::snprintf(gszLanguage, sizeof gszLanguage, "%s", language.c_str());

    // The model.
    const Strings &texts = !plain || language == "enu" ? defaults : asked;
    std::optional<std::string> verdict; // none: no verdict file
    int status = UPDT_COMPAT_REASON;
    if (plain && language != "enu" && !askedLaid) {
        // The asked language has no texts: no verdict at all.
    } else if (const std::string reason =
                   ModelFill(Raw(texts, "not_enough_version"), {osName + " " + (system.minimum ? system.minimum : "")},
                             8192);
               system.minimum != nullptr && !reason.empty()) {
        verdict.emplace();
        Verdict(&*verdict, "can_continue", "no");
        Verdict(&*verdict, "reason", reason);
    } else if (scenario == 1) {
        verdict.emplace();
        Verdict(&*verdict, "reason", ModelFill(Raw(texts, "update_to_new_reelbay"), {osName, osName}, 1024));
        Verdict(&*verdict, "can_continue", "no");
    } else {
        // No internal volume here: the package-space note is the only one.
        verdict.emplace();
        Verdict(&*verdict, "leading_note", Text(texts, "must_read_description_short"));
        Verdict(&*verdict, "can_continue", "yes");
        std::string incompatible, never;
        for (const Package &package : present) {
            (package.never ? never : incompatible) +=
                std::string("<li style=\"list-style-position: inside;\">") + package.name + "</li>";
        }
        std::string reason;
        if (!incompatible.empty()) {
            reason += Text(texts, "incompatible_desc") + incompatible + "<br>";
        }
        if (!never.empty()) {
            reason += Text(texts, "never_support_desc") + never + "<br>";
        }
        reason += Text(texts, "full_volume_desc") + "<br>";
        if (suite != nullptr && (suite[0] == '1' || suite[0] == '2')) {
            reason += Text(texts, cloud ? "update_to_folioset3_and_replace_cloud" : "update_to_folioset3") + "<br>";
        }
        Verdict(&*verdict, "reason", ModelCut(reason, 8192));
    }

    const int result = UPDTCheckCompatibility();
    const auto written = corvfuzz::ReadFile(kVerdict);
    FUZZ_CHECK(result == status && written == verdict,
               "language " << corvfuzz::Printable(language) << ", scenario " << scenario << ", os name "
                           << corvfuzz::Printable(osName) << ": status " << result << ", verdict "
                           << (written ? corvfuzz::Printable(*written) : "<none>") << "; the model says "
                           << (verdict ? corvfuzz::Printable(*verdict) : "<none>") << "\nstrings read: "
                           << corvfuzz::Printable(texts.content));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CheckFill(in);
    CheckCut(in);
    CheckLanguage(in);
    CheckRun(in);
    return 0;
}
