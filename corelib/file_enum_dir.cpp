/*
 * Appends the names of a directory's subdirectories and/or regular files to a list the caller
 * already allocated. When a pattern is given, names are filtered with WLIBCFileLineMatch.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Closes the directory on every return path.
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

} // namespace

int WLIBCFileEnumDir(const char *szDir, const char *szPattern, SzList **pList, int flags)
{
    if (szDir == nullptr || pList == nullptr || *pList == nullptr || flags < 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    std::unique_ptr<DIR, DirCloser> dir(opendir(szDir));
    if (!dir) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    bool wantDirs = (flags & FILE_ENUM_DIR) != 0;
    bool wantFiles = (flags & FILE_ENUM_REG) != 0;
    // Flags with neither type bit select both kinds.
    if (!wantDirs && !wantFiles) {
        wantDirs = wantFiles = true;
    }
    while (struct dirent *entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s", szDir, entry->d_name);
        struct stat st;
        // stat follows links, so a link to a directory counts as a directory. Entries that vanish
        // or fail stat are skipped.
        if (stat(path, &st) != 0) {
            continue;
        }
        bool selected = (wantDirs && S_ISDIR(st.st_mode)) || (wantFiles && S_ISREG(st.st_mode));
        // The same flags go to the matcher, so its case and prefix/suffix bits share the int with
        // the type bits.
        if (!selected || (szPattern != nullptr && WLIBCFileLineMatch(entry->d_name, szPattern, flags) != 1)) {
            continue;
        }
        // A name that cannot be added is left out; the others still count.
        WLIBCSzListPush(pList, entry->d_name);
    }
    // The count includes names that were in the list before the call.
    return (*pList)->count;
}
