// The disk-action rules ("diskaction.xml" and the custom file). Rule files
// are built from the input: rules with every attribute (names in any case,
// values with blanks, quotes, character references, internal entities,
// longer than a field), keywords in any case, around blanks, split by
// markup, comments or CDATA, unknown or empty; roots that are not the
// system's; external entities, an external DTD and an XInclude that name a
// planted file. The actions a disk (internal or in an expansion unit, its
// model, firmware, vendor and the system's build from the input) gets must
// be those a model of the rules works out, the planted file must never be
// read, a file that does not parse must fail with the configuration error,
// and a second call must answer the same. Any bytes at all as the file
// fail as libxml2 says or answer the same twice.
#include "appliance.h"
#include "fuzz_support.h"
#include "hwlib.h"
#include "regex_re2.h"
#include "simulated_board.h"
#include "simulated_disks.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

const std::string kFile = "/var/lib/diskaction/diskaction.xml";
const std::string kCustom = "/var/lib/diskaction/%s_diskaction_custom.xml";
const std::string kMarkerDir = "/tmp/fuzz-diskaction";
const std::string kMarker = kMarkerDir + "/marker";
const std::string kMarkerDtd = kMarkerDir + "/marker.dtd";

const char *const kKeywords[] = {
    "APM_255",    "APM_254",    "NCQ_OFF", "NCQ_ON",       "WD_IDLE_CHECK",      "DSLEEP_WCACHE_OFF",
    "WD_IDLE_OFF", "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15",   "TIMEOUT_23",
    "SECERA_OFF", "EPC_OFF",    "SCT_OFF", "WCACHE_OFF_DISABLE", "TRIM_OFF",    "DZAT_OFF",
    "DSL_OFF",    "NCQ_ADJUST", "DUMMY",   "START_STOP",
};
constexpr int kActions = sizeof kKeywords / sizeof kKeywords[0];

// ---- The rules as the model keeps them ----

struct Rule {
    int id = -1; // -1: skipped
    std::string model, firmware, serial, eunit, version, vendor, adapterCard, extraInfo;
    bool internal = false;
};

struct Disk {
    std::string device;
    std::string model;
    std::string firmware;
    std::string vendor;
    int container;
    std::string unit;
};

// Blanks off both ends, then one pair of enclosing double quotes.
std::string Trim(std::string text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.erase(0, 1);
    }
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// A rule field: the value's first 31 bytes, trimmed.
std::string Field(const std::string &value)
{
    return Trim(value.substr(0, 31));
}

int KeywordId(const std::string &text)
{
    for (int id = 0; id < kActions; ++id) {
        if (strcasecmp(text.c_str(), kKeywords[id]) == 0) {
            return id;
        }
    }
    return -1;
}

// ---- Writing a rule file from the input ----

// Text with the markup characters escaped, some characters as character
// references and some runs through an internal entity.
struct Writer {
    FuzzedDataProvider &in;
    std::vector<std::pair<std::string, std::string>> entities; // name, value (plain text)

    std::string Escape(const std::string &text, bool attribute)
    {
        std::string out;
        for (char c : text) {
            const int how = in.ConsumeIntegralInRange(0, 15);
            if (c == '&' || c == '<' || c == '>' || (attribute && c == '"') || c == '\t' || c == '\n' || c == '\r' ||
                how == 0) {
                // A tab or line end written as is would read as a blank in
                // an attribute (and a carriage return not at all).
                char ref[16];
                std::snprintf(ref, sizeof ref, in.ConsumeBool() ? "&#%d;" : "&#x%X;", static_cast<unsigned char>(c));
                out += ref;
            } else {
                out += c;
            }
        }
        return out;
    }

    // The value as read, and how it is written.
    std::pair<std::string, std::string> Value(const std::string &text, bool attribute)
    {
        // An entity's text holds no markup and no blank but the space (an
        // attribute would read other blanks as spaces).
        if (!text.empty() && text.find_first_of("<&\t\r\n") == std::string::npos &&
            in.ConsumeIntegralInRange(0, 7) == 7) {
            const std::string name = "e" + std::to_string(entities.size());
            entities.emplace_back(name, text);
            return {text, "&" + name + ";"};
        }
        return {text, Escape(text, attribute)};
    }
};

std::string AttrName(FuzzedDataProvider &in, const char *name)
{
    std::string out = name;
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        for (char &c : out) {
            if (in.ConsumeBool()) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
    }
    return out;
}

