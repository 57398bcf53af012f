// The staging's own directory on the work volume, "corvst@ging", and its
// record: the retry's rules in one place. Every payload is put together whole
// in the directory and put at its name in one rename, what stood there
// swapped into "old/" until the run ends; what the run gives up of the patch
// is recorded (synced) before it goes. A retry of the same patch keeps what
// the record names and finds whole; a name this run stages nothing for keeps
// what stands there; a member the patch carried that is neither in it nor
// staged fails the staging. A failure undoes this run's staging (and a
// stopped run's, when the flash goes back to before it), each payload
// exchanged with the earlier one in one step. At the run's end the mark and
// the record leave the directory's name together.
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"
#include "updater_run_dir.h"
#include "sorted_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace staging {

// A record is a few lines; anything longer is no record of ours.
constexpr size_t kRecordMax = 4096;
// Another account may put something back at a name between the way made
// and the rename: a few rounds, then give up.
constexpr int kSwapRounds = 3;

StagingRun gRun;
bool gFlashBackupOfStoppedRunKept = false;

std::string Quoted(const char *szWord)
{
    return corv::ShellQuote(szWord != nullptr ? szWord : "");
}

bool Exists(const char *szPath)
{
    return access(szPath, F_OK) == 0;
}

// "<work volume>/<name>" into a 4096-byte buffer.
bool WorkVolumePath(char (&szPath)[kPathSize], const char *szName)
{
    return corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszWorkVolume, szName);
}

void RemoveTree(const char *szPath)
{
    if (WLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr) != 0) {
        CORV_LOG("remove %s fail [%m]", szPath);
    }
}

bool IsDotName(const char *szName)
{
    return strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0;
}

// Judges the name; the update's own marked directory is then open in *pDir.
// The descriptor stays open across exec: the programs the staging starts
// reach the directory through it ("/proc/self/fd/N"), never by its name,
// which another account may rename where it can rename names beside it.
AtName Judge(const std::string &path, corv::UniqueFd *pDir, struct stat *pSt)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? AtName::Nothing : AtName::Other;
    }
    if (S_ISDIR(st.st_mode) && corv::IsMountedDevice(path.c_str(), st.st_dev)) {
        return AtName::Mount;
    }
    if (!S_ISDIR(st.st_mode)) {
        return AtName::Other;
    }
    corv::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat held{};
    if (!dir.valid() || fstat(dir.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino ||
        !UPDTHasRunMark(dir.get(), held)) {
        return AtName::Other;
    }
    *pDir = std::move(dir);
    *pSt = held;
    return AtName::Ours;
}

