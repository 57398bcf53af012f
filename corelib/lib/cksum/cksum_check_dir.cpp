#include "corelib/cksum.h"
#include "corelib/error.h"
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "fd_copy.h"
#include "file_util.h"
#include "cksum_line.h"
#include "lib/cksum/cksum_fields.h"
#include "unique_fd.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using corv::cksum::kNameField;
using corv::cksum::kNumberField;

constexpr size_t kPathBytes = 256;

// A scratch file of this call's own for a file's reference text: made
// exclusively under a new name that no one else can take or guess, and that
// name removed at once. Whatever any account put at any name in "/tmp" is
// then never written, read or waited on, two checks never share a scratch
// file, and none is left behind, even by a check that is killed.
int MakeScratch(corv::UniqueFd *pFd)
{
    char name[] = "/tmp/cksum.XXXXXX";
    corv::UniqueFd fd(mkostemp(name, O_CLOEXEC));
    if (!fd.valid()) {
        return ERR_SYSTEM_CALL;
    }
    // Only this call's own file can be at the name: in the sticky "/tmp" no
    // other account can rename or remove it meanwhile.
    unlink(name);
    *pFd = std::move(fd);
    return 0;
}

// The tool's whole output for the file goes into the scratch file.
int CopyToolOutput(int fd, const char *szPath)
{
    FILE *tool = WLIBCPopen("/usr/bin/cksum", "r", "-o", "3", szPath, static_cast<const char *>(nullptr));
    if (tool == nullptr) {
        return ERR_SYSTEM_CALL;
    }
    bool copied = true;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tool)) > 0) {
        if (!corv::WriteAll(fd, buf, n)) {
            copied = false;
            break;
        }
    }
    int status = WLIBCPclose(tool);
    if (!copied) {
        return ERR_WRITE;
    }
    return status != 0 ? ERR_SYSTEM_CALL : 0;
}

// The reference text of a file, written into a new scratch file of its own
// (*pFd): devices and FIFOs have none to compute, a link is listed by its
// length only.
int WriteReference(const char *szPath, const struct stat &st, corv::UniqueFd *pFd)
{
    corv::UniqueFd fd;
    int code = MakeScratch(&fd);
    if (code != 0) {
        return code;
    }
    char text[64];
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
        std::snprintf(text, sizeof text, "0 0\n");
    } else if (S_ISLNK(st.st_mode)) {
        std::snprintf(text, sizeof text, "0 %" PRId64 "\n", static_cast<int64_t>(st.st_size));
    } else {
        code = CopyToolOutput(fd.get(), szPath);
        text[0] = '\0';
    }
    if (code == 0 && !corv::WriteAll(fd.get(), text, std::strlen(text))) {
        code = ERR_SYSTEM_CALL;
    }
    if (code == 0) {
        *pFd = std::move(fd);
    }
    return code;
}

// Compares the crc and size fields with the scratch file's first line, read
// from its start, as CksumRefCompare does with the fixed name.
int CompareScratch(int fd, const char *szCrc, const char *szSize)
{
    corv::UniqueFd reading(lseek(fd, 0, SEEK_SET) == 0 ? dup(fd) : -1);
    corv::FilePtr fp(reading.valid() ? fdopen(reading.get(), "r") : nullptr);
    if (!fp) {
        return ERR_OPEN;
    }
    reading.release();
    return corv::cksum::CompareReferenceFile(fp.get(), szCrc, szSize);
}