std::string AttrText(FuzzedDataProvider &in, std::initializer_list<const char *> known)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 5:
        return in.ConsumeRandomLengthString(40);
    case 6:
        return "\"" + std::string(*std::next(known.begin(), in.ConsumeIntegralInRange<size_t>(0, known.size() - 1))) +
               "\"";
    case 7:
        return " " + std::string(*std::next(known.begin(), in.ConsumeIntegralInRange<size_t>(0, known.size() - 1))) +
               "\t";
    default:
        return *std::next(known.begin(), in.ConsumeIntegralInRange<size_t>(0, known.size() - 1));
    }
}

// Characters XML 1.0 can carry: no NUL, no other control but tab and line
// ends, and ASCII only (the file says UTF-8).
std::string Xmlable(std::string text)
{
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u >= 0x7F) {
            c = '?';
        }
    }
    return text;
}

struct Built {
    std::string text;
    std::vector<Rule> rules;
    int diskElements = 0; // "disk" elements right under the root
};

// How the keyword is written: the model's text and the markup.
std::pair<std::string, std::string> Keyword(FuzzedDataProvider &in, Writer &writer, bool *external)
{
    std::string word = in.ConsumeIntegralInRange(0, 7) == 7
                           ? Xmlable(in.ConsumeRandomLengthString(20))
                           : kKeywords[in.ConsumeIntegralInRange(0, kActions - 1)];
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        for (char &c : word) {
            if (in.ConsumeBool()) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    switch (in.ConsumeIntegralInRange(0, 12)) {
    case 12:
        return {"\n" + word + "\n", "\n" + writer.Escape(word, false) + "\n"};
    case 11:
        return {" " + word, " " + writer.Escape(word, false)};
    case 10:
        return {"", ""};
    case 9: {
        // Split by an element, a comment or a CDATA section: the content
        // is the text of all of it.
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, word.size());
        const std::string head = writer.Escape(word.substr(0, at), false);
        const std::string tail = word.substr(at);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return {word, head + "<b>" + writer.Escape(tail, false) + "</b>"};
        case 1:
            return {word, head + "<!-- x -->" + writer.Escape(tail, false)};
        default:
            // Line ends in a CDATA section are normalised: none there.
            return tail.find("]]>") == std::string::npos && tail.find('\r') == std::string::npos
                       ? std::pair{word, head + "<![CDATA[" + tail + "]]>"}
                                                          : std::pair{word, head + writer.Escape(tail, false)};
        }
    }
    case 8:
        // The planted file through an external entity: never read, so it
        // adds nothing.
        *external = true;
        return {word, writer.Escape(word, false) + "&planted;"};
    case 7:
        *external = true;
        return {"", "&planted;"};
    case 6:
        return {word, "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"" + kMarker +
                          "\" parse=\"text\"/>" + writer.Escape(word, false)};
    default: {
        auto [text, markup] = writer.Value(word, false);
        return {text, markup};
    }
    }
}

