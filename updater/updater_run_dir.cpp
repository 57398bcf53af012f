#include "updater_run_dir.h"

#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "sorted_dir.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kParent = "/tmp";
constexpr std::string_view kPrefix = "corvupdate.";
// mkdtemp's six random characters.
constexpr size_t kRandom = 6;

std::string gRunDir;

bool IsRunDirName(std::string_view name)
{
    if (name.size() != kPrefix.size() + kRandom || name.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    for (char c : name.substr(kPrefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

const std::string &UPDTRunDir()
{
    // Gone (removed by root behind the run's back): a new one serves as well.
    if (!gRunDir.empty() && corv::IsRootOnlyDirectory(gRunDir.c_str())) {
        return gRunDir;
    }
    gRunDir.clear();
    try {
        std::string pattern = std::string(kParent) + "/" + std::string(kPrefix) + std::string(kRandom, 'X');
        // mkdtemp makes the directory with mode 0700 whatever the umask.
        if (mkdtemp(pattern.data()) == nullptr) {
            CORV_LOG("fail to make the update's own directory in %s [%m]", kParent);
            return gRunDir;
        }
        if (!corv::IsRootOnlyDirectory(pattern.c_str())) {
            CORV_LOG("%s is not root's own directory", pattern.c_str());
            rmdir(pattern.c_str());
            return gRunDir;
        }
        gRunDir = pattern;
    } CORV_FAIL_ON_EXCEPTION_VOID
    return gRunDir;
}

std::string UPDTRunFile(const char *szName)
{
    const std::string &dir = UPDTRunDir();
    return dir.empty() || szName == nullptr ? std::string() : dir + "/" + szName;
}

void UPDTReleaseRunDir()
try {
    if (gRunDir.empty()) {
        return;
    }
    if (!corv::RemoveNoFollow(gRunDir.c_str())) {
        CORV_LOG("fail to remove %s [%m]", gRunDir.c_str());
    }
    gRunDir.clear();
} CORV_FAIL_ON_EXCEPTION_VOID

void UPDTClearStaleRunDirs()
try {
    const corv::SortedDir entries(kParent);
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string path = std::string(kParent) + "/" + entries.Name(i);
        struct stat st{};
        if (!IsRunDirName(entries.Name(i)) || path == gRunDir || lstat(path.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != 0) {
            continue;
        }
        CORV_LOG("removing %s, left by an update that did not end", path.c_str());
        if (!corv::RemoveNoFollow(path.c_str())) {
            CORV_LOG("fail to remove %s [%m]", path.c_str());
        }
    }
} CORV_FAIL_ON_EXCEPTION_VOID
