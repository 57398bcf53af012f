/*
 * Holds one descriptor of the patch directory in a file-scoped slot and hands out its
 * "/proc/<pid>/fd/<n>" name. A descriptor is accepted only after stat on that name and fstat on
 * the descriptor agree. UPDTHoldPatchDir must succeed before UPDTHeldPatchDirName returns
 * anything, and UPDTLetGoPatchDir only empties the slot without closing. UPDTShownName finds this
 * process's descriptor names in text with OwnDescriptorName and Digits, then swaps each for the
 * target readlink reports now through NameNow.
 */
#include "updater_held_dir.h"

#include "corv_conventions.h"
#include "exception_barrier.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kProc = "/proc/";
constexpr std::string_view kSelf = "self";
constexpr std::string_view kFd = "/fd/";
// The kernel's word for a name that no longer leads to the file.
constexpr std::string_view kDeleted = " (deleted)";

// -1 means nothing is held; the descriptor is only stored here, never closed.
int gHeldPatchDir = -1;

std::string ProcName(int fd)
{
    // The numeric pid, not "self", so that child processes given this name still reach this
    // process's descriptor.
    return std::string(kProc) + std::to_string(static_cast<long>(getpid())) + std::string(kFd) + std::to_string(fd);
}

// The digits at text[at...], as a number; at moves past them. -1 when there
// are none or too many.
long Digits(std::string_view text, size_t &at)
{
    long value = 0;
    const size_t from = at;
    // At most nine digits are taken, so value stays below 1000000000 and cannot overflow; a tenth
    // digit sets more, e.g. "12345678901" gives -1.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - from < 9) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    const bool more = at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    return at == from || more ? -1 : value;
}

// Whether text[at...] begins a name of this process's descriptor: its
// number and the length of the name, when it does.
bool OwnDescriptorName(std::string_view text, size_t at, int &fd, size_t &length)
{
    const size_t from = at;
    if (text.substr(at, kProc.size()) != kProc) {
        return false;
    }
    at += kProc.size();
    if (text.substr(at, kSelf.size()) == kSelf) {
        at += kSelf.size();
    } else if (Digits(text, at) != static_cast<long>(getpid())) {
        return false;
    }
    if (text.substr(at, kFd.size()) != kFd) {
        return false;
    }
    at += kFd.size();
    const long number = Digits(text, at);
    if (number < 0) {
        return false;
    }
    fd = static_cast<int>(number);
    // Runs from "/proc/" to the last digit, e.g. "/proc/self/fd/7" gives 15.
    length = at - from;
    return true;
}

// Where descriptor fd leads now, as the kernel names it; empty when it has
// no such name.
std::string NameNow(int fd)
{
    char szLink[64];
    snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    char szName[PATH_MAX];
    const ssize_t got = readlink(szLink, szName, sizeof szName);
    // A full buffer may mean readlink truncated; names not starting with '/' are kernel names such
    // as pipe or socket links.
    if (got <= 0 || static_cast<size_t>(got) >= sizeof szName || szName[0] != '/') {
        return {};
    }
    const std::string_view name(szName, static_cast<size_t>(got));
    // A removed file keeps its descriptor name in the text rather than showing a path that no
    // longer exists.
    if (name.size() >= kDeleted.size() && name.substr(name.size() - kDeleted.size()) == kDeleted) {
        return {};
    }
    return std::string(name);
}

} // namespace

bool UPDTReachableThroughProc(int fd)
try {
    struct stat named{};
    struct stat held{};
    const std::string name = ProcName(fd);
    // Same device and inode proves the name leads to this very open file, not just to something
    // that exists.
    if (fd >= 0 && stat(name.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        return true;
    }
    CORV_LOG("%s does not reach what the run holds (is /proc mounted?): refused", name.c_str());
    return false;
} CORV_FAIL_ON_EXCEPTION(false)

bool UPDTHoldPatchDir(int fd)
{
    if (!UPDTReachableThroughProc(fd)) {
        return false;
    }
    gHeldPatchDir = fd;
    return true;
}

void UPDTLetGoPatchDir()
{
    gHeldPatchDir = -1;
}

std::string UPDTHeldPatchDirName()
{
    return gHeldPatchDir >= 0 ? ProcName(gHeldPatchDir) : std::string();
}

std::string UPDTShownName(std::string_view text)
{
    std::string shown;
    size_t copied = 0;
    for (size_t at = text.find(kProc); at != std::string_view::npos; at = text.find(kProc, at + 1)) {
        int fd = -1;
        size_t length = 0;
        // Skips a match inside text already replaced, so no span is copied twice.
        if (at < copied || !OwnDescriptorName(text, at, fd, length)) {
            continue;
        }
        const std::string now = NameNow(fd);
        if (now.empty()) {
            continue;
        }
        shown.append(text.substr(copied, at - copied));
        shown += now;
        copied = at + length;
    }
    // The tail after the last replacement; with no match the whole text comes back unchanged.
    shown.append(text.substr(copied));
    return shown;
}