// A listed name must stay inside the directory once links are resolved.
int ResolveInside(const char *szDir, const char *szPath, bool log = true)
{
    char dir[PATH_MAX];
    char path[PATH_MAX];
    if (realpath(szDir, dir) == nullptr || realpath(szPath, path) == nullptr) {
        if (log) {
            CORV_LOG("Failed to get realpath[0x%04X %s:%d]", WLIBCErrCodeGet(),
                     corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
        }
        return ERR_CKSUM_MISMATCH;
    }
    const size_t length = std::strlen(dir);
    // Whole components only: "/a/dir2" is not inside "/a/dir".
    const bool inside = std::strncmp(path, dir, length) == 0 &&
                        (path[length] == '/' || path[length] == '\0' || (length == 1 && dir[0] == '/'));
    if (!inside) {
        if (log) {
            CORV_LOG("Realpath is not compatible with input path");
        }
        return ERR_CKSUM_MISMATCH;
    }
    return 0;
}

struct Sums {
    int32_t sizes = 0;
    int32_t offsets = 0;
    int32_t samples = 0;
};

// '#', optional blanks, "Corvcksum" and the three sums of the lines above.
bool TrailerMatches(const char *szLine, const Sums &sums)
{
    const char *cursor = szLine + 1;
    char keyword[kNumberField + 1];
    char numbers[3][kNumberField + 1];
    if (!corv::cksum::NextField(&cursor, keyword, kNumberField) || std::strcmp(keyword, "Corvcksum") != 0) {
        return false;
    }
    for (auto &number : numbers) {
        if (!corv::cksum::NextField(&cursor, number, kNumberField)) {
            return false;
        }
    }
    return corv::cksum::ParseInt32(numbers[0]) == sums.sizes && corv::cksum::ParseInt32(numbers[1]) == sums.offsets &&
           corv::cksum::ParseInt32(numbers[2]) == sums.samples;
}

// The fields of a data line and the path of its file.
struct DataLine {
    char crc[kNumberField + 1];
    char size[kNumberField + 1];
    char name[kNameField + 1];
    char offset[kNumberField + 1];
    char sample[kNumberField + 1];
    char path[kPathBytes];
};

// Reads a data line's fields and places its file inside the directory, as
// the checker does before it looks at the file: 0 or the line's code.
int ReadDataLine(const char *szDir, const char *szLine, DataLine *pLine, bool log = true)
{
    const char *cursor = szLine;
    if (!corv::cksum::NextField(&cursor, pLine->crc, kNumberField) ||
        !corv::cksum::NextField(&cursor, pLine->size, kNumberField) ||
        !corv::cksum::NextField(&cursor, pLine->name, kNameField)) {
        return ERR_CKSUM_MISMATCH;
    }
    int n = std::snprintf(pLine->path, sizeof pLine->path, "%s/%s", szDir, pLine->name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pLine->path) {
        // A cut path could name another file.
        return ERR_CKSUM_MISMATCH;
    }
    int code = ResolveInside(szDir, pLine->path, log);
    if (code != 0) {
        return code;
    }
    if (!corv::cksum::NextField(&cursor, pLine->offset, kNumberField) ||
        !corv::cksum::NextField(&cursor, pLine->sample, kNumberField)) {
        return ERR_CKSUM_MISMATCH;
    }
    return 0;
}

// Files whose reference is the checksum tool's output (not a fixed text).
bool ToolSums(const struct stat &st)
{
    return !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISLNK(st.st_mode);
}

// The reference text of a file from a run over many files, as
// WriteReference would have put it into the scratch file.
int ReferenceFromRun(const char *szPath, const struct stat &st, const corv::cksum::ToolRun &run, std::string *pText)
{
    if (!ToolSums(st)) {
        char text[64];
        if (S_ISLNK(st.st_mode)) {
            std::snprintf(text, sizeof text, "0 %" PRId64 "\n", static_cast<int64_t>(st.st_size));
        } else {
            std::snprintf(text, sizeof text, "0 0\n");
        }
        pText->assign(text);
        return 0;
    }
    const std::string *line = run.LineOf(szPath);
    if (line == nullptr) {
        return ERR_SYSTEM_CALL;
    }
    // A line is read back through a buffer of the checker's line size.
    pText->assign(*line, 0, std::min(line->size(), static_cast<size_t>(corv::cksum::kLineBytes - 1)));
    return 0;
}

// Checks one data line's file; adds its numbers to the sums. The tool runs
// for the file alone, or its output comes from a run over many files.
int CheckDataLine(const char *szDir, const char *szLine, Sums *pSums, const corv::cksum::ToolRun *pRun = nullptr)
{
    DataLine line;
    int code = ReadDataLine(szDir, szLine, &line);
    if (code != 0) {
        return code;
    }

    struct stat st;
    if (lstat(line.path, &st) != 0) {
        return ERR_STAT;
    }
    std::string reference;
    corv::UniqueFd scratch;
    code = pRun != nullptr ? ReferenceFromRun(line.path, st, *pRun, &reference)
                           : WriteReference(line.path, st, &scratch);
    if (code != 0) {
        return code;
    }

    int offset = corv::cksum::ParseInt32(line.offset);
    pSums->offsets = corv::cksum::AddWrapping(pSums->offsets, offset);
    int sample = 0;
    int fileSize = 0;
    code = CksumFileSample(line.path, &offset, &sample, &fileSize);
    if (code != 0) {
        return code;
    }
    if (corv::cksum::ParseInt32(line.sample) != sample || corv::cksum::ParseInt32(line.size) != fileSize) {
        return ERR_CKSUM_MISMATCH;
    }
    pSums->sizes = corv::cksum::AddWrapping(pSums->sizes, fileSize);
    pSums->samples = corv::cksum::AddWrapping(pSums->samples, sample);
    return pRun != nullptr ? corv::cksum::CompareReferenceLine(reference.c_str(), line.crc, line.size)
                           : CompareScratch(scratch.get(), line.crc, line.size);
}

// The list's lines as the checker reads them: chunks of its line buffer,
// each with whether the list had ended (or failed) once it was read.
struct ListChunk {
    std::string text;
    bool atEnd;
};

int ReadList(const char *szDir, std::vector<ListChunk> *pChunks)
{
    char listPath[kPathBytes];
    int n = std::snprintf(listPath, sizeof listPath, "%s/%s", szDir, "checksum.corv");
    if (n < 0 || static_cast<size_t>(n) >= sizeof listPath) {
        return ERR_OPEN;
    }
    corv::FilePtr list(std::fopen(listPath, "re"));
    if (!list) {
        return ERR_OPEN;
    }
    char line[corv::cksum::kLineBytes];
    while (std::fgets(line, sizeof line, list.get()) != nullptr) {
        pChunks->push_back({line, std::feof(list.get()) != 0 || std::ferror(list.get()) != 0});
    }
    return 0;
}

int CheckList(const char *szDir, int bStrict, const std::vector<ListChunk> &chunks,
              const corv::cksum::ToolRun *pRun)
{
    Sums sums;
    bool passed = false;
    for (const ListChunk &chunk : chunks) {
        const char *line = chunk.text.c_str();
        if (line[0] == '\n' || line[0] == '\0') {
            return ERR_CKSUM_MISMATCH;
        }
        if (line[0] == '#') {
            return TrailerMatches(line, sums) && passed ? 0 : ERR_CKSUM_MISMATCH;
        }
        int code = CheckDataLine(szDir, line, &sums, pRun);
        if (code != 0) {
            return code;
        }
        if (chunk.atEnd) {
            return bStrict ? ERR_CKSUM_MISMATCH : 0;
        }
        passed = true;
    }
    // No trailer: only the lenient check accepts the lines that passed.
    return !bStrict && passed ? 0 : ERR_CKSUM_MISMATCH;
}

} // namespace

