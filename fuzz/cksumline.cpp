// Picking a file's lines out of a patch's "checksum.corv" (the boot-image
// install, the patch check and the recover patch of the staging). A list is
// made of lines naming the asked name, names close to it (another case,
// longer, shorter, with the name as a prefix or suffix, regex and glob
// characters in its place, blanks inside, a path below it), the name in
// another field, trailers and comments, and raw bytes. The lines visited
// must be exactly those whose name field (by the checksum file's field
// rules) is the name in any ASCII case, or a path below it when asked for,
// whole and in order; they must not change when the unrelated lines change;
// a visitor that stops ends the walk there; the recover patch's copy keeps
// only the names that stay inside the patch. Names are never patterns or
// commands: nothing the names say is run or read.
#include "fuzz_support.h"
#include "updater_checksum_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const std::string kDir = "/tmp/fuzz-cksumline";
const std::string kList = kDir + "/checksum.corv";
const std::string kShuffled = kDir + "/shuffled.corv";
const std::string kRan = kDir + "/ran";

// ---- The model of a data line's fields ----

// A field is a run of characters other than NUL, space, tab and line feed,
// after blanks (space or tab); a field longer than its maximum is cut there
// and the rest is the next field. The name is the third field (at most 255
// characters) after two of at most 15; a line starting with '#' is the
// trailer and no data line. NUL ends the line's text.
std::optional<std::string> NameField(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line.front() == '#') {
        return std::nullopt;
    }
    size_t at = 0;
    std::string field;
    for (size_t max : {15, 15, 255}) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const size_t start = at;
        while (at < line.size() && at - start < max && line[at] != ' ' && line[at] != '\t' && line[at] != '\n') {
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
        field = std::string(line.substr(start, at - start));
    }
    return field;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

bool ModelNames(std::string_view line, const std::string &name, bool tree)
{
    const auto field = NameField(line);
    if (name.empty() || !field) {
        return false;
    }
    return SameIgnoringCase(*field, name) || (tree && field->size() > name.size() && (*field)[name.size()] == '/' &&
                                              SameIgnoringCase(field->substr(0, name.size()), name));
}