bool Scratch::Open(const char *szParent, bool make)
{
    Close();
    shown_ = std::string(szParent) + "/" + kScratchName;
    for (int round = 0; round < 3; ++round) {
        corv::UniqueFd dir;
        struct stat st{};
        switch (Judge(shown_, &dir, &st)) {
        case AtName::Ours:
            Take(std::move(dir), st);
            return true;
        case AtName::Mount:
            CORV_LOG("a file system is mounted on %s: it is left as it is", shown_.c_str());
            return false;
        case AtName::Other:
            if (!corv::MoveAside(shown_.c_str())) {
                return false;
            }
            continue;
        case AtName::Nothing:
            break;
        }
        if (!make) {
            return false;
        }
        if (mkdir(shown_.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            CORV_LOG("fail to make %s [%m]", shown_.c_str());
            return false;
        }
        corv::UniqueFd made(open(shown_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        struct stat ms{};
        // What was made is empty (two links) and root's alone.
        if (!made.valid() || fstat(made.get(), &ms) != 0 || ms.st_uid != 0 || (ms.st_mode & 077) != 0 ||
            ms.st_nlink != 2 || !UPDTWriteRunMark(made.get())) {
            CORV_LOG("%s is not root's own directory", shown_.c_str());
            return false;
        }
        Take(std::move(made), ms);
        return true;
    }
    return false;
}

void Scratch::Remove(const std::string &name) const
{
    if (valid() && !corv::RemoveNoFollow(In(name).c_str())) {
        CORV_LOG("fail to remove %s/%s [%m]", shown_.c_str(), name.c_str());
    }
}

bool Scratch::MakeDir(const char *szName) const
{
    struct stat st{};
    return mkdirat(fd_.get(), szName, 0700) == 0 ||
           (errno == EEXIST && fstatat(fd_.get(), szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
}

void Scratch::Release(const char *szKeep)
{
    if (!valid()) {
        return;
    }
    RemoveAllBut(szKeep);
    std::string name = shown_;
    struct stat st{};
    const bool atName = lstat(shown_.c_str(), &st) == 0 && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino;
    if (atName && szKeep != nullptr) {
        name = EndedName();
        if (name.empty()) {
            CORV_LOG("fail to take %s off its name [%m]", shown_.c_str());
            name = shown_;
        }
    }
    // The mark last: a stop before the end leaves a directory the next
    // run knows for the update's, or an empty one.
    if (szKeep != nullptr) {
        Remove(szKeep);
    }
    RemoveAllBut(nullptr);
    if (atName && lstat(name.c_str(), &st) == 0 && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino &&
        rmdir(name.c_str()) != 0) {
        CORV_LOG("fail to remove %s [%m]", name.c_str());
    }
    Close();
}

void Scratch::RemoveAllBut(const char *szKeep) const
{
    const corv::SortedDir entries(fdPath_.c_str());
    for (int i = 0; i < entries.Count(); ++i) {
        const char *szName = entries.Name(i);
        if (!IsDotName(szName) && (szKeep == nullptr || (strcmp(szName, szKeep) != 0 && !UPDTIsRunMarkName(szName)))) {
            Remove(szName);
        }
    }
}

// "corvst@ging.ended-XXXXXX", which the next run clears
// (updater_staging_leftovers.cpp).
std::string Scratch::EndedName() const
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string ended = shown_ + kEndedInfix + corv::RandomSuffix();
        if (renameat2(AT_FDCWD, shown_.c_str(), AT_FDCWD, ended.c_str(), RENAME_NOREPLACE) == 0) {
            return ended;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

void Scratch::Take(corv::UniqueFd dir, const struct stat &st)
{
    fd_ = std::move(dir);
    st_ = st;
    fdPath_ = "/proc/self/fd/" + std::to_string(fd_.get());
}

bool IsObject(const std::string &path, unsigned long long device, unsigned long long inode)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::string PatchPath(const char *szName)
{
    return std::string(gszPatchDir) + "/" + szName;
}

std::string Target(const char *szName)
{
    char szPath[kPathSize];
    return WorkVolumePath(szPath, szName) ? std::string(szPath) : std::string();
}

// Which patch a record belongs to: its directory and the bytes of its
// list of checksums (a patch unpacked again is the same patch only when
// both agree). Empty when they cannot be read.
std::string PatchIdentity()
{
    struct stat st{};
    if (stat(gszPatchDir, &st) != 0) {
        return {};
    }
    uint64_t hash = 1469598103934665603ULL;
    const corv::UniqueFd list = corv::OpenRegularNoFollow(PatchPath(kChecksumFile).c_str());
    if (list.valid()) {
        char buffer[16384];
        ssize_t got;
        while ((got = read(list.get(), buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
            }
        }
        if (got < 0) {
            return {};
        }
    }
    char szIdentity[128];
    snprintf(szIdentity, sizeof szIdentity, "patch %llu %llu %016llx", static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(hash));
    return szIdentity;
}

// The record's lines after its first; *pIdentity gets the first. False when
// there is no record of ours.
bool ReadRecord(const Scratch &work, std::string *pIdentity, std::vector<Recorded> *pEntries)
{
    struct stat st{};
    const corv::UniqueFd file =
        corv::OpenRegularNoFollow(work.In(kRecordFile).c_str(), O_RDONLY, &st, corv::FileOwner::Root);
    if (!file.valid() || st.st_size <= 0 || static_cast<size_t>(st.st_size) > kRecordMax) {
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (pread(file.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    *pIdentity = line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Recorded entry;
        if (fields >> entry.name >> entry.device >> entry.inode) {
            pEntries->push_back(entry);
        }
    }
    return true;
}

// One line more, synced before anything it speaks for is given up.
bool AppendRecord(const Scratch &work, const std::string &line)
{
    const corv::UniqueFd file(
        openat(work.Fd(), kRecordFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = line + "\n";
    if (!file.valid() || write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(file.get()) != 0) {
        CORV_LOG("fail to write the record in %s [%m]", work.Shown().c_str());
        return false;
    }
    return true;
}

Kept KeptPayload(const char *szName)
{
    for (const Recorded &entry : gRun.record) {
        if (entry.name != szName) {
            continue;
        }
        if (IsObject(gRun.work.In(std::string(kNewDir) + "/" + szName), entry.device, entry.inode)) {
            return Kept::InNew;
        }
        if (IsObject(Target(szName), entry.device, entry.inode)) {
            return Kept::AtName;
        }
    }
    return Kept::No;
}

// Records the payload that now stands whole in the new directory.
bool RecordNew(const char *szName)
{
    struct stat st{};
    const std::string path = gRun.work.In(std::string(kNewDir) + "/" + szName);
    if (lstat(path.c_str(), &st) != 0) {
        CORV_LOG("fail to stage %s [%m]", szName);
        return false;
    }
    Recorded entry{szName, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    if (!AppendRecord(gRun.work, entry.name + " " + std::to_string(entry.device) + " " + std::to_string(entry.inode))) {
        return false;
    }
    gRun.record.push_back(entry);
    return true;
}

bool SyncStaged(std::initializer_list<const char *> names)
{
    const std::string newDir = gRun.work.In(kNewDir);
    for (const char *szName : names) {
        const std::string path = newDir + "/" + szName;
        const corv::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid() || fdatasync(file.get()) != 0) {
            CORV_LOG("fail to sync %s [%m]", Target(szName).c_str());
            return false;
        }
    }
    // Only the directories that lead to them: the whole volume may hold
    // much else that is unwritten.
    const corv::UniqueFd dir(open(newDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const corv::UniqueFd top(openat(gRun.work.Fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || fsync(dir.get()) != 0 || fsync(gRun.work.Fd()) != 0 || !top.valid() ||
        fsync(top.get()) != 0) {
        CORV_LOG("fail to sync %s [%m]", gRun.work.Shown().c_str());
        return false;
    }
    return true;
}

// A stopped run that swapped its recorded payload in at the name but had
// not yet moved the earlier one from the new directory to the old one:
// the earlier payload waits in the old directory like the others.
void KeepSwappedOut(const Scratch &work, const std::vector<Recorded> &record)
{
    for (const Recorded &entry : record) {
        const std::string inNew = work.In(std::string(kNewDir) + "/" + entry.name);
        const std::string inOld = work.In(std::string(kOldDir) + "/" + entry.name);
        if (IsObject(Target(entry.name.c_str()), entry.device, entry.inode) && Exists(inNew.c_str()) &&
            !IsObject(inNew, entry.device, entry.inode) && !Exists(inOld.c_str()) && work.MakeDir(kOldDir) &&
            renameat2(AT_FDCWD, inNew.c_str(), AT_FDCWD, inOld.c_str(), RENAME_NOREPLACE) != 0) {
            CORV_LOG("fail to keep the earlier %s [%m]", Target(entry.name.c_str()).c_str());
        }
    }
}

// In the new directory, whatever a record does not name is part of a
// payload a stopped run had not finished.
void ClearUnrecorded(const Scratch &work, const std::vector<Recorded> &record)
{
    const std::string dir = work.In(kNewDir);
    const corv::SortedDir entries(dir.c_str());
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string name = entries.Name(i);
        if (IsDotName(name.c_str())) {
            continue;
        }
        bool recorded = false;
        for (const Recorded &entry : record) {
            recorded = recorded || (entry.name == name && IsObject(dir + "/" + name, entry.device, entry.inode));
        }
        if (!recorded) {
            work.Remove(std::string(kNewDir) + "/" + name);
        }
    }
}

// What root may take from a staged name as its own earlier payload.
bool RootsOwn(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// What stands at a staged name before something is put there or taken from
// it: nothing, root's own earlier payload, or (false) a mount, left as it
// is. Another account's planting where others can create names is moved
// aside first.
bool ReadyToTake(const std::string &target, bool *pSomething)
{
    for (int round = 0; round < kSwapRounds; ++round) {
        struct stat st{};
        if (lstat(target.c_str(), &st) != 0) {
            *pSomething = false;
            return errno == ENOENT;
        }
        if (S_ISDIR(st.st_mode) && corv::IsMountedDevice(target.c_str(), st.st_dev)) {
            CORV_LOG("a file system is mounted on %s: it is left as it is", target.c_str());
            return false;
        }
        if (RootsOwn(st) || !corv::ParentSharedWithOthers(target.c_str())) {
            *pSomething = true;
            return true;
        }
        if (!corv::MoveAside(target.c_str())) {
            return false;
        }
    }
    return false;
}

// Puts this run's payload at its name in one rename; an earlier one there
// is swapped out in the same step where the file system can, and kept in
// the old directory until the run ends.
bool PlaceNew(const char *szName, const std::string &member)
{
    const std::string target = Target(szName);
    const std::string from = gRun.work.In(std::string(kNewDir) + "/" + szName);
    const std::string old = gRun.work.In(std::string(kOldDir) + "/" + szName);
    struct stat mine{};
    if (target.empty() || lstat(from.c_str(), &mine) != 0) {
        return false;
    }
    Placed placed{szName, true, mine.st_dev, mine.st_ino, false, member};
    for (int round = 0; round < kSwapRounds; ++round) {
        bool something = false;
        if (!ReadyToTake(target, &something)) {
            return false;
        }
        if (!something) {
            if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
                (errno != EINVAL || rename(from.c_str(), target.c_str()) != 0)) {
                if (errno == EEXIST) {
                    continue;
                }
                return false;
            }
        } else if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            placed.hadOld = rename(from.c_str(), old.c_str()) == 0;
            if (!placed.hadOld) {
                CORV_LOG("fail to keep the earlier %s [%m]", target.c_str());
            }
        } else if (errno == ENOENT) {
            continue;
        } else if (errno != EINVAL) {
            return false;
        } else {
            // Without the swap: the earlier one out first, then the new one
            // in (a stop between the two leaves neither at the name).
            if (rename(target.c_str(), old.c_str()) != 0) {
                return false;
            }
            if (rename(from.c_str(), target.c_str()) != 0) {
                rename(old.c_str(), target.c_str());
                return false;
            }
            placed.hadOld = true;
        }
        gRun.placed.push_back(placed);
        gRun.taken.erase(szName);
        return true;
    }
    return false;
}

// An earlier payload at a name this run stages nothing for: the next boot
// must not take it for this update's. It waits in the old directory.
void TakeEarlierOut(const char *szName)
{
    const std::string target = Target(szName);
    bool something = false;
    if (target.empty() || !ReadyToTake(target, &something) || !something) {
        return;
    }
    if (rename(target.c_str(), gRun.work.In(std::string(kOldDir) + "/" + szName).c_str()) != 0) {
        CORV_LOG("fail to take %s out of the way [%m]", target.c_str());
        return;
    }
    gRun.placed.push_back({szName, false, 0, 0, true, {}});
}

// A member taken from the patch into the new directory goes back to it.
void GiveBack(const std::string &name, const std::string &member)
{
    const std::string from = gRun.work.In(std::string(kNewDir) + "/" + name);
    const std::string to = PatchPath(member.c_str());
    if (Exists(from.c_str()) && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        CORV_LOG("fail to give %s back to the patch [%m]", member.c_str());
    }
}

// A member copied across file systems is given up by one rename into a
// directory of the run's own beside it, so that a stop leaves it whole or
// gone, never part of it at its name.
void GiveUp(const char *szMember)
{
    if (!gRun.patchDir.valid()) {
        return;
    }
    const std::string patch = "/proc/self/fd/" + std::to_string(gRun.patchDir.get());
    const std::string member = patch + "/" + szMember;
    if (!Exists(member.c_str())) {
        return;
    }
    if (!gRun.patchSide.valid() && !gRun.patchSide.Open(patch.c_str(), true)) {
        CORV_LOG("the patch keeps %s", member.c_str());
        return;
    }
    const std::string gone = std::string(kGoneDir) + "/" + szMember;
    if (!gRun.patchSide.MakeDir(kGoneDir) || rename(member.c_str(), gRun.patchSide.In(gone).c_str()) != 0) {
        CORV_LOG("remove %s fail [%m]", member.c_str());
        return;
    }
    gRun.patchSide.Remove(gone);
}

// Undoes what this run staged, last first.
void UndoStaging()
{
    for (auto it = gRun.placed.rbegin(); it != gRun.placed.rend(); ++it) {
        const std::string target = Target(it->name.c_str());
        const std::string old = gRun.work.In(std::string(kOldDir) + "/" + it->name);
        bool putBack = false;
        // A checksum list where none stood is left, as the staging's
        // failures always left it.
        if (it->placedNew && !(it->name == kChecksumFile && !it->hadOld)) {
            struct stat st{};
            if (lstat(target.c_str(), &st) != 0 || st.st_dev != it->device || st.st_ino != it->inode) {
                CORV_LOG("%s is not what this run staged: it is left as it is", target.c_str());
            } else {
                if (it->name == kStagedTarGz && IsTakenRootArchive(target.c_str())) {
                    ReturnRootArchive(target.c_str());
                }
                // The earlier payload and this run's change places in one
                // step: the name never stands empty.
                std::string off = target;
                if (it->hadOld && renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                    off = old;
                    putBack = true;
                }
                const std::string member = it->member.empty() ? std::string() : PatchPath(it->member.c_str());
                const std::string gone = std::string(kGoneDir) + "/" + it->name;
                if (!member.empty() && !Exists(member.c_str()) && rename(off.c_str(), member.c_str()) == 0) {
                    // back in the patch, for a retry
                } else if (!gRun.work.MakeDir(kGoneDir) || rename(off.c_str(), gRun.work.In(gone).c_str()) != 0) {
                    CORV_LOG("remove %s fail [%m]", target.c_str());
                } else {
                    gRun.work.Remove(gone);
                }
            }
        }
        if (it->hadOld && !putBack &&
            renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            CORV_LOG("fail to put the earlier %s back [%m]", target.c_str());
        }
    }
    for (const auto &[name, member] : gRun.taken) {
        GiveBack(name, member);
    }
    gRun.placed.clear();
    gRun.taken.clear();
    gRun.giveUpAtEnd.clear();
}

// A member the patch carried (its list of checksums names it, or this
// patch's record) that is neither in the patch nor kept staged whole was
// given up by an earlier run that is no longer known: staging without it
// would report success with less staged than the patch brings.
bool EveryMemberAccountedFor()
{
    const std::string list = PatchPath(kChecksumFile);
    for (const Member &member : kMembers) {
        if (Exists(PatchPath(member.source).c_str()) || KeptPayload(member.staged) != Kept::No) {
            continue;
        }
        const bool recorded = std::any_of(gRun.record.begin(), gRun.record.end(),
                                          [&](const Recorded &entry) { return entry.name == member.staged; });
        const bool listed =
            updt::ForEachChecksumLine(list.c_str(), member.source, true, [](std::string_view) { return true; }) > 0;
        if (recorded || listed) {
            CORV_LOG("%s of the patch is neither in the patch nor staged by this patch's run: refused", member.source);
            return false;
        }
    }
    return true;
}

int StagingFailed()
{
    UndoStaging();
    return -1;
}

// What a stopped run of this patch put at the names, and what it took from
// them into the old directory (an earlier update's payloads), become this
// run's to undo when the flash stage kept that run's backup: a failure of
// this run then puts back the flash from before that run, and the earlier
// payloads with it, so that what stays staged matches the flash. Without
// that backup the roll-back keeps the flash that run wrote, and its
// payloads stay.
void AdoptStoppedStaging()
{
    struct stat patchDir{};
    const bool patchKnown = fstat(gRun.patchDir.get(), &patchDir) == 0;
    std::vector<std::string> names;
    for (const Recorded &entry : gRun.record) {
        names.push_back(entry.name);
    }
    {
        const corv::SortedDir old(gRun.work.In(kOldDir).c_str());
        for (int i = 0; i < old.Count(); ++i) {
            names.push_back(old.Name(i));
        }
    }
    for (const char *szName : kPlacedNames) {
        if (std::find(names.begin(), names.end(), szName) == names.end()) {
            continue;
        }
        Placed placed{szName, false, 0, 0, Exists(gRun.work.In(std::string(kOldDir) + "/" + szName).c_str()), {}};
        for (const Recorded &entry : gRun.record) {
            if (entry.name == szName && IsObject(Target(szName), entry.device, entry.inode)) {
                placed.placedNew = true;
                placed.device = static_cast<dev_t>(entry.device);
                placed.inode = static_cast<ino_t>(entry.inode);
            }
        }
        // Moved out of the patch (the same file system): a failure gives it
        // back.
        const char *szMember = MemberOf(szName);
        if (placed.placedNew && szMember != nullptr && patchKnown && placed.device == patchDir.st_dev) {
            placed.member = szMember;
        }
        if (placed.placedNew || placed.hadOld) {
            gRun.placed.push_back(placed);
        }
    }
}

// A roll-back before this run reached its staging puts the flash back to
// what it was before a stopped run of this patch (the flash stage kept that
// run's backup): what that run staged is undone with it, so that the
// earlier payloads match that flash again.
void TakeUpStoppedStaging()
{
    if (!gFlashBackupOfStoppedRunKept || !gRun.work.Open(gszWorkVolume, false)) {
        return;
    }
    gRun.patchDir.reset(open(gszPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string identity = PatchIdentity();
    std::string recordedFor;
    std::vector<Recorded> entries;
    if (!gRun.patchDir.valid() || identity.empty() || !ReadRecord(gRun.work, &recordedFor, &entries) ||
        recordedFor != identity) {
        gRun.work.Close();
        return;
    }
    gRun.record = entries;
    KeepSwappedOut(gRun.work, gRun.record);
    AdoptStoppedStaging();
}

// The staging's own directory on the work volume, taken up with what a
// stopped run of this patch recorded there, or made anew.
bool OpenStaging()
{
    UPDTReleaseStaging();
    if (!gRun.work.Open(gszWorkVolume, true)) {
        return false;
    }
    // A stopped run gave up members of the patch only across file systems
    // through this directory in the patch: they are gone either way.
    if (gRun.patchSide.Open(gszPatchDir, false)) {
        gRun.patchSide.Release();
    }
    gRun.patchDir.reset(open(gszPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string identity = PatchIdentity();
    std::string recordedFor;
    std::vector<Recorded> entries;
    const bool same = !identity.empty() && ReadRecord(gRun.work, &recordedFor, &entries) && recordedFor == identity;
    gRun.record = same ? entries : std::vector<Recorded>{};
    if (!same) {
        gRun.work.Remove(kRecordFile);
        gRun.work.Remove(kOldDir);
    }
    gRun.work.Remove(kGoneDir);
    KeepSwappedOut(gRun.work, gRun.record);
    ClearUnrecorded(gRun.work, gRun.record);
    if (identity.empty() || !gRun.patchDir.valid() || !gRun.work.MakeDir(kNewDir) || !gRun.work.MakeDir(kOldDir) ||
        (!same && !AppendRecord(gRun.work, identity))) {
        CORV_LOG("fail to prepare %s", gRun.work.Shown().c_str());
        gRun.work.Close();
        return false;
    }
    if (same && gFlashBackupOfStoppedRunKept) {
        AdoptStoppedStaging();
    }
    return true;
}

// A payload from the patch into the new directory: one rename on the same
// file system (recorded first: a stop after it leaves the member staged
// whole), else a copy, recorded once it stands whole, whose source is given
// up only once it stands at its name. False when nothing was staged.
bool TakeMember(const char *szSource, const char *szStaged, std::vector<const char *> *pGiveUp)
{
    const std::string source = PatchPath(szSource);
    const std::string into = gRun.work.In(std::string(kNewDir) + "/" + szStaged);
    struct stat st{};
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    char szCmd[kPathSize] = {};
    const std::string quotedSource = Quoted(source.c_str());
    const std::string quotedInto = Quoted(into.c_str());
    const bool sameFs = st.st_dev == gRun.work.Device();
    if (sameFs && !AppendRecord(gRun.work, std::string(szStaged) + " " +
                                               std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                                               std::to_string(static_cast<unsigned long long>(st.st_ino)))) {
        return false;
    }
    if (!corv::FormatWhole(szCmd, sizeof szCmd, sameFs ? "/bin/mv -f -- %s %s" : "/bin/cp -a -- %s %s",
                           quotedSource.c_str(), quotedInto.c_str()) ||
        UPDTExecute(szCmd) != 0) {
        CORV_LOG("mv %s to %s/%s fail.", szSource, gszWorkVolume, szStaged);
        gRun.work.Remove(std::string(kNewDir) + "/" + szStaged);
        return false;
    }
    if (sameFs) {
        gRun.record.push_back({szStaged, static_cast<unsigned long long>(st.st_dev),
                               static_cast<unsigned long long>(st.st_ino)});
        gRun.taken[szStaged] = szSource;
        return true;
    }
    if (syncfs(gRun.work.Fd()) != 0 || !RecordNew(szStaged)) {
        gRun.work.Remove(std::string(kNewDir) + "/" + szStaged);
        return false;
    }
    pGiveUp->push_back(szSource);
    return true;
}

const char *MemberOf(const std::string &staged)
{
    for (const Member &member : kMembers) {
        if (staged == member.staged) {
            return member.source;
        }
    }
    return nullptr;
}

// Copies the payload a stopped run of this patch staged whole from the
// member (in the staging's new directory or at its name) to
// "<dest>/<member>": 0; 1 when no run of this patch kept it; -1 when the
// copy failed.
int CopyKeptMember(const char *szMember, const char *szDest)
{
    const char *szStaged = nullptr;
    for (const Member &member : kMembers) {
        if (strcmp(member.source, szMember) == 0) {
            szStaged = member.staged;
        }
    }
    Scratch work;
    std::string identity;
    std::vector<Recorded> record;
    if (szStaged == nullptr || !work.Open(gszWorkVolume, false) || !ReadRecord(work, &identity, &record) ||
        identity != PatchIdentity()) {
        return 1;
    }
    for (const Recorded &entry : record) {
        if (entry.name != szStaged) {
            continue;
        }
        for (const std::string &path : {work.In(std::string(kNewDir) + "/" + szStaged), Target(szStaged)}) {
            if (!IsObject(path, entry.device, entry.inode)) {
                continue;
            }
            const std::string to = std::string(szDest) + "/" + szMember;
            return WLIBCExecl("/bin/cp", 0xAB, "-rf", "--", path.c_str(), to.c_str(), nullptr) == 0 ? 0 : -1;
        }
    }
    return 1;
}

} // namespace staging

using namespace staging;

void UPDTNoteFlashBackupOfStoppedRunKept(void)
{
    gFlashBackupOfStoppedRunKept = true;
}

void UPDTRemoveUpgradeFiles(void)
try {
    if (!gRun.work.valid()) {
        TakeUpStoppedStaging();
    }
    UndoStaging();
} CORV_FAIL_ON_EXCEPTION_VOID

void UPDTReleaseStaging(void)
try {
    for (const std::string &member : gRun.giveUpAtEnd) {
        GiveUp(member.c_str());
    }
    gRun.giveUpAtEnd.clear();
    gRun.work.Release(kRecordFile);
    gRun.patchSide.Release();
    gRun.patchDir.reset();
    gRun.record.clear();
    gRun.placed.clear();
    gRun.taken.clear();
} CORV_FAIL_ON_EXCEPTION_VOID
