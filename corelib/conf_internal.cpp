#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "conf_cache.h"

#include "shared_dir.h"
#include "unique_fd.h"

#include <cstring>
#include <fcntl.h>

namespace corv::conf {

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
    if (IsRootFlag(szYesFile)) {
        return 1;
    }
    if (IsRootFlag(szNoFile)) {
        return 0;
    }
    int answer = WLIBCFileCheckKeyValue(szConf, szKey, "yes", 0) == 1 ? 1 : 0;
    const char *flagFile = answer ? szYesFile : szNoFile;
    if (!MakeRootFlag(flagFile)) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", szUnit, __LINE__, flagFile);
    }
    return answer;
}

} // namespace corv::conf