Built RuleFile(FuzzedDataProvider &in, const char *root)
{
    Writer writer{in, {}};
    Built built;
    bool external = false;
    std::string body;
    const int rules = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < rules; ++i) {
        if (in.ConsumeIntegralInRange(0, 15) == 15) {
            // Not a rule: another element, or a disk element one level down.
            body += in.ConsumeBool() ? "  <rule model=\"ALL\">SCT_OFF</rule>\n" : "  <x><disk model=\"ALL\">DUMMY</disk></x>\n";
            continue;
        }
        Rule rule;
        std::string attrs;
        const auto add = [&](const char *name, std::string Rule::*field, std::initializer_list<const char *> known) {
            if (in.ConsumeIntegralInRange(0, 2) != 2) {
                return;
            }
            const std::string text = Xmlable(AttrText(in, known));
            auto [value, markup] = writer.Value(text, true);
            attrs += " " + AttrName(in, name) + "=\"" + markup + "\"";
            rule.*field = Field(value);
        };
        add("model", &Rule::model,
            {"ALL", "all", "WD40EFRX", "^WDC WD[0-9]+EFRX", "68N$", "ST8000", "(", "", "Gorse", "[[:digit:]]{4}"});
        add("firmware", &Rule::firmware, {"82.00", "a82", "E004", "99.99", ""});
        add("eunit", &Rule::eunit, {"ALL", "all", "gorse", "GORSE-1", "oak", ""});
        add("version", &Rule::version,
            {"100-200,300-$", "300-$,100-200", "0-$", "150", "100-200", "1-2,3-4,150-150", "x-$", "400-$", ""});
        add("vendor", &Rule::vendor, {"^SEAGATE", "Western", "Corv", "ATA", "(", ""});
        add("adaptercard", &Rule::adapterCard, {"KQ4[12]0", ".", ""});
        add("extra_info", &Rule::extraInfo, {"5", "again", "\"5\"", ""});
        add("serial", &Rule::serial, {"WD-WCC7K0000001", ""});
        if (in.ConsumeIntegralInRange(0, 4) == 4) {
            attrs += " " + AttrName(in, "internal") + "=\"" + (in.ConsumeBool() ? "no" : "") + "\"";
            rule.internal = true;
        }
        if (in.ConsumeIntegralInRange(0, 6) == 6) {
            attrs += " other=\"1\"";
        }
        auto [keyword, markup] = Keyword(in, writer, &external);
        rule.id = KeywordId(keyword);
        body += "  <disk" + attrs + ">" + markup + "</disk>\n";
        ++built.diskElements;
        if (rule.id >= 0) {
            built.rules.push_back(rule);
        }
    }
    std::string doctype;
    const bool withDtd = !writer.entities.empty() || external || in.ConsumeIntegralInRange(0, 7) == 7;
    if (withDtd) {
        doctype = std::string("<!DOCTYPE ") + root;
        if (in.ConsumeIntegralInRange(0, 3) == 3) {
            doctype += " SYSTEM \"file://" + kMarkerDtd + "\"";
        }
        doctype += " [\n";
        for (const auto &[name, value] : writer.entities) {
            // In an entity's value '%' and '&' start references, '"' ends it.
            std::string escaped;
            for (char c : value) {
                if (c == '%' || c == '&' || c == '"' || c == '<' || c == '\t' || c == '\n' || c == '\r') {
                    escaped += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
                } else {
                    escaped += c;
                }
            }
            doctype += "<!ENTITY " + name + " \"" + escaped + "\">\n";
        }
        if (external || in.ConsumeBool()) {
            doctype += "<!ENTITY planted SYSTEM \"file://" + kMarker + "\">\n";
        }
        if (in.ConsumeIntegralInRange(0, 3) == 3) {
            doctype += "<!ENTITY % plantedDtd SYSTEM \"file://" + kMarkerDtd + "\">\n%plantedDtd;\n";
        }
        doctype += "]>\n";
    }
    built.text = (in.ConsumeBool() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "") + doctype + "<" + root +
                 ">\n" + body + "</" + root + ">\n";
    return built;
}

// ---- Matching, as the model says ----

// A pattern matches as RE2 reads it after its rewriting (fuzz_regexdiff
// holds that reading to the C library's); one the C library or RE2 refuses
// matches nothing.
bool Regex(const std::string &pattern, const std::string &text)
{
    return corv::RegexRe2(pattern.c_str(), REG_EXTENDED, REG_NOTEOL).Match(text.c_str(), false);
}

// "lo-hi" ranges, compared unsigned; the last may be "lo-$".
bool VersionMatches(int build, const std::string &ranges)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = ranges.find(',', start);
        const std::string range = ranges.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int lo = 0, hi = 0;
        char end = 0;
        const auto n = static_cast<unsigned>(build);
        if (std::sscanf(range.c_str(), "%d-%d", &lo, &hi) == 2) {
            if (static_cast<unsigned>(lo) <= n && n <= static_cast<unsigned>(hi)) {
                return true;
            }
        } else if (comma == std::string::npos && std::sscanf(range.c_str(), "%d-%c", &lo, &end) == 2 && end == '$' &&
                   static_cast<unsigned>(lo) <= n) {
            return true;
        }
        if (comma == std::string::npos) {
            return false;
        }
        start = comma + 1;
    }
}

bool Applies(const Rule &rule, const Disk &disk, int build)
{
    const bool location =
        rule.internal ? disk.container == DISK_CONTAINER_INTERNAL && rule.eunit.empty()
        : rule.eunit.empty()
            ? true
            : disk.container == DISK_CONTAINER_EUNIT &&
                  (strcasecmp(rule.eunit.c_str(), "ALL") == 0 || strcasestr(disk.unit.c_str(), rule.eunit.c_str()));
    return (Regex(rule.model, disk.model) || strcasecmp(rule.model.c_str(), "ALL") == 0) &&
           (rule.version.empty() || VersionMatches(build, rule.version)) &&
           (rule.vendor.empty() || Regex(rule.vendor, disk.vendor)) &&
           rule.adapterCard.empty() && // no disk here sits on an M.2 card
           (rule.firmware.empty() || strcasestr(disk.firmware.c_str(), rule.firmware.c_str()) != nullptr) && location;
}

