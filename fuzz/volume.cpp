// The volume table and the volume paths. A table of rows in every form the
// storage subsystem might write (and some it should not: wrong column
// counts, unknown codes, overlong fields and lines) is read through a filter
// whose answers come from the input; the rows kept, their fields, the
// filter's calls and the result must be those of a model of the format.
// Volume paths, well formed ones with their known roots and any bytes at
// all, go through the path parser and the root finder; the record sort is
// checked against its exchange rule.
#include "corelib.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kTable = "/run/corvstorage/volumetab";

// ---- The volume table ----

struct Row {
    std::string device;
    std::string mountPoint;
    int status = 0;
    int task = 0;
    int container = 0;
    int location = 0;
};

// The rows of the table as the reader must see them: lines read in chunks
// of at most 1023 bytes, each cut into columns at runs of blanks, tabs and
// line ends (a carriage return counts as one); exactly six columns and a known location make a row.
std::vector<Row> ModelRows(const std::string &content)
{
    // Rows are gathered in file order; lines that are not rows are skipped and never reach the
    // filter.
    std::vector<Row> rows;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        // A line longer than 1023 bytes is split, and the rest is read as a new line: a 1500 byte
        // line with its line end gives chunks of 1023 and 478 bytes, each judged alone.
        end = std::min(end, start + 1023);
        const std::string chunk = content.substr(start, end - start);
        start = end;
        std::vector<std::string> columns;
        size_t at = 0;
        while ((at = chunk.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
            const size_t stop = chunk.find_first_of(" \t\r\n", at);
            columns.push_back(chunk.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
            at = stop;
        }
        // Five or seven columns, as TableLine makes with pop_back or "extra", drop the line.
        if (columns.size() != 6) {
            continue;
        }
        Row row;
        // Device and mount point keep their first 127 bytes; longer fields from Column are cut
        // there.
        row.device = columns[0].substr(0, 127);
        row.mountPoint = columns[1].substr(0, 127);
        // Any status word but these two, "degraded" included, reads as 1. A task other than
        // "building" reads as 1 too.
        row.status = columns[2] == "crashed" ? 2 : columns[2] == "not_support" ? 3 : 1;
        row.task = columns[3] == "building" ? 2 : 1;
        row.location = columns[4] == "loc-internal" ? 1
                       : columns[4] == "loc-eunit"  ? 2
                       : columns[4] == "loc-usb"    ? 4
                       : columns[4] == "loc-esata"  ? 8
                                                    : 0;
        // Any other container word, "cnr-none" or random text, reads as 8.
        row.container = columns[5] == "cnr-cross" ? 1 : columns[5] == "cnr-internal" ? 2 : columns[5] == "cnr-eunit" ? 4 : 8;
        // An unknown location such as "loc-cloud" gives 0, so the line is dropped even with six
        // columns.
        if (row.location != 0) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::string Separator(FuzzedDataProvider &in)
{
    // Leading runs of blanks and tabs are ignored by the model, so any of these separates columns
    // alike.
    return in.PickValueInArray({" ", "\t", "  ", " \t ", "\t\t"});
}

std::string Column(FuzzedDataProvider &in, std::initializer_list<const char *> known)
{
    // One column in eight is random text with separators replaced, up to 300 bytes so it passes
    // the 127 byte cut.
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        // Anything without a separator in it, sometimes longer than a field.
        std::string text = in.ConsumeRandomLengthString(in.ConsumeBool() ? 16 : 300);
        for (char &c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
                c = '_';
            }
        }
        // An empty column would vanish between separators and change the column count, so it
        // becomes "x".
        return text.empty() ? "x" : text;
    }
    return *std::next(known.begin(), in.ConsumeIntegralInRange<size_t>(0, known.size() - 1));
}

std::string TableLine(FuzzedDataProvider &in)
{
    // One line in ten is raw bytes, up to 1500 of them, long enough to cross the 1023 byte chunk
    // limit; NULs are removed because the model treats them as ordinary bytes.
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
        std::string raw = in.ConsumeRandomLengthString(1500);
        raw.erase(std::remove(raw.begin(), raw.end(), '\0'), raw.end());
        return raw + "\n";
    }
    // A number from 0 to 12 is appended to the mount point so rows differ.
    const std::string number = std::to_string(in.ConsumeIntegralInRange(0, 12));
    std::vector<std::string> columns = {
        Column(in, {"/dev/md2", "/dev/vg1/volume_1", "/dev/sdq1"}),
        Column(in, {"/volume1", "/volumeUSB1/usbshare", "/volumeSATA1/satashare"}) + number,
        Column(in, {"normal", "crashed", "not_support", "degraded"}),
        Column(in, {"none", "building"}),
        Column(in, {"loc-internal", "loc-eunit", "loc-usb", "loc-esata", "loc-cloud"}),
        Column(in, {"cnr-cross", "cnr-internal", "cnr-eunit", "cnr-none"}),
    };
    // One line in ten loses its last column and one gains a seventh; the model drops both.
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        columns.pop_back();
        break;
    case 1:
        columns.push_back("extra");
        break;
    default:
        break;
    }
    std::string line = in.ConsumeBool() ? "" : Separator(in);
    for (size_t i = 0; i < columns.size(); ++i) {
        line += (i == 0 ? "" : Separator(in)) + columns[i];
    }
    return line + (in.ConsumeBool() ? "" : Separator(in)) + "\n";
}

