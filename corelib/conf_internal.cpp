#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "conf_cache.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace corv::conf {

int ValueIsOneOf(const char *szKey, int cbValue, std::initializer_list<const char *> texts)
{
    std::vector<char> value(static_cast<size_t>(cbValue), '\0');
    if (WLIBCFileGetKeyValue(kBoardConf, szKey, value.data(), cbValue, 0) <= 0) {
        return 0;
    }
    for (const char *text : texts) {
        if (std::strcmp(value.data(), text) == 0) {
            return 1;
        }
    }
    return 0;
}

int FlagFileAnswer(const char *szYesFile, const char *szNoFile, const char *szConf, const char *szKey,
                   const char *szUnit)
{
    if (access(szYesFile, F_OK) == 0) {
        return 1;
    }
    if (access(szNoFile, F_OK) == 0) {
        return 0;
    }
    int answer = WLIBCFileCheckKeyValue(szConf, szKey, "yes", 0) == 1 ? 1 : 0;
    const char *flagFile = answer ? szYesFile : szNoFile;
    if (WLIBCFileTouch(flagFile) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", szUnit, __LINE__, flagFile);
    }
    return answer;
}

} // namespace corv::conf