// ---- The disks ----

struct Answer {
    int result;
    unsigned bits;
    std::vector<std::pair<int, std::string>> list;
    int error;
    bool operator==(const Answer &) const = default;
};

Answer Ask(const std::string &device)
{
    Answer answer{0, 0xFFFFFFFFu, {}, 0};
    DISK_ACTION_LIST *list = nullptr;
    WLIBCErrSet(ERR_NONE, __FILE__, __LINE__);
    answer.result = CORVDiskConfigDiskActionGet(device.c_str(), &answer.bits, &list);
    // The error state tells only about a failure.
    answer.error = answer.result == 0 ? 0 : WLIBCErrCodeGet();
    for (const DISK_ACTION_LIST *node = list; node != nullptr; node = node->next) {
        FUZZ_CHECK(memchr(node->szArgument, '\0', sizeof node->szArgument) != nullptr, "an unended argument");
        answer.list.emplace_back(node->id, node->szArgument);
    }
    CORVDiskActionListFree(&list);
    FUZZ_CHECK(list == nullptr, "the free left the list");
    return answer;
}

std::string Describe(const Answer &answer)
{
    std::ostringstream out;
    out << answer.result << " bits 0x" << std::hex << answer.bits << std::dec << " error 0x" << std::hex
        << answer.error << std::dec << " [";
    for (const auto &[id, argument] : answer.list) {
        out << " " << id << ":" << corvfuzz::Printable(argument);
    }
    return out.str() + " ]";
}

std::string gUnitName;

void Setup()
{
    corvfuzz::LayDiskBoard("0xf", {{"esataportcfg", "0x2"}});
    appliance::LayOutPlatformDriver(1);
    appliance::AddDisk({});
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba", "sdbb"}, "0", "ata2"));
    appliance::SimulatedDisk unitDisk;
    unitDisk.name = "sdba";
    unitDisk.ataPort = 2;
    appliance::AddDisk(unitDisk);
    char unit[32] = {};
    FUZZ_CHECK(CORVDiskLocateHostGet("/dev/sdba", unit, sizeof unit, 0) == 0 && unit[0] != '\0',
               "the unit disk has no unit");
    gUnitName = unit;
    corvfuzz::WriteFile(kMarker, "START_STOP");
    corvfuzz::WriteFile(kMarkerDtd, "<!ATTLIST disk firmware CDATA \"planted\">\n<!ENTITY planted \"START_STOP\">\n");
}

// The planted files' access times, set back so that any read moves them.
void BackdateMarkers()
{
    for (const auto &path : {kMarker, kMarkerDtd}) {
        struct timeval times[2] = {{1000000000, 0}, {1000000001, 0}}; // atime < mtime: the next read updates it
        utimes(path.c_str(), times);
    }
}

void CheckMarkersUnread(const std::string &text)
{
    for (const auto &path : {kMarker, kMarkerDtd}) {
        struct stat st{};
        FUZZ_CHECK(stat(path.c_str(), &st) == 0 && st.st_atime == 1000000000,
                   path << " was read while parsing " << corvfuzz::Printable(text));
    }
}

Disk LayDisk(FuzzedDataProvider &in)
{
    Disk disk;
    const bool unit = in.ConsumeBool();
    disk.device = unit ? "/dev/sdba" : "/dev/sda";
    disk.container = unit ? DISK_CONTAINER_EUNIT : DISK_CONTAINER_INTERNAL;
    disk.unit = unit ? gUnitName : "";
    const std::string name = unit ? "sdba" : "sda";
    disk.model = in.PickValueInArray({"WDC WD40EFRX-68N32N0", "WD40EFRX", "ST8000NM0075", "SAT5210-480G", "HAT5300-8T"});
    disk.firmware = in.PickValueInArray({"82.00A82", "81.00A81", "E004", "SN03", "99.99"});
    const std::string vendor = in.PickValueInArray({"ATA", "SEAGATE", "Corvanta"});
    appliance::WriteFile("/sys/block/" + name + "/device/model", disk.model + "\n");
    appliance::WriteFile("/sys/block/" + name + "/device/vendor", vendor + "\n");
    appliance::IdentifyData identify;
    identify.model = disk.model;
    identify.firmware = disk.firmware;
    appliance::SetDiskModelFile(name, "identify", appliance::IdentifyBlock(identify));
    // The vendor text the disk shows (an ATA disk's comes from its model).
    char text[32] = {};
    FUZZ_CHECK(CORVDiskVendorGet(disk.device.c_str(), text, sizeof text) == 0, "the disk has no vendor");
    disk.vendor = text;
    return disk;
}

