#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "conf_cache.h"

#include "nofollow_open.h"
#include "unique_fd.h"

#include <cstring>
#include <fcntl.h>

namespace corv::conf {

namespace {

// Root's flag is made anew, never through whatever another account put at
// the name: a link is not followed (nor its target created), a FIFO does
// not hold us, and anything already there makes the creation fail.
bool CreateFlag(const char *szPath)
{
    const UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    return fd.valid();
}

} // namespace

int ValueIsOneOf(const char *szKey, int cbValue, std::initializer_list<const char *> texts)
{
    // On the stack: a board flag must not fail for want of memory.
    char value[512] = {};
    if (cbValue <= 0 || static_cast<size_t>(cbValue) > sizeof value ||
        WLIBCFileGetKeyValue(kBoardConf, szKey, value, cbValue, 0) <= 0) {
        return 0;
    }
    for (const char *text : texts) {
        if (std::strcmp(value, text) == 0) {
            return 1;
        }
    }
    return 0;
}

int FlagFileAnswer(const char *szYesFile, const char *szNoFile, const char *szConf, const char *szKey,
                   const char *szUnit)
{
    // The flags live in the shared "/tmp": only root's own file answers,
    // anything else at a name is as good as no flag there.
    if (IsRootRegularFile(szYesFile)) {
        return 1;
    }
    if (IsRootRegularFile(szNoFile)) {
        return 0;
    }
    int answer = WLIBCFileCheckKeyValue(szConf, szKey, "yes", 0) == 1 ? 1 : 0;
    const char *flagFile = answer ? szYesFile : szNoFile;
    if (!CreateFlag(flagFile)) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", szUnit, __LINE__, flagFile);
    }
    return answer;
}

} // namespace corv::conf
