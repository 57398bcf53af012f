// The patch files an update reads, checked before anything is written: a
// planted FIFO would hang a later step, a link could carry any file of the
// system to the flash, and a damaged image must not be written at all. What
// is checked is also what the later steps read: the images as private
// copies, the root archive through the descriptor the check opened.
#include "cksum_line.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "fd_copy.h"
#include "shared_dir.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_flash.h"
#include "updater_patch_trust.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kChecksumFile = "checksum.corv";
constexpr const char *kRootArchive = "hda1.tgz";
constexpr const char *kSasTool = "sas_fw_upgrade_tool";
constexpr const char *kPayloads[] = {"packages", "indexdb.txz", "corvhdpack_img.txz"};
constexpr int kImageStepCode = 19;
constexpr int kStagingStepCode = 26;

// What the check keeps for the steps after it. The checked copies of the
// images lie in the run's own directory: only root can reach into it, so
// nothing the run starts between the check and the write can change them.
struct CheckedFiles {
    bool imagesKept = false;
    std::set<std::string> images;
    // Every copy made, also one a failed check left half-way.
    std::set<std::string> copies;
    corv::UniqueFd archiveFd;
    UPDTCheckedArchive archive;
} gChecked;

bool Refuse(const std::string &path)
{
    CORV_LOG("%s is not a regular file or directory inside the patch", path.c_str());
    return false;
}

// A directory payload: every entry below it a regular file or a directory
// of the patch, each reached below the patch directory held as it is
// resolved there (UPDTPatchMemberReach): a link is followed only as far as
// it stays inside, never by a name looked up again from the top, which
// another account that can rename a directory above the patch could make
// lead into another tree.
bool TreeIsSound(int patchDir, const std::string &path, int depth = 0)
{
    corv::UniqueFd member = UPDTPatchMemberReach(patchDir, path.c_str());
    struct stat st;
    if (!member.valid() || fstat(member.get(), &st) != 0) {
        return Refuse(path);
    }
    if (S_ISREG(st.st_mode)) {
        return true;
    }
    // Deep enough for any payload, and no loop through links can run away.
    if (!S_ISDIR(st.st_mode) || depth > 32) {
        return Refuse(path);
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(fdopendir(member.get()), closedir);
    if (!dir) {
        return Refuse(path);
    }
    member.release();
    bool sound = true;
    for (const struct dirent *entry; sound && (entry = readdir(dir.get())) != nullptr;) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            sound = TreeIsSound(patchDir, path + "/" + entry->d_name, depth + 1);
        }
    }
    return sound;
}

bool PatchHas(const char *szName)
{
    struct stat st;
    return lstat(szName, &st) == 0;
}

// A file of the patch opened as the hostile file it is until checked: only a
// regular file, a link only as far as the patch's own file it leads to,
// resolved below the patch directory held (as TreeIsSound), no open that
// can block, and the file that was looked at.
corv::UniqueFd OpenPatchFile(int patchDir, const char *szName)
{
    corv::UniqueFd fd = UPDTPatchMemberReach(patchDir, szName);
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return fd;
}