struct FilterScript {
    std::vector<int> answers;
    std::vector<Row> seen;
};

int ScriptedFilter(const VolumeTableRow *row, void *arg)
{
    auto *script = static_cast<FilterScript *>(arg);
    // The handed row is copied field by field into a Row in declaration order, so it can be
    // compared after the call.
    script->seen.push_back({row->szDevice, row->szMountPoint, row->status, row->task, row->container, row->location});
    const size_t call = script->seen.size() - 1;
    // Calls beyond the scripted answers get 0, which keeps the row.
    return call < script->answers.size() ? script->answers[call] : 0;
}

bool SameRow(const Row &a, const Row &b)
{
    return a.device == b.device && a.mountPoint == b.mountPoint && a.status == b.status && a.task == b.task &&
           a.container == b.container && a.location == b.location;
}

void CheckTable(FuzzedDataProvider &in)
{
    std::string content;
    const int lines = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < lines; ++i) {
        content += TableLine(in);
    }
    // This also makes the last line end without a line end, or leaves a chunk without one.
    if (!content.empty() && in.ConsumeBool()) {
        content.pop_back(); // the last line without its line end
    }
    // One run in sixteen writes no table; the removal at start leaves none, so the reader must
    // answer 0 with no rows.
    const bool missing = in.ConsumeIntegralInRange(0, 15) == 0;
    if (!missing) {
        corvfuzz::WriteFile(kTable, content);
    }
    FilterScript script;
    const int answers = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < answers; ++i) {
        // Zero is weighted most; 7 and -1 are answers the model treats like 0.
        script.answers.push_back(in.PickValueInArray({0, 0, 0, 1, 1, 2, 3, 7, -1}));
    }
    VolumeTableFilter filter{ScriptedFilter, &script};
    // The list starts as a non-null marker that is never dereferenced, so a reader that stores
    // nothing leaves it unchanged, as checked below.
    auto *const untouched = reinterpret_cast<VolumeTableRow *>(&script);
    VolumeTableRow *list = untouched;
    const int result = CORVVolumeTableEnum(&list, &filter);

    // The model: every row goes to the filter until one is kept with a stop
    // or aborts the whole reading.
    const std::vector<Row> rows = missing ? std::vector<Row>{} : ModelRows(content);
    std::vector<Row> kept;
    size_t calls = 0;
    int expected = 0;
    for (const Row &row : rows) {
        const int answer = calls < script.answers.size() ? script.answers[calls] : 0;
        ++calls;
        if (answer == 3) {
            expected = -1;
            break;
        }
        if (answer != 1) {
            // Kept rows go to the front because the reader's list is expected in reverse file
            // order.
            kept.insert(kept.begin(), row);
        }
        if (answer == 2) {
            break;
        }
    }
    FUZZ_CHECK(result == expected, "the table reader answered " << result << ", expected " << expected << " for "
                                                                 << corvfuzz::Printable(content));
    // The filter must not be called after a stop or an abort, nor for lines the model drops.
    FUZZ_CHECK(script.seen.size() == calls, "the filter saw " << script.seen.size() << " rows, expected " << calls
                                                              << " in " << corvfuzz::Printable(content));
    for (size_t i = 0; i < calls; ++i) {
        // Each row handed to the filter, rejected ones included, must match the model row at that
        // position.
        FUZZ_CHECK(SameRow(script.seen[i], rows[i]),
                   "row " << i << " reads " << corvfuzz::Printable(script.seen[i].device) << " "
                          << corvfuzz::Printable(script.seen[i].mountPoint) << " loc " << script.seen[i].location
                          << " from " << corvfuzz::Printable(content));
    }
    // A missing table gives expected 0, but no list may be stored then, just as after a failure.
    if (result != 0 || missing) {
        FUZZ_CHECK(list == untouched, "the list was stored after a failure or without a table");
        return;
    }
    // The list the reader built is freed with CORVVolumeTableFree when this function returns.
    std::unique_ptr<VolumeTableRow, void (*)(VolumeTableRow *)> owned(list, CORVVolumeTableFree);
    size_t at = 0;
    for (const VolumeTableRow *row = list; row != nullptr; row = row->next, ++at) {
        FUZZ_CHECK(at < kept.size() && SameRow({row->szDevice, row->szMountPoint, row->status, row->task,
                                                row->container, row->location},
                                               kept[at]),
                   "kept row " << at << " is not the model's");
        // The mask spans all four location bits, 0 to 15.
        uint32_t mask = in.ConsumeIntegralInRange<uint32_t>(0, 15);
        FUZZ_CHECK(CORVVolumeTableLocationFilter(row, nullptr) == 1 && CORVVolumeTableLocationFilter(nullptr, &mask) == 3,
                   "the location filter without a mask or a row");
        // With both arguments, 0 means the row's location shares a bit with the mask: location 4
        // with mask 5 gives 0, and with mask 3 gives 1.
        FUZZ_CHECK(CORVVolumeTableLocationFilter(row, &mask) == ((row->location & static_cast<int>(mask)) != 0 ? 0 : 1),
                   "the location filter with mask " << mask << " on location " << row->location);
    }
    FUZZ_CHECK(at == kept.size(), "the list holds " << at << " rows, the model " << kept.size());
}