bool ModelInside(const std::string &name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t end = name.find('/', start);
        if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Lines with their ends; the last one may have none.
std::vector<std::string> SplitLines(const std::string &content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        const size_t stop = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// ---- Inputs ----

const char *const kNames[] = {"zImage", "rd.gz", "hda1.tgz", "sas_fw_upgrade_tool", "VERSION", "a.b", "-e.", ".*",
                              "[a-z]*", "z?mage", "$(touch /tmp/fuzz-cksumline/ran)", "x;touch /tmp/fuzz-cksumline/ran",
                              "`touch /tmp/fuzz-cksumline/ran`", "a\\b", "\xC3\xA9t\xC3\xA9", "../x", "/etc/shadow"};

std::string AskedName(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return in.ConsumeRandomLengthString(20);
    case 1:
        // At the name field's limit, and past it.
        return std::string(in.PickValueInArray<size_t>({254, 255, 256}), in.PickValueInArray({'n', 'N'}));
    default:
        return in.PickValueInArray(kNames);
    }
}

std::string FlipCase(std::string name, FuzzedDataProvider &in)
{
    for (char &c : name) {
        if (in.ConsumeBool()) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return name;
}

// A name close to the asked one, or another.
std::string ListedName(const std::string &name, FuzzedDataProvider &in)
{
    const std::string base = name.empty() ? "x" : name;
    switch (in.ConsumeIntegralInRange(0, 13)) {
    case 0:
    case 1:
        return base;
    case 2:
        return FlipCase(base, in);
    case 3:
        return base + in.PickValueInArray({".sig", ".old", "x", "~", "\r", "/", "/x", "/../../etc/shadow", "/a/b"});
    case 4:
        return in.PickValueInArray({"x", "old.", "/", "./", "../", "a/"}) + base;
    case 5:
        return base.substr(0, in.ConsumeIntegralInRange<size_t>(0, base.size() - 1));
    case 6:
        return base.substr(in.ConsumeIntegralInRange<size_t>(1, base.size()));
    case 7: {
        // A regex or glob character in place of one of the name's.
        std::string loose = base;
        loose[in.ConsumeIntegralInRange<size_t>(0, loose.size() - 1)] = in.PickValueInArray({'.', '*', '?', '[', '\\'});
        return loose;
    }
    case 8: {
        std::string split = base;
        split.insert(in.ConsumeIntegralInRange<size_t>(0, split.size()), in.PickValueInArray({" ", "\t", "\0"}), 1);
        return split;
    }
    case 9:
        return FlipCase(base, in) + "/" + in.ConsumeRandomLengthString(12);
    case 10:
        return base + std::string(in.ConsumeIntegralInRange<size_t>(1, 300), 'n');
    default:
        return in.PickValueInArray(kNames);
    }
}

std::string Blanks(FuzzedDataProvider &in)
{
    return in.PickValueInArray({" ", " ", "\t", "  ", " \t"});
}

std::string Number(FuzzedDataProvider &in)
{
    return in.ConsumeIntegralInRange(0, 9) == 0 ? std::string(in.ConsumeIntegralInRange<size_t>(14, 17), '7')
                                                : std::to_string(in.ConsumeIntegral<uint32_t>());
}

std::string MakeLine(const std::string &name, FuzzedDataProvider &in)
{
    const std::string end = in.PickValueInArray({"\n", "\n", "\r\n", " trailing text\n", ""});
    switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0:
        return in.ConsumeRandomLengthString(80) + "\n";
    case 1:
        // The name in another field.
        return Number(in) + Blanks(in) + Number(in) + Blanks(in) + "other" + Blanks(in) + name + Blanks(in) + "7" + end;
    case 2:
        return in.PickValueInArray({"#Corvcksum 1 2 3 ", "# ", "#", ""}) + name + end;
    case 3:
        // Too few fields.
        return Number(in) + Blanks(in) + name + end;
    default: {
        const std::string lead = in.ConsumeBool() ? "" : Blanks(in);
        return lead + Number(in) + Blanks(in) + Number(in) + Blanks(in) + ListedName(name, in) + Blanks(in) +
               Number(in) + Blanks(in) + Number(in) + end;
    }
    }
}

std::vector<std::string> Visit(const std::string &list, const std::string &name, bool tree, int *pResult,
                               size_t stopAfter = SIZE_MAX)
{
    std::vector<std::string> visited;
    *pResult = updt::ForEachChecksumLine(list.c_str(), name, tree, [&](std::string_view line) {
        visited.emplace_back(line);
        return visited.size() < stopAfter;
    });
    return visited;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &line : lines) {
        out += corvfuzz::Printable(line) + "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kDir);
    corvfuzz::MakeDirs(kDir);
    const std::string name = AskedName(in);
    const bool tree = in.ConsumeBool();

    // The list's lines, each either naming the file or not as the model says.
    std::vector<std::string> lines;
    for (int i = in.ConsumeIntegralInRange(0, 12); i > 0; --i) {
        std::string line = MakeLine(name, in);
        if (!line.empty() && line.back() != '\n') {
            line += '\n'; // only the last line goes without its end
        }
        lines.push_back(line);
    }
    // (A line made of nothing adds nothing to the list.)
    if (!lines.empty() && !lines.back().empty() && in.ConsumeBool()) {
        lines.back().pop_back();
    }
    std::string content;
    std::vector<std::string> expected;
    std::vector<std::string> unrelated;
    for (const auto &line : lines) {
        content += line;
    }
    // A line ends only at a line feed: any other byte (NUL, CR) is inside it.
    for (const auto &line : SplitLines(content)) {
        (ModelNames(line, name, tree) ? expected : unrelated).push_back(line);
    }
    corvfuzz::WriteFile(kList, content);

    int result = 0;
    const auto visited = Visit(kList, name, tree, &result);
    FUZZ_CHECK(result == static_cast<int>(expected.size()) && visited == expected,
               "asked for " << corvfuzz::Printable(name) << (tree ? " (tree)" : "") << ", " << result
                            << " lines visited:\n"
                            << Join(visited) << "the model picks:\n"
                            << Join(expected) << "from " << corvfuzz::Printable(content));
    for (const auto &line : SplitLines(content)) {
        FUZZ_CHECK(updt::ChecksumLineNames(line.c_str(), name, tree) == ModelNames(line, name, tree),
                   "the line " << corvfuzz::Printable(line) << " and " << corvfuzz::Printable(name));
    }

    // Unrelated lines replaced, reordered and dropped: the same lines are picked.
    std::vector<std::string> others = unrelated;
    for (auto &line : others) {
        if (!line.empty() && line.back() != '\n') {
            line += '\n';
        }
    }
    if (!others.empty()) {
        std::rotate(others.begin(), others.begin() + in.ConsumeIntegralInRange<size_t>(0, others.size() - 1),
                    others.end());
        others.resize(in.ConsumeIntegralInRange<size_t>(0, others.size()));
    }
    const std::string filler = "1 2 unrelated-" + std::to_string(in.ConsumeIntegral<uint16_t>()) + " 3 4\n";
    others.push_back(ModelNames(filler, name, tree) ? "1 2\n" : filler);
    std::string shuffled;
    std::vector<std::string> picked;
    for (const auto &line : expected) {
        const std::string ended = !line.empty() && line.back() == '\n' ? line : line + "\n";
        picked.push_back(ended);
        shuffled += others[in.ConsumeIntegralInRange<size_t>(0, others.size() - 1)] + ended;
    }
    shuffled += others.back();
    corvfuzz::WriteFile(kShuffled, shuffled);
    int again = 0;
    FUZZ_CHECK(Visit(kShuffled, name, tree, &again) == picked, "other unrelated lines changed what was picked from "
                                                                    << corvfuzz::Printable(shuffled));

    // A visitor that stops ends the walk at that line.
    if (!expected.empty()) {
        const size_t stop = in.ConsumeIntegralInRange<size_t>(1, expected.size());
        int stopped = 0;
        const auto seen = Visit(kList, name, tree, &stopped, stop);
        FUZZ_CHECK(stopped == -1 && seen.size() == stop, "a walk stopped at line " << stop << " saw " << seen.size());
    }
    int missing = 0;
    FUZZ_CHECK(Visit(kDir + "/missing", name, tree, &missing).empty() && missing == -1, "a missing list was read");

    // The recover patch's copy: the picked lines (tree) whose names stay
    // inside, each ended.
    std::string copy;
    for (const auto &line : SplitLines(content)) {
        if (ModelNames(line, name, true) && ModelInside(*NameField(line))) {
            copy += line.back() == '\n' ? line : line + "\n";
        }
    }
    std::unique_ptr<FILE, int (*)(FILE *)> out(tmpfile(), fclose);
    FUZZ_CHECK(out != nullptr, "no scratch file");
    const int code = updt::AppendInsideChecksumLines(kList.c_str(), name.c_str(), out.get());
    std::string written;
    rewind(out.get());
    for (int c; (c = fgetc(out.get())) != EOF;) {
        written += static_cast<char>(c);
    }
    // The C routine sees the name up to a NUL.
    if (name.find('\0') == std::string::npos) {
        FUZZ_CHECK(code == (copy.empty() ? 1 : 0) && written == copy,
                   "the recover patch got " << corvfuzz::Printable(written) << " (" << code << "), the model says "
                                            << corvfuzz::Printable(copy));
    }
    FUZZ_CHECK(updt::AppendInsideChecksumLines((kDir + "/missing").c_str(), name.c_str(), out.get()) == 2,
               "a missing list was not a failure");
    FUZZ_CHECK(access(kRan.c_str(), F_OK) != 0, "a name ran a command");
    return 0;
}
