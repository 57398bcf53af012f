// The patch files an update reads, checked before anything is written: a
// planted FIFO would hang a later step, a link could carry any file of the
// system to the flash, and a damaged image must not be written at all.
#include "cksum_line.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_flash.h"
#include "updater_payload.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kChecksumFile = "checksum.corv";
constexpr const char *kRootArchive = "hda1.tgz";
constexpr const char *kSasTool = "sas_fw_upgrade_tool";
constexpr const char *kPayloads[] = {"packages", "indexdb.txz", "corvhdpack_img.txz"};
constexpr int kImageStepCode = 19;
constexpr int kStagingStepCode = 26;

// The patch directory as its links resolve.
std::string RealPatchDir()
{
    char real[PATH_MAX];
    return realpath(".", real) != nullptr ? std::string(real) : std::string();
}

bool Inside(const std::string &path, const std::string &dir)
{
    return !dir.empty() && path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/' || dir == "/");
}

// What a patch entry is once a link inside the patch is followed: its mode,
// or 0 for a link that leads outside (or nowhere).
mode_t ResolvedType(const std::string &path, const std::string &patchDir)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
        return st.st_mode & S_IFMT;
    }
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr || !Inside(real, patchDir) || stat(real, &st) != 0) {
        return 0;
    }
    return st.st_mode & S_IFMT;
}

bool Refuse(const std::string &path)
{
    CORV_LOG("%s is not a regular file or directory inside the patch", path.c_str());
    return false;
}

// A directory payload: every entry below it a regular file or a directory
// inside the patch.
bool TreeIsSound(const std::string &path, const std::string &patchDir, int depth = 0)
{
    const mode_t type = ResolvedType(path, patchDir);
    if (type == S_IFREG) {
        return true;
    }
    // Deep enough for any payload, and no loop through links can run away.
    if (type != S_IFDIR || depth > 32) {
        return Refuse(path);
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return Refuse(path);
    }
    bool sound = true;
    for (const struct dirent *entry; sound && (entry = readdir(dir)) != nullptr;) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            sound = TreeIsSound(path + "/" + entry->d_name, patchDir, depth + 1);
        }
    }
    closedir(dir);
    return sound;
}

// A file the update writes somewhere: a regular file of the patch that
// matches every line of the patch's list that names it.
bool FileIsSound(const char *szName, const std::string &patchDir)
{
    if (ResolvedType(szName, patchDir) != S_IFREG) {
        return Refuse(szName);
    }
    int code = 0;
    const int lines = updt::ForEachChecksumLine(kChecksumFile, szName, false, [&](std::string_view line) {
        code = corv::cksum::CheckDataLineIn(".", std::string(line).c_str());
        return code == 0;
    });
    if (lines < 0 && code != 0) {
        CORV_LOG("%s does not match its line in %s [0x%04X]", szName, kChecksumFile, code);
        return false;
    }
    return true;
}

bool PatchHas(const char *szName)
{
    struct stat st;
    return lstat(szName, &st) == 0;
}

bool ImagesAreSound(const PATCHINFO *pTemplate, int count, const std::string &patchDir)
{
    for (int i = 0; i < count; ++i) {
        const char *file = pTemplate[i].file;
        if (file != nullptr && PatchHas(file) && !FileIsSound(file, patchDir)) {
            return false;
        }
    }
    return true;
}

bool PayloadsAreSound(const std::string &patchDir)
{
    if (PatchHas(kRootArchive)) {
        if (!FileIsSound(kRootArchive, patchDir)) {
            return false;
        }
    } else if (updt::ForEachChecksumLine(kChecksumFile, kRootArchive, false, [](std::string_view) { return true; }) >
               0) {
        // A run that lost it must not end as an update with nothing staged.
        CORV_LOG("the patch lists %s but does not carry it", kRootArchive);
        return false;
    }
    for (const char *payload : kPayloads) {
        if (PatchHas(payload) && !TreeIsSound(payload, patchDir)) {
            return false;
        }
    }
    return true;
}

} // namespace

int UPDTCheckPatchFiles(int what)
try {
    const std::string patchDir = RealPatchDir();
    if (patchDir.empty()) {
        CORV_LOG("Failed to get realpath of %s [%m]", gszPatchDir);
        return (what & UPDT_CHECK_IMAGES) != 0 ? kImageStepCode : kStagingStepCode;
    }
    if ((what & UPDT_CHECK_IMAGES) != 0) {
        const bool sound =
            gBootPartitionsExist
                ? ImagesAreSound(gBootPatchInfoTemplate, UPDT_BOOT_PATCHINFO_COUNT, patchDir)
                : ImagesAreSound(gMtdPatchInfoTemplate, UPDT_MTD_PATCHINFO_COUNT, patchDir) &&
                      (!gSupportEmmcBoot || ImagesAreSound(gBootPatchInfoTemplate, UPDT_BOOT_PATCHINFO_COUNT, patchDir));
        if (!sound) {
            return kImageStepCode;
        }
    }
    if ((what & UPDT_CHECK_PAYLOADS) != 0 && !PayloadsAreSound(patchDir)) {
        return kStagingStepCode;
    }
    if ((what & (UPDT_CHECK_PAYLOADS | UPDT_CHECK_SAS_TOOL)) != 0 && PatchHas(kSasTool) &&
        !TreeIsSound(kSasTool, patchDir)) {
        return kStagingStepCode;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION((what & UPDT_CHECK_IMAGES) != 0 ? kImageStepCode : kStagingStepCode)
