/*
 * Tells whether a process's command line or stat text contains a given string by searching the
 * first 256 bytes of /proc/<pid>/cmdline and then, only if that found nothing, of
 * /proc/<pid>/stat. A failure to open or read the command line counts as no match, and stat is not
 * tried.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kProcReadBytes = 256;

enum class Match { Found, NotFound, Failed };

// Looks for szName in the first bytes of /proc/<pid>/<file>. The command
// line's separating NULs read as blanks, so arguments match too.
Match SearchProcFile(pid_t pid, const char *file, const char *szName)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/%s", static_cast<unsigned>(pid), file);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CORV_ERR_SET(ERR_OPEN);
        return Match::Failed;
    }
    char text[kProcReadBytes + 1];
    const ssize_t got = read(fd, text, kProcReadBytes);
    close(fd);
    if (got < 0) {
        CORV_ERR_SET(ERR_READ);
        return Match::Failed;
    }
    // The last byte read is skipped because a command line ends in a NUL, which would otherwise
    // become a trailing blank; got is at most 256, so text[got] fits in the 257-byte buffer.
    for (ssize_t i = 0; i + 1 < got; ++i) {
        if (text[i] == '\0') {
            text[i] = ' ';
        }
    }
    text[got] = '\0';
    return strstr(text, szName) != nullptr ? Match::Found : Match::NotFound;
}

} // namespace

int WLIBCProcCmdMatch(pid_t pid, const char *szName)
{
    if (!CORV_ARG_NOT_NULL(szName)) {
        return 0;
    }
    switch (SearchProcFile(pid, "cmdline", szName)) {
    case Match::Found:
        return 1;
    case Match::Failed:
        return 0;
    case Match::NotFound:
        break;
    }
    // stat holds the short command name in parentheses, so kernel threads with an empty command
    // line can still match.
    return SearchProcFile(pid, "stat", szName) == Match::Found ? 1 : 0;
}