// ---- Volume paths ----

struct ParsedPath {
    // 1 when a known prefix matches, else 0 with number and kind 0.
    int result;
    // -1 means the digits are too many to compare.
    int number;
    int kind;
};

ParsedPath ModelParse(const std::string &path)
{
    // Order matters, since "/volume" begins every other prefix: listed first, it would reject
    // "/volumeUSB3" at the digit test. Instead "/volumeUSB3/usbshare" matches "/volumeUSB", giving
    // number 3 and kind 4.
    static const struct {
        const char *prefix;
        int kind;
    } kPrefixes[] = {{"/volumeX", 2}, {"/volumeUSB", 4}, {"/volumeSATA", 8}, {"/volumeGluster", 64}, {"/volume", 1}};
    for (const auto &p : kPrefixes) {
        if (path.rfind(p.prefix, 0) != 0) {
            continue;
        }
        const std::string rest = path.substr(std::strlen(p.prefix));
        // For kinds 1 and 2 everything up to the first slash must be digits. "/volume3.snap_4"
        // gives 0, while "/volume" and "/volume/x" pass with number 0.
        if (p.kind <= 2) {
            const std::string head = rest.substr(0, rest.find('/'));
            if (head.find_first_not_of("0123456789") != std::string::npos) {
                return {0, 0, 0};
            }
        }
        // The number of a longer run of digits would not fit: not compared.
        const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        // Over nine digits, as in "/volume12345678901", the number is -1; no digits gives number
        // 0.
        return {1, digits > 9 ? -1 : digits == 0 ? 0 : std::atoi(rest.substr(0, digits).c_str()), p.kind};
    }
    return {0, 0, 0};
}

// A well formed path inside a volume, with the root and kind it lies in.
struct KnownPath {
    std::string path;
    std::string root;
    int kind;
};

KnownPath WellFormed(FuzzedDataProvider &in)
{
    // At most five digits, so the model's number always fits and is compared.
    const auto n = [&] { return std::to_string(in.ConsumeIntegralInRange(0, 99999)); };
    const std::string a = n(), b = n(), c = n();
    static const char *const kRests[] = {"", "/", "/photo/a.jpg", "/@eaDir", "/x y/z"};
    const std::string rest = in.PickValueInArray(kRests);
    const std::string sub = rest.empty() ? "" : rest;
    // Each case pairs a path with the root the finder must return; snapshot roots keep ".snap_"
    // and its number and have kind 1.
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        return {"/volume" + a + sub, "/volume" + a, 1};
    case 1:
        return {"/volume" + a + ".snap_" + b + sub, "/volume" + a + ".snap_" + b, 1};
    case 2:
        return {"/volumeGluster" + a + sub, "/volumeGluster" + a, 64};
    case 3:
        return {"/volumeX" + a + sub, "/volumeX" + a, 2};
    case 4:
        return {"/volumeUSB" + a + "/usbshare" + b + "-" + c + sub, "/volumeUSB" + a + "/usbshare" + b + "-" + c, 4};
    case 5:
        return {"/volumeUSB" + a + "/usbshareX" + sub, "/volumeUSB" + a + "/usbshareX", 4};
    case 6:
        return {"/volumeSATA" + a + "/satashare" + b + "-" + c + sub, "/volumeSATA" + a + "/satashare" + b + "-" + c,
                8};
    case 7:
        return {"/volumeSATA" + a + "/satashare" + sub, "/volumeSATA" + a + "/satashare", 8};
    default:
        return {"/volumeSATA/satashare" + b + "-" + c + sub, "/volumeSATA/satashare" + b + "-" + c, 8};
    }
}