// Whether libxml2 itself reads the bytes as the library asks it to.
bool Parses(const std::string &text, const char *root)
{
    xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        return false;
    }
    const xmlNode *top = xmlDocGetRootElement(doc);
    const bool rooted = top != nullptr && std::strcmp(reinterpret_cast<const char *>(top->name), root) == 0;
    xmlFreeDoc(doc);
    return rooted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvfuzz::Once(Setup);
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kFile);
    corvfuzz::RemoveAll(kCustom);
    const Disk disk = LayDisk(in);

    // The system's build.
    int build = in.PickValueInArray({150, 250, 400, 100, 200, 300, 0, -1});
    std::string buildText = std::to_string(build);
    bool buildReads = true;
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 14:
        buildText = "abc";
        buildReads = false;
        break;
    case 15:
        buildText = "";
        buildReads = false;
        break;
    default:
        break;
    }
    appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n" +
                                                      (buildText.empty() ? "" : "buildnumber=\"" + buildText + "\"\n"));

    const bool raw = in.ConsumeIntegralInRange(0, 9) == 9;
    Built main;
    if (raw) {
        main.text = in.ConsumeRandomLengthString(800);
    } else {
        const char *root = in.ConsumeIntegralInRange(0, 15) == 15 ? "disk_control_custom" : "disk_control";
        main = RuleFile(in, root);
        if (std::strcmp(root, "disk_control") != 0) {
            // No rule under the system's root: the file fails.
            main.rules.clear();
            main.diskElements = 0;
        }
    }
    const bool missing = !raw && in.ConsumeIntegralInRange(0, 31) == 31;
    if (!missing) {
        corvfuzz::WriteFile(kFile, main.text);
    }
    Built custom;
    bool customUsed = false;
    if (in.ConsumeIntegralInRange(0, 2) == 2) {
        const char *root = in.ConsumeIntegralInRange(0, 7) == 7 ? "disk_control" : "disk_control_custom";
        custom = RuleFile(in, root);
        if (in.ConsumeIntegralInRange(0, 7) == 7) {
            custom.text.resize(custom.text.size() / 2); // cut: does not parse
        }
        corvfuzz::WriteFile(kCustom, custom.text);
        customUsed = std::strcmp(root, "disk_control_custom") == 0 && Parses(custom.text, "disk_control_custom");
    }

    BackdateMarkers();
    const Answer answer = Ask(disk.device);
    CheckMarkersUnread(main.text + custom.text);
    FUZZ_CHECK(Ask(disk.device) == answer, "a second call answered otherwise than " << Describe(answer));
    if (raw) {
        if (!Parses(main.text, "disk_control")) {
            FUZZ_CHECK(answer.result == -1 && answer.error == ERR_DISK_ACTION_CONFIG,
                       "a file libxml2 does not read answered " << Describe(answer));
        }
        return 0;
    }

    // The system's file must hold a disk element under its root.
    const bool mainHasDisk = main.diskElements > 0;
    Answer expected{0, 0, {}, 0};
    if (missing || !mainHasDisk) {
        expected = {-1, 0, {}, ERR_DISK_ACTION_CONFIG};
    } else if (!buildReads) {
        expected = {-1, 0, {}, answer.error};
    } else {
        std::vector<Rule> rules = main.rules;
        if (customUsed) {
            rules.insert(rules.end(), custom.rules.begin(), custom.rules.end());
        }
        for (const Rule &rule : rules) {
            if (Applies(rule, disk, build)) {
                expected.bits |= 1u << rule.id;
                expected.list.emplace_back(rule.id, rule.extraInfo);
            }
        }
    }
    if (expected.result == -1) {
        // Nothing is told about the bits after a failure.
        expected.bits = answer.bits;
    }
    FUZZ_CHECK(answer == expected, "the disk " << disk.device << " (" << disk.model << ", " << disk.firmware << ", "
                                               << disk.vendor << ", unit " << disk.unit << ", build " << buildText
                                               << ") got " << Describe(answer) << ", the model "
                                               << Describe(expected) << " from " << corvfuzz::Printable(main.text)
                                               << " and " << corvfuzz::Printable(custom.text));
    return 0;
}
