/*
 * Picks the lines of a checksum list whose name field equals a given name, ignoring ASCII case, or
 * with tree set names a path below it, and hands them one by one to a callback.
 * AppendInsideChecksumLines builds on ForEachChecksumLine and copies only matching lines whose
 * names are relative and free of ".." components. SumDescriptor runs the checksum tool on an open
 * descriptor through a /proc path and splits the tool's line into crc and size.
 */
#include "updater_checksum_list.h"

#include "cksum_line.h"
#include "corv_conventions.h"
#include "file_util.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace updt {

namespace {

// Only A-Z are folded, so bytes outside ASCII letters, UTF-8 included, must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ChecksumLineNames(const char *szLine, std::string_view name, bool tree)
{
    std::string field;
    if (name.empty() || !corv::cksum::DataLineName(szLine, &field)) {
        return false;
    }
    const std::string_view listed(field);
    if (SameIgnoringCase(listed, name)) {
        return true;
    }
    // With tree, "Dir/a" matches name "dir" because byte 3 is '/' and "Dir" folds to "dir";
    // "dirx/a" does not match.
    return tree && listed.size() > name.size() && listed[name.size()] == '/' &&
           SameIgnoringCase(listed.substr(0, name.size()), name);
}

bool StaysInside(std::string_view name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    // Using <= also checks the empty component after a trailing '/'; "a/.." splits into "a" and
    // ".." and is refused.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

int ForEachChecksumLine(const char *szList, std::string_view name, bool tree,
                        const std::function<bool(std::string_view line)> &visit)
{
    // The "e" mode opens the list close-on-exec. A null path counts as an unreadable list.
    corv::FilePtr list(szList != nullptr ? fopen(szList, "re") : nullptr);
    if (!list) {
        return -1;
    }
    int visited = 0;
    corv::LineReader reader(list.get());
    for (const char *line; (line = reader.Next()) != nullptr;) {
        if (!ChecksumLineNames(line, name, tree)) {
            continue;
        }
        ++visited;
        if (!visit(std::string_view(line, reader.Length()))) {
            return -1;
        }
    }
    // A read error after some matches still gives -1, so a partial list never looks complete.
    return reader.Failed() ? -1 : visited;
}

int AppendInsideChecksumLines(const char *szList, const char *szName, FILE *out)
{
    int kept = 0;
    const int lines = ForEachChecksumLine(szList, szName, true, [&](std::string_view line) {
        std::string name;
        // Lines that fail to parse or would leave the directory are logged and skipped, and
        // returning true keeps the walk going.
        if (!corv::cksum::DataLineName(std::string(line).c_str(), &name) || !StaysInside(name)) {
            CORV_LOG("line for %s left out of the recover patch: %s", szName, name.c_str());
            return true;
        }
        ++kept;
        const bool ended = !line.empty() && line.back() == '\n';
        // A last line without a line end gets one, so the next appended line cannot run into it. A
        // short write returns false, which makes lines -1 and the result 2.
        return fwrite(line.data(), 1, line.size(), out) == line.size() && (ended || fputc('\n', out) != EOF);
    });
    if (lines < 0) {
        return 2;
    }
    return kept > 0 ? 0 : 1;
}

bool ToolLineFields(std::string_view line, std::string *pCrc, std::string *pSize)
{
    std::string *fields[] = {pCrc, pSize};
    size_t at = 0;
    for (std::string *field : fields) {
        // "abc 12\n" gives crc "abc" and size "12". For "abc\n" the newline ends the first field
        // and is never skipped, so the size field is empty and the call fails.
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\n') {
            ++at;
        }
        if (at == start) {
            return false;
        }
        field->assign(line.substr(start, at - start));
    }
    return true;
}

bool SumDescriptor(int fd, std::string *pCrc, std::string *pSize)
{
    // A copy without close-on-exec, for the tool alone.
    const int inherited = fcntl(fd, F_DUPFD, 3);
    if (inherited < 0) {
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(inherited);
    corv::cksum::ToolRun run;
    const bool started = run.Sum({path});
    // The copy is closed whether or not the tool started, so it does not reach later child
    // processes.
    close(inherited);
    const std::string *line = started ? run.LineOf(path) : nullptr;
    return line != nullptr && ToolLineFields(*line, pCrc, pSize);
}

} // namespace updt