int CksumCheckDirEx(const char *szDir, int bStrict)
{
    if (szDir == nullptr) {
        return ERR_CKSUM_NO_DIRECTORY;
    }
    std::vector<ListChunk> chunks;
    const int code = ReadList(szDir, &chunks);
    return code != 0 ? code : CheckList(szDir, bStrict, chunks, nullptr);
}

int CksumCheckDir(const char *szDir)
{
    if (szDir == nullptr || *szDir == '\0') {
        return ERR_CKSUM_NO_DIRECTORY;
    }
    return CksumCheckDirEx(szDir, 0);
}

namespace corv::cksum {

bool DataLineName(const char *szLine, std::string *pName)
{
    // The trailer is no data line, whatever follows its '#'.
    if (szLine == nullptr || pName == nullptr || szLine[0] == '#') {
        return false;
    }
    const char *cursor = szLine;
    char number[kNumberField + 1];
    char name[kNameField + 1];
    if (!NextField(&cursor, number, kNumberField) || !NextField(&cursor, number, kNumberField) ||
        !NextField(&cursor, name, kNameField)) {
        return false;
    }
    pName->assign(name);
    return true;
}

int CheckDataLineIn(const char *szDir, const char *szLine)
{
    if (szDir == nullptr || szLine == nullptr) {
        return ERR_CKSUM_MISMATCH;
    }
    Sums sums;
    return CheckDataLine(szDir, szLine, &sums);
}

namespace {

bool IsBlankOrEnd(const std::string &text, size_t at)
{
    return at >= text.size() || IsBlank(text[at]) || text[at] == '\n';
}

// Moves past one field (a run of characters other than blanks and the line
// end) and the single blank after it; false when there is none.
bool SkipField(const std::string &text, size_t *pAt)
{
    size_t at = *pAt;
    const size_t start = at;
    while (!IsBlankOrEnd(text, at)) {
        ++at;
    }
    if (at == start || at >= text.size() || !IsBlank(text[at])) {
        return false;
    }
    *pAt = at + 1;
    return true;
}

} // namespace

bool ToolRun::Sum(const std::vector<std::string> &paths)
{
    lines_.clear();
    if (paths.empty()) {
        return true;
    }
    std::vector<char *> argv = {const_cast<char *>("/usr/bin/cksum"), const_cast<char *>("-o"),
                                const_cast<char *>("3")};
    for (const std::string &path : paths) {
        argv.push_back(const_cast<char *>(path.c_str()));
    }
    argv.push_back(nullptr);
    FILE *tool = WLIBCPopenV("/usr/bin/cksum", "r", argv.data());
    if (tool == nullptr) {
        return false;
    }
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tool)) > 0) {
        output.append(buf, n);
    }
    const bool readWhole = std::ferror(tool) == 0;
    const int status = WLIBCPclose(tool);
    if (!readWhole) {
        return true;
    }

    // The tool prints, in the order of its arguments, "<crc> <size> <path>"
    // for each file it could read, and nothing on its standard output for
    // one it could not; lines of no path are passed over.
    std::map<std::string, std::string> lines;
    size_t missing = 0;
    size_t at = 0;
    for (const std::string &path : paths) {
        bool found = false;
        for (size_t start = at; !found && start < output.size();) {
            size_t cursor = start;
            const size_t end = std::min(output.size(), output.find('\n', start));
            if (SkipField(output, &cursor) && SkipField(output, &cursor) &&
                output.compare(cursor, path.size(), path) == 0 &&
                (cursor + path.size() == output.size() || output[cursor + path.size()] == '\n')) {
                lines.emplace(path, output.substr(start, cursor + path.size() - start));
                at = std::min(output.size(), cursor + path.size() + 1);
                found = true;
            }
            start = end + 1;
        }
        if (!found) {
            ++missing;
        }
    }
    const bool failed = status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (!failed) {
        // A clean run that printed nothing for a file gave it an empty
        // reference, as its own run would have.
        for (const std::string &path : paths) {
            lines.emplace(path, std::string());
        }
    }
    // A failure that no missing line shows leaves no line to trust.
    if (!failed || missing > 0) {
        lines_ = std::move(lines);
    }
    return true;
}

