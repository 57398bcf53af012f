#include "corelib/cksum.h"
#include "corelib/error.h"
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "eintr_retry.h"
#include "file_util.h"
#include "cksum_line.h"
#include "lib/cksum/cksum_fields.h"
#include "unique_fd.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using corv::cksum::kNameField;
using corv::cksum::kNumberField;

constexpr size_t kPathBytes = 256;

bool WriteAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = corv::RetryOnEintr([&] { return write(fd, data, length); }, [](ssize_t r) { return r < 0; });
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Creates or reuses the scratch file, to be written from its start. Root
// writes it in a directory everyone can write to, so nothing planted there
// may redirect the write: no link is followed and only our own plain file
// with a single name is reused.
int OpenScratch(corv::UniqueFd *pFd)
{
    corv::UniqueFd fd(open(CKSUM_SCRATCH_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                           0644));
    if (!fd.valid()) {
        return ERR_SYSTEM_CALL;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        return ERR_SYSTEM_CALL;
    }
    *pFd = std::move(fd);
    return 0;
}

// Cuts the scratch file where the writing stopped. Truncating it to nothing
// before every line would free and allocate its block each time; the lines
// of one directory are mostly of one length, so this cut rarely changes it.
int CutScratch(int fd)
{
    const off_t written = lseek(fd, 0, SEEK_CUR);
    return written >= 0 && ftruncate(fd, written) == 0 ? 0 : ERR_SYSTEM_CALL;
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
        if (!WriteAll(fd, buf, n)) {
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

// The reference line CksumRefCompare reads back: devices and FIFOs have none
// to compute, a link is listed by its length only.
int WriteReference(const char *szPath, const struct stat &st)
{
    corv::UniqueFd fd;
    int code = OpenScratch(&fd);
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
        return code != 0 ? code : CutScratch(fd.get());
    }
    return WriteAll(fd.get(), text, std::strlen(text)) ? CutScratch(fd.get()) : ERR_SYSTEM_CALL;
}

// A listed name must stay inside the directory once links are resolved.
int ResolveInside(const char *szDir, const char *szPath)
{
    char dir[PATH_MAX];
    char path[PATH_MAX];
    if (realpath(szDir, dir) == nullptr || realpath(szPath, path) == nullptr) {
        CORV_LOG("Failed to get realpath[0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        return ERR_CKSUM_MISMATCH;
    }
    const size_t length = std::strlen(dir);
    // Whole components only: "/a/dir2" is not inside "/a/dir".
    const bool inside = std::strncmp(path, dir, length) == 0 &&
                        (path[length] == '/' || path[length] == '\0' || (length == 1 && dir[0] == '/'));
    if (!inside) {
        CORV_LOG("Realpath is not compatible with input path");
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

// Checks one data line's file; adds its numbers to the sums.
int CheckDataLine(const char *szDir, const char *szLine, Sums *pSums)
{
    const char *cursor = szLine;
    char crc[kNumberField + 1];
    char size[kNumberField + 1];
    char name[kNameField + 1];
    char offsetField[kNumberField + 1];
    char sampleField[kNumberField + 1];
    if (!corv::cksum::NextField(&cursor, crc, kNumberField) || !corv::cksum::NextField(&cursor, size, kNumberField) ||
        !corv::cksum::NextField(&cursor, name, kNameField)) {
        return ERR_CKSUM_MISMATCH;
    }

    char path[kPathBytes];
    int n = std::snprintf(path, sizeof path, "%s/%s", szDir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        // A cut path could name another file.
        return ERR_CKSUM_MISMATCH;
    }
    int code = ResolveInside(szDir, path);
    if (code != 0) {
        return code;
    }
    if (!corv::cksum::NextField(&cursor, offsetField, kNumberField) ||
        !corv::cksum::NextField(&cursor, sampleField, kNumberField)) {
        return ERR_CKSUM_MISMATCH;
    }

    struct stat st;
    if (lstat(path, &st) != 0) {
        return ERR_STAT;
    }
    code = WriteReference(path, st);
    if (code != 0) {
        return code;
    }

    int offset = corv::cksum::ParseInt32(offsetField);
    pSums->offsets = corv::cksum::AddWrapping(pSums->offsets, offset);
    int sample = 0;
    int fileSize = 0;
    code = CksumFileSample(path, &offset, &sample, &fileSize);
    if (code != 0) {
        return code;
    }
    if (corv::cksum::ParseInt32(sampleField) != sample || corv::cksum::ParseInt32(size) != fileSize) {
        return ERR_CKSUM_MISMATCH;
    }
    pSums->sizes = corv::cksum::AddWrapping(pSums->sizes, fileSize);
    pSums->samples = corv::cksum::AddWrapping(pSums->samples, sample);
    return CksumRefCompare(crc, size);
}

} // namespace

int CksumCheckDirEx(const char *szDir, int bStrict)
{
    if (szDir == nullptr) {
        return ERR_CKSUM_NO_DIRECTORY;
    }
    char listPath[kPathBytes];
    int n = std::snprintf(listPath, sizeof listPath, "%s/%s", szDir, "checksum.corv");
    if (n < 0 || static_cast<size_t>(n) >= sizeof listPath) {
        return ERR_OPEN;
    }
    corv::FilePtr list(std::fopen(listPath, "re"));
    if (!list) {
        return ERR_OPEN;
    }

    Sums sums;
    bool passed = false;
    char line[corv::cksum::kLineBytes];
    while (std::fgets(line, sizeof line, list.get()) != nullptr) {
        if (line[0] == '\n' || line[0] == '\0') {
            return ERR_CKSUM_MISMATCH;
        }
        if (line[0] == '#') {
            return TrailerMatches(line, sums) && passed ? 0 : ERR_CKSUM_MISMATCH;
        }
        int code = CheckDataLine(szDir, line, &sums);
        if (code != 0) {
            return code;
        }
        if (std::feof(list.get()) || std::ferror(list.get())) {
            return bStrict ? ERR_CKSUM_MISMATCH : 0;
        }
        passed = true;
    }
    // No trailer: only the lenient check accepts the lines that passed.
    return !bStrict && passed ? 0 : ERR_CKSUM_MISMATCH;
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

} // namespace corv::cksum
