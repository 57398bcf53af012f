// The one-line "checksum.corv" beside a staged archive: the checksum tool's
// line for the archive's bare name, the sample offset and the sample, synced;
// an archive staged as it is must sum as its check summed it.
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "malloc_ptr.h"
#include "pipe_stream.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <libgen.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace staging {

// "<crc> <size> <name>" as the checksum tool prints it: the fields a data
// line must start with.
bool IsToolLine(std::string_view line)
{
    size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
            if (field < 2 && (line[pos] < '0' || line[pos] > '9')) {
                return false;
            }
            ++pos;
        }
        if (pos == start || (field < 2 && pos - start > 15)) {
            return false;
        }
    }
    return true;
}

// The checksum tool's last line of output (without its line end) when it
// ended well and printed a checksum; with szName appended when the tool read
// its input and printed no name. The failure is logged for szShown.
bool AcceptToolLine(const char *szShown, int status, std::string_view output, std::string *pLine, const char *szName)
{
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.remove_suffix(1);
    }
    const size_t lineStart = output.find_last_of('\n');
    std::string last(lineStart == std::string_view::npos ? output : output.substr(lineStart + 1));
    while (!last.empty() && last.back() == '\r') {
        last.pop_back();
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        CORV_LOG("cksum of %s failed, status=%d", szShown, status);
        return false;
    }
    if (szName != nullptr && !last.empty()) {
        last = last + " " + szName;
    }
    if (!IsToolLine(last)) {
        CORV_LOG("cksum of %s printed no checksum [%s]", szShown, last.c_str());
        return false;
    }
    *pLine = last;
    return true;
}

// The checksum tool's last output line for a file in the current directory;
// empty when the tool failed or printed nothing usable.
std::string ToolLine(const char *szName)
{
    corv::PipeStreamPtr pipe(WLIBCPopen("/usr/bin/cksum", "r", "-o", "3", szName, nullptr));
    if (!pipe) {
        CORV_LOG("cksum popen failed!");
        return {};
    }
    std::string last;
    {
        corv::LineReader reader(pipe.get());
        const char *line;
        while ((line = reader.Next()) != nullptr) {
            last.assign(line, reader.Length());
        }
    }
    const int status = WLIBCPclose(pipe.release());
    std::string accepted;
    return AcceptToolLine(szName, status, last, &accepted) ? accepted : std::string();
}

// Writes the checksum line into "<dir>/checksum.corv"; the current
// directory is dir. The tool's line is pSummed when the tool summed the
// bytes as they were written, else the tool is run on the file. Fails
// rather than throws: the caller must get back to its own directory.
bool WriteChecksumLine(const char *szDir, const char *szName, const Expected &expected, const std::string *pSummed)
try {
    if (WLIBCFileIsRegular(szName) != 1) {
        CORV_LOG("%s not exists!", szName);
        return false;
    }
    const std::string toolLine = pSummed != nullptr ? *pSummed : ToolLine(szName);
    if (toolLine.empty()) {
        return false;
    }
    std::string toolCrc;
    std::string toolSize;
    if (expected.crc != nullptr && (!updt::ToolLineFields(toolLine, &toolCrc, &toolSize) ||
                                    toolCrc != *expected.crc || toolSize != *expected.size)) {
        CORV_LOG("%s is not the %s that was checked", szName, kRootArchive);
        return false;
    }
    int32_t offset = -1;
    int32_t sample = 0;
    int32_t size = 0;
    if (CksumFileSample(szName, &offset, &sample, &size) != 0) {
        CORV_LOG("Failed to calculate checksum of %s", szName);
        return false;
    }
    // The checker reads the offset field back as a 32-bit number.
    const int64_t offsetField = int64_t{offset} + size;
    char szLine[256];
    if (offsetField > INT32_MAX ||
        !corv::FormatWhole(szLine, sizeof szLine, "%s %" PRId32 " %" PRId32 "\n", toolLine.c_str(),
                           static_cast<int32_t>(offsetField), sample)) {
        CORV_LOG("Failed to calculate checksum of %s", szName);
        return false;
    }

    char szFile[256];
    if (!corv::FormatWhole(szFile, sizeof szFile, "%s/%s", szDir, kChecksumFile)) {
        CORV_LOG("Failed to open file %s", szFile);
        return false;
    }
    FILE *file = fopen(szFile, "w");
    if (file == nullptr) {
        CORV_LOG("Failed to open file %s", szFile);
        return false;
    }
    bool ok = true;
    const size_t cbLine = strlen(szLine);
    if (fwrite(szLine, 1, cbLine, file) != cbLine) {
        CORV_LOG("writing unequal bytes to file");
        ok = false;
    }
    if (ok && fflush(file) != 0) {
        CORV_LOG("Failed to flush file: %m");
        ok = false;
    }
    if (ok && fsync(fileno(file)) != 0) {
        CORV_LOG("Failed to sync file: %m");
        ok = false;
    }
    if (fclose(file) != 0 && ok) {
        CORV_LOG("Failed to close file: %m");
        ok = false;
    }
    if (!ok) {
        CORV_LOG("Failed to write checksum file");
    }
    return ok;
} CORV_FAIL_ON_EXCEPTION(false)

// The staged archive's "checksum.corv" in its own directory, written from
// there with the bare file name.
int WriteStagedChecksum(const char *szArchive, const Expected &expected, const char *szShown,
                        const std::string *pSummed)
{
    corv::MallocPtr<char> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        CORV_LOG("Failed to getcwd [%m]");
        return -1;
    }
    char szDirCopy[256];
    char szNameCopy[256];
    if (!corv::FormatWhole(szDirCopy, sizeof szDirCopy, "%s", szArchive) ||
        !corv::FormatWhole(szNameCopy, sizeof szNameCopy, "%s", szArchive)) {
        CORV_LOG("Failed to strdup [%m]");
        return -1;
    }
    const char *szDir = dirname(szDirCopy);
    const char *szName = basename(szNameCopy);
    if (chdir(szDir) != 0) {
        CORV_LOG("Failed to chdir [%m]");
        return -1;
    }
    bool ok = WriteChecksumLine(szDir, szName, expected, pSummed);
    if (chdir(cwd.get()) != 0) {
        CORV_LOG("Failed to chdir back to %s [%m]", cwd.get());
        ok = false;
    }
    if (!ok) {
        return -1;
    }
    CORV_LOG("checksum of %s is written", szShown != nullptr ? szShown : szArchive);
    return 0;
}

} // namespace staging

using namespace staging;

int UPDTWriteStagedChecksum(const char *szArchive)
{
    if (szArchive == nullptr) {
        return -1;
    }
    return WriteStagedChecksum(szArchive);
}