const std::string *ToolRun::LineOf(const std::string &path) const
{
    const auto found = lines_.find(path);
    return found != lines_.end() ? &found->second : nullptr;
}

bool DataLinePath(const char *szDir, const char *szLine, std::string *pPath)
{
    if (szDir == nullptr || szLine == nullptr || pPath == nullptr || szLine[0] == '#') {
        return false;
    }
    DataLine line;
    if (ReadDataLine(szDir, szLine, &line, false) != 0) {
        return false;
    }
    pPath->assign(line.path);
    return true;
}

int CheckDataLineWith(const char *szDir, const char *szLine, const ToolRun &run)
{
    if (szDir == nullptr || szLine == nullptr) {
        return ERR_CKSUM_MISMATCH;
    }
    Sums sums;
    return CheckDataLine(szDir, szLine, &sums, &run);
}

int CheckDirWithOneRun(const char *szDir, int bStrict)
{
    if (szDir == nullptr) {
        return ERR_CKSUM_NO_DIRECTORY;
    }
    std::vector<ListChunk> chunks;
    int code = ReadList(szDir, &chunks);
    if (code != 0) {
        return code;
    }
    // Every file the check would run the tool on, up to the trailer.
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const ListChunk &chunk : chunks) {
        const char *line = chunk.text.c_str();
        if (line[0] == '\n' || line[0] == '\0' || line[0] == '#') {
            break;
        }
        std::string path;
        struct stat st;
        if (DataLinePath(szDir, line, &path) && lstat(path.c_str(), &st) == 0 && ToolSums(st) &&
            seen.insert(path).second) {
            paths.push_back(path);
        }
    }
    ToolRun run;
    run.Sum(paths);
    return CheckList(szDir, bStrict, chunks, &run);
}

} // namespace corv::cksum