void CheckPath(const std::string &path, const std::optional<KnownPath> &known)
{
    // Set to -7 so fields the parser leaves untouched show in the message.
    VolumePath parsed{-7, -7};
    const int result = CORVVolumePathParse(path.c_str(), &parsed);
    const ParsedPath model = ModelParse(path);
    // The number is compared only when the model's is not -1; the kind is always compared on a
    // match.
    FUZZ_CHECK(result == model.result && (result != 1 || ((parsed.number == model.number || model.number < 0) && parsed.kind == model.kind)),
               "parsing " << corvfuzz::Printable(path) << " answered " << result << " number " << parsed.number
                          << " kind " << parsed.kind << "; the model " << model.result << " " << model.number << " "
                          << model.kind);

    VolumePathRoot root;
    // Filling with 0x5A makes a root without a terminator show as having no NUL within the buffer.
    std::memset(&root, 0x5A, sizeof root);
    const int found = CORVVolumePathRootGet(path.c_str(), &root);
    // Whenever a root is found, for any path, it must be terminated inside its buffer and have one
    // of the five kind codes.
    if (found == 0) {
        FUZZ_CHECK(std::memchr(root.szRoot, '\0', sizeof root.szRoot) != nullptr &&
                       (root.kind == 1 || root.kind == 2 || root.kind == 4 || root.kind == 8 || root.kind == 64),
                   "the root of " << corvfuzz::Printable(path) << " is unterminated or of kind " << root.kind);
    }
    // Well formed paths must have a root, and it must be exactly the known root and kind.
    if (known) {
        FUZZ_CHECK(found == 0 && known->root == root.szRoot && known->kind == root.kind,
                   "the root of " << corvfuzz::Printable(path) << ": answered " << found << " "
                                  << corvfuzz::Printable(found == 0 ? root.szRoot : "") << " kind " << root.kind
                                  << ", expected " << corvfuzz::Printable(known->root) << " kind " << known->kind);
    }
}

// ---- The record sort ----

void CheckSort(FuzzedDataProvider &in)
{
    const int count = in.ConsumeIntegralInRange(0, 12);
    std::vector<std::pair<int, int>> model; // number, identity
    VolInfo *list = nullptr;
    // Built from the back so the head holds container 0; the container field serves as each node's
    // starting position.
    for (int i = count - 1; i >= 0; --i) {
        auto *info = static_cast<VolInfo *>(std::calloc(1, sizeof(VolInfo)));
        FUZZ_CHECK(info != nullptr, "calloc");
        info->number = in.ConsumeIntegralInRange(0, 5);
        info->container = i;
        info->next = list;
        list = info;
    }
    for (const VolInfo *info = list; info != nullptr; info = info->next) {
        model.emplace_back(info->number, info->container);
    }
    // For each place from the head, every later node with a smaller number
    // than the one now there changes places with it.
    for (size_t i = 0; i < model.size(); ++i) {
        for (size_t j = i + 1; j < model.size(); ++j) {
            if (model[j].first < model[i].first) {
                std::swap(model[i], model[j]);
            }
        }
    }
    // The sort returns the new head, which CORVVolumeMountVolInfoFree frees on return.
    list = CORVVolumeMountVolInfoSort(list);
    std::unique_ptr<VolInfo, void (*)(VolInfo *)> owned(list, CORVVolumeMountVolInfoFree);
    size_t at = 0;
    for (const VolInfo *info = list; info != nullptr; info = info->next, ++at) {
        FUZZ_CHECK(at < model.size() && info->number == model[at].first && info->container == model[at].second,
                   "sorted node " << at << " is " << info->number << "/" << info->container);
    }
    // The sorted list must hold exactly the nodes it was given.
    FUZZ_CHECK(at == model.size(), "the sort lost or added nodes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The table is removed before every input, so a table run that writes none finds none.
    corvfuzz::RemoveAll(kTable);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        CheckTable(in);
        break;
    case 1: {
        const KnownPath known = WellFormed(in);
        CheckPath(known.path, known);
        break;
    }
    case 2: {
        // Any bytes, sometimes far longer than any buffer of the routines.
        std::string path = in.PickValueInArray({"/volume", "/volumeUSB1/", "/volumeSATA2/", "/volumeSATA/satashare", ""}) +
                           in.ConsumeRandomLengthString(in.ConsumeBool() ? 64 : 9000);
        // The path is cut at its first NUL, because c_str passes only up to it and both models
        // must see the same text.
        path = path.substr(0, path.find('\0'));
        // There is no known root here, so only the parse model and the found root's form are
        // checked.
        CheckPath(path, std::nullopt);
        break;
    }
    default:
        CheckSort(in);
        break;
    }
    return 0;
}