// The bytes of the opened file, at most room of them, into a new file of
// the run's directory, with the mode a copy of the file gets (an image
// installed as a new file takes it on). A file that grows past the room
// while it is copied is refused there, not copied to its end.
bool CopyInto(const std::string &copyPath, int source, uint64_t room)
{
    corv::UniqueFd copy(open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    return copy.valid() && fstat(source, &st) == 0 && fchmod(copy.get(), st.st_mode & 0755) == 0 &&
           corv::CopyAll(source, copy.get(), room);
}

// The lines of the patch's list that name the file.
std::vector<std::string> LinesNaming(const char *szName)
{
    std::vector<std::string> lines;
    updt::ForEachChecksumLine(kChecksumFile, szName, false, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// One line of the list to check against the file it names, in a directory.
struct LineCheck {
    std::string dir;
    std::string line;
    std::string file;
};

// The image files the board's flash stage writes, each once, in the order of
// its tables.
std::vector<const char *> BoardImages()
{
    std::vector<const char *> files;
    const auto add = [&](const PATCHINFO *pTemplate, int count) {
        for (int i = 0; i < count; ++i) {
            const char *file = pTemplate[i].file;
            bool known = file == nullptr;
            for (const char *taken : files) {
                known = known || strcmp(taken, file) == 0;
            }
            if (!known) {
                files.push_back(file);
            }
        }
    };
    if (gBootPartitionsExist) {
        add(gBootPatchInfoTemplate, UPDT_BOOT_PATCHINFO_COUNT);
    } else {
        add(gMtdPatchInfoTemplate, UPDT_MTD_PATCHINFO_COUNT);
        if (gSupportEmmcBoot) {
            add(gBootPatchInfoTemplate, UPDT_BOOT_PATCHINFO_COUNT);
        }
    }
    return files;
}

// Copies every image the patch carries into the run's directory and gathers
// its lines: 0, or the images' step code after logging. What cannot be
// checked or cannot fit where it goes is refused before a byte of it is
// copied: on the appliance the copy lies in memory.
int TakeImages(int patchDir, std::vector<LineCheck> *pChecks)
{
    gChecked.imagesKept = true;
    const std::string &dir = UPDTRunDir();
    if (dir.empty()) {
        return kImageStepCode;
    }
    for (const char *file : BoardImages()) {
        if (!PatchHas(file)) {
            continue;
        }
        const corv::UniqueFd source = OpenPatchFile(patchDir, file);
        if (!source.valid()) {
            Refuse(file);
            return kImageStepCode;
        }
        // An image that no line describes cannot be checked at all.
        const std::vector<std::string> lines = LinesNaming(file);
        if (lines.empty()) {
            CORV_LOG("%s has no line in %s: refused", file, kChecksumFile);
            return kImageStepCode;
        }
        struct stat st;
        const uint64_t room = UPDTImageRoom(file);
        if (fstat(source.get(), &st) != 0) {
            CORV_LOG("fail to stat %s [%m]", file);
            return kImageStepCode;
        }
        if (static_cast<uint64_t>(st.st_size) > room) {
            CORV_LOG("%s is larger than any place it can be written (%lld > %llu bytes)", file,
                     static_cast<long long>(st.st_size), static_cast<unsigned long long>(room));
            return kImageStepCode;
        }
        const std::string copy = dir + "/" + file;
        gChecked.copies.insert(file);
        if (!CopyInto(copy, source.get(), room)) {
            CORV_LOG("fail to copy %s to %s [%m]", file, dir.c_str());
            return kImageStepCode;
        }
        gChecked.images.insert(file);
        for (const std::string &line : lines) {
            pChecks->push_back({dir, line, file});
        }
    }
    return 0;
}

// The root archive opened once, with its lines; false when the patch carries
// one that is no regular file.
bool TakeRootArchive(int patchDir, std::vector<LineCheck> *pChecks)
{
    gChecked.archive.checked = true;
    if (!PatchHas(kRootArchive)) {
        return true;
    }
    gChecked.archiveFd = OpenPatchFile(patchDir, kRootArchive);
    if (!gChecked.archiveFd.valid()) {
        return false;
    }
    for (const std::string &line : LinesNaming(kRootArchive)) {
        pChecks->push_back({".", line, kRootArchive});
    }
    return true;
}

const std::string kArchivePath = std::string("./") + kRootArchive;

// The files every line leads to, and the root archive itself, each once:
// what the one run of the checksum tool sums.
std::vector<std::string> PathsToSum(const std::vector<LineCheck> &checks)
{
    std::vector<std::string> paths;
    std::set<std::string> seen;
    const auto add = [&](const std::string &path) {
        if (seen.insert(path).second) {
            paths.push_back(path);
        }
    };
    for (const LineCheck &check : checks) {
        std::string path;
        struct stat st;
        if (corv::cksum::DataLinePath(check.dir.c_str(), check.line.c_str(), &path) && lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            add(path);
        }
    }
    if (gChecked.archiveFd.valid()) {
        add(kArchivePath);
    }
    return paths;
}

// Every line against its file: false after logging the first that fails.
bool LinesMatch(const std::vector<LineCheck> &checks, const corv::cksum::ToolRun &run)
{
    for (const LineCheck &check : checks) {
        const int code = corv::cksum::CheckDataLineWith(check.dir.c_str(), check.line.c_str(), run);
        if (code != 0) {
            CORV_LOG("%s does not match its line in %s [0x%04X]", check.file.c_str(), kChecksumFile, code);
            return false;
        }
    }
    return true;
}

// The check of the archive read it by name: it must still be the file the
// check holds open, and the tool's sum of it is kept for the staging.
bool KeepRootArchive(const corv::cksum::ToolRun &run)
{
    if (!gChecked.archiveFd.valid()) {
        return true;
    }
    struct stat named;
    struct stat held;
    if (stat(kRootArchive, &named) != 0 || fstat(gChecked.archiveFd.get(), &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        CORV_LOG("%s was replaced while it was checked", kRootArchive);
        return false;
    }
    const std::string *line = run.LineOf(kArchivePath);
    std::string crc;
    std::string size;
    if (line == nullptr || !updt::ToolLineFields(*line, &crc, &size)) {
        CORV_LOG("cksum of %s failed", kRootArchive);
        return false;
    }
    gChecked.archive.fd = gChecked.archiveFd.get();
    gChecked.archive.crc = crc;
    gChecked.archive.size = size;
    return true;
}

bool PayloadTreesAreSound(int patchDir)
{
    for (const char *payload : kPayloads) {
        if (PatchHas(payload) && !TreeIsSound(patchDir, payload)) {
            return false;
        }
    }
    return true;
}

// A run that lost the root archive must not end as an update with nothing
// staged.
bool ListedArchiveIsThere()
{
    if (PatchHas(kRootArchive) || LinesNaming(kRootArchive).empty()) {
        return true;
    }
    CORV_LOG("the patch lists %s but does not carry it", kRootArchive);
    return false;
}

} // namespace

int UPDTCheckPatchFiles(int what)
try {
    UPDTReleaseCheckedFiles();
    const bool images = (what & UPDT_CHECK_IMAGES) != 0;
    const bool payloads = (what & UPDT_CHECK_PAYLOADS) != 0;
    // The patch directory entered at the first entry, which every name of
    // the patch is resolved below.
    const corv::UniqueFd patchDir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!patchDir.valid()) {
        CORV_LOG("fail to open the patch directory %s [%m]", gszPatchDir);
        return images ? kImageStepCode : kStagingStepCode;
    }
    std::vector<LineCheck> imageChecks;
    if (images) {
        const int code = TakeImages(patchDir.get(), &imageChecks);
        if (code != 0) {
            return code;
        }
    }
    std::vector<LineCheck> archiveChecks;
    const bool archiveTaken = !payloads || TakeRootArchive(patchDir.get(), &archiveChecks);

    std::vector<LineCheck> checks = imageChecks;
    checks.insert(checks.end(), archiveChecks.begin(), archiveChecks.end());
    corv::cksum::ToolRun run;
    if (!run.Sum(PathsToSum(checks))) {
        CORV_LOG("cksum popen failed!");
    }
    if (!LinesMatch(imageChecks, run)) {
        return kImageStepCode;
    }
    if (payloads) {
        if (!archiveTaken) {
            Refuse(kRootArchive);
            return kStagingStepCode;
        }
        if (!ListedArchiveIsThere() || !LinesMatch(archiveChecks, run) || !KeepRootArchive(run) ||
            !PayloadTreesAreSound(patchDir.get())) {
            return kStagingStepCode;
        }
    }
    if ((what & (UPDT_CHECK_PAYLOADS | UPDT_CHECK_SAS_TOOL)) != 0 && PatchHas(kSasTool) &&
        !TreeIsSound(patchDir.get(), kSasTool)) {
        return kStagingStepCode;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION((what & UPDT_CHECK_IMAGES) != 0 ? kImageStepCode : kStagingStepCode)

void UPDTReleaseCheckedFiles(void)
try {
    for (const std::string &copy : gChecked.copies) {
        const std::string path = UPDTRunFile(copy.c_str());
        if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) {
            CORV_LOG("fail to remove %s [%m]", path.c_str());
        }
    }
    gChecked.imagesKept = false;
    gChecked.copies.clear();
    gChecked.images.clear();
    gChecked.archiveFd.reset();
    gChecked.archive = UPDTCheckedArchive{};
} CORV_FAIL_ON_EXCEPTION_VOID

std::string UPDTImageSource(const char *szFile)
{
    if (szFile == nullptr) {
        return {};
    }
    if (!gChecked.imagesKept) {
        return szFile;
    }
    return gChecked.images.count(szFile) != 0 ? UPDTRunFile(szFile) : std::string();
}

const UPDTCheckedArchive &UPDTCheckedRootArchive()
{
    return gChecked.archive;
}
