#include "corelib/popen.h"
#include "corelib/proc.h"
#include "hwlib/boot.h"
#include "shell_command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char *kPartitionTool = "/sbin/sfdisk";
constexpr int kLineBytes = 256;

struct PipeClose {
    void operator()(FILE *stream) const { WLIBCPclose(stream); }
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A converted field must be a whole number: a line whose columns are not
// numbers is no partition, not one at sector 0 of length 0.
bool IsWholeNumber(const char *field, size_t length, int base)
{
    if (length == 0) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (base == 16 ? !isxdigit(c) : !isdigit(c)) {
            return false;
        }
    }
    return true;
}

struct Field {
    const char *text;
    size_t length;
};

// Splits "device start end sectors id system..." at runs of blanks and tabs;
// each of the first five fields must be followed by one (the line's own
// newline belongs to its last field).
bool SplitFields(const char *line, Field (&fields)[5])
{
    const char *p = line;
    for (auto &field : fields) {
        while (IsBlank(*p)) {
            ++p;
        }
        field.text = p;
        while (*p != '\0' && !IsBlank(*p)) {
            ++p;
        }
        field.length = static_cast<size_t>(p - field.text);
        if (!IsBlank(*p)) {
            return false;
        }
    }
    return true;
}

} // namespace

int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, int *pId)
{
    if (szDisk == nullptr || n <= 0) {
        return -1;
    }
    if (strncmp(szDisk, "/dev/", 5) == 0) {
        szDisk += 5;
    }
    char szNumber[64];
    char szDevice[64];
    if (!corv::FormatWhole(szNumber, sizeof szNumber, "-N%d", n) ||
        !corv::FormatWhole(szDevice, sizeof szDevice, "/dev/%s", szDisk)) {
        return -1;
    }

    std::unique_ptr<FILE, PipeClose> listing(WLIBCPopen(kPartitionTool, "r", "-l", "-uS", szNumber, szDevice, nullptr));
    if (!listing) {
        return -1;
    }
    char line[kLineBytes] = {};
    if (WLIBCProcFgets(line, sizeof line, listing.get()) == nullptr) {
        return -1;
    }
    Field fields[5];
    if (!SplitFields(line, fields) || !IsWholeNumber(fields[1].text, fields[1].length, 10) ||
        !IsWholeNumber(fields[3].text, fields[3].length, 10) ||
        !IsWholeNumber(fields[4].text, fields[4].length, 16)) {
        return -1;
    }
    if (pStart != nullptr) {
        *pStart = strtoull(fields[1].text, nullptr, 10);
    }
    if (pId != nullptr) {
        *pId = static_cast<int>(strtol(fields[4].text, nullptr, 16));
    }
    return strtoll(fields[3].text, nullptr, 10);
}
