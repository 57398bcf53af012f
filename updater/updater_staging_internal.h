// The staging's own parts, shared by its files and by no one else: the
// names it stages, the directory of its own on the work volume with its
// record (updater_staging_dir.cpp), the root archive
// (updater_staging_root_archive.cpp), the checksum line beside it
// (updater_staging_checksum.cpp), the decompression
// (updater_staging_decompress.cpp), the SAS tool (updater_staging_sas_tool.cpp),
// the recover patch (updater_recover_patch.cpp) and what a stopped run left
// (updater_staging_leftovers.cpp). The payloads are put together in the
// directory and put at their names in one rename each; what a run gives up
// of the patch is recorded there first.
#pragma once

#include "unique_fd.h"
#include "updater.h"
#include "updater_payload.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace staging {

// Paths are built in buffers of this size.
constexpr size_t kPathSize = 4096;
// One object each across the staging's files: names are compared by address.
inline constexpr char kChecksumFile[] = "checksum.corv";
inline constexpr char kRootArchive[] = "hda1.tgz";
inline constexpr char kStagedTar[] = "CorvUpgrade.tar";
inline constexpr char kStagedTarGz[] = "CorvUpgrade.tar.gz";
inline constexpr char kSasTool[] = "sas_fw_upgrade_tool";

// The staging's own directory on the work volume and what it holds.
inline constexpr char kScratchName[] = "corvst@ging";
inline constexpr char kRecordFile[] = "record";
inline constexpr char kNewDir[] = "new";
inline constexpr char kOldDir[] = "old";
inline constexpr char kGoneDir[] = "gone";
// What the staging's directory is renamed to at a run's end, before it is
// emptied: "corvst@ging.ended-XXXXXX".
inline constexpr char kEndedInfix[] = ".ended-";

// The members of the patch the staging moves, and the names they take.
struct Member {
    const char *source;
    const char *staged;
};
inline constexpr Member kMembers[] = {
    {"packages", "CorvUpgradePackages"},
    {"indexdb.txz", "CorvUpgradeIndexdb.txz"},
    {"corvhdpack_img.txz", "CorvUpgradeCorvhdpackImg.txz"},
    {kSasTool, kSasTool},
};
// Every name a staging puts on the work volume, in the order placed.
inline constexpr const char *kPlacedNames[] = {kStagedTar,
                                               kStagedTarGz,
                                               kChecksumFile,
                                               "CorvUpgradePackages",
                                               "CorvUpgradeIndexdb.txz",
                                               "CorvUpgradeCorvhdpackImg.txz",
                                               kSasTool};
// The staged name's patch member, when it has one.
const char *MemberOf(const std::string &staged);

// Small helpers.
std::string Quoted(const char *szWord);
bool Exists(const char *szPath);
// "<work volume>/<name>" into a 4096-byte buffer.
bool WorkVolumePath(char (&szPath)[kPathSize], const char *szName);
void RemoveTree(const char *szPath);
bool IsDotName(const char *szName);
// "<patch dir>/<name>", and "<work volume>/<name>" (empty when too long).
std::string PatchPath(const char *szName);
std::string Target(const char *szName);
// Whether the path names this very file (not following a link).
bool IsObject(const std::string &path, unsigned long long device, unsigned long long inode);

// What stands at the name of one of the staging's directories.
enum class AtName { Nothing, Ours, Mount, Other };
// Judges the name; the update's own marked directory is then open in *pDir.
AtName Judge(const std::string &path, corv::UniqueFd *pDir, struct stat *pSt);

// A directory of the staging's own, held open since it was judged and
// reached through its descriptor ("/proc/self/fd/N"), never by its name
// again.
class Scratch {
public:
    // The directory "<parent>/corvst@ging": the update's own one there is
    // taken up as it is; a mount there is left alone; anything else is
    // moved aside, never emptied. Made anew when make is set.
    bool Open(const char *szParent, bool make);

    void Close()
    {
        fd_.reset();
        fdPath_.clear();
    }
    bool valid() const { return fd_.valid(); }
    const std::string &Shown() const { return shown_; }
    dev_t Device() const { return st_.st_dev; }
    int Fd() const { return fd_.get(); }
    // A name inside, reached through the descriptor.
    std::string In(const std::string &name) const { return fdPath_ + "/" + name; }

    void Remove(const std::string &name) const;
    bool MakeDir(const char *szName) const;

    // Removes everything inside, then the directory itself while it is
    // still the one held (an empty one only: rmdir takes nothing else).
    // With keep named (the record), everything else goes first; then the
    // directory leaves its name in one rename ("<name>.ended-XXXXXX"), so
    // that the mark and what it keeps leave the name together: a stop at
    // any instant leaves both at the name or neither.
    void Release(const char *szKeep = nullptr);

private:
    // Everything inside but the run's mark and the name kept.
    void RemoveAllBut(const char *szKeep) const;
    // The directory renamed from its name to a new one beside it that the
    // next run recognises; empty when it could not be.
    std::string EndedName() const;
    void Take(corv::UniqueFd dir, const struct stat &st);

    corv::UniqueFd fd_;
    struct stat st_{};
    std::string shown_;
    std::string fdPath_;
};

// One line of the record: a payload that stood whole in the staging's
// directory (or at its name) when it was written.
struct Recorded {
    std::string name;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
// Which patch a record belongs to; empty when it cannot be read.
std::string PatchIdentity();
// The record's lines after its first; *pIdentity gets the first. False when
// there is no record of ours.
bool ReadRecord(const Scratch &work, std::string *pIdentity, std::vector<Recorded> *pEntries);

// A payload of this run at a staged name, or an earlier one taken from it.
struct Placed {
    std::string name;
    bool placedNew = false; // this run's payload stands at the name ...
    dev_t device = 0;       // ... and is this file
    ino_t inode = 0;
    bool hadOld = false;    // what stood there lies in the old directory
    std::string member;     // the patch member it was moved from, given back on undo
};

struct StagingRun {
    Scratch work;                   // on the work volume
    Scratch patchSide;              // in the patch, for members given up across file systems
    std::vector<Recorded> record;   // this patch's payloads a run recorded whole
    std::vector<Placed> placed;     // in the order placed
    std::map<std::string, std::string> taken; // staged name -> patch member moved into the new directory
    // Members copied across file systems, given up only at the run's end:
    // until then a roll-back (a late one too) finds them in the patch.
    std::vector<std::string> giveUpAtEnd;
    corv::UniqueFd patchDir; // the patch directory as the staging reached it
};
extern StagingRun gRun;
// The flash stage of this run kept the flash backup a stopped run left.
extern bool gFlashBackupOfStoppedRunKept;

// Where a recorded payload of this patch stands whole: in the new
// directory, at its name, or nowhere.
enum class Kept { No, InNew, AtName };
Kept KeptPayload(const char *szName);
// Records the payload that now stands whole in the new directory.
bool RecordNew(const char *szName);
// What a stopped run left in the new directory: an earlier payload it had
// swapped out goes to the old one; what no record names goes.
void KeepSwappedOut(const Scratch &work, const std::vector<Recorded> &record);
void ClearUnrecorded(const Scratch &work, const std::vector<Recorded> &record);

// What stands at a staged name before something is put there or taken from
// it: nothing, root's own earlier payload, or (false) a mount.
bool ReadyToTake(const std::string &target, bool *pSomething);
// Puts this run's payload at its name in one rename.
bool PlaceNew(const char *szName, const std::string &member);
// An earlier payload taken out of a name into the old directory.
void TakeEarlierOut(const char *szName);
// A member taken from the patch into the new directory goes back to it.
void GiveBack(const std::string &name, const std::string &member);
// Whether every member the patch carried is in it or staged by its run.
bool EveryMemberAccountedFor();
// Undoes what this run staged: -1.
int StagingFailed();
// The staging's own directory on the work volume, taken up with what a
// stopped run of this patch recorded there, or made anew.
bool OpenStaging();
// A payload from the patch into the new directory.
bool TakeMember(const char *szSource, const char *szStaged, std::vector<const char *> *pGiveUp);
// Copies the payload a stopped run of this patch staged from the member
// to "<dest>/<member>": 0; 1 when no run of this patch kept it; -1.
int CopyKeptMember(const char *szMember, const char *szDest);

// The staged archive's checksum line (updater_staging_checksum.cpp).
// The crc and size the staged archive must have, when its source was
// checked.
struct Expected {
    const std::string *crc = nullptr;
    const std::string *size = nullptr;
};
// The checksum line for the archive, from the tool's line *pSummed when
// the tool summed its bytes as they were written, else from the tool run on
// it.
int WriteStagedChecksum(const char *szArchive, const Expected &expected = {}, const char *szShown = nullptr,
                        const std::string *pSummed = nullptr);
// The checksum tool's last line of output, when it ended well and printed
// a checksum; szName is appended when it read its input and printed no
// name. A failure is logged for szShown.
bool AcceptToolLine(const char *szShown, int status, std::string_view output, std::string *pLine,
                    const char *szName = nullptr);

// Decompression (updater_staging_decompress.cpp).
// Whether the payloads fit the work volume decompressed, with room to spare.
bool ShouldDecompress(const PATCHVERINFO &patch);
// What the unpacking is told: the extract size for its progress, and the
// sum the archive's bytes must have, when it was checked.
struct Unpack {
    int64_t extractKB = 0;
    Expected expected;
};
// Unpacks the root archive (the open descriptor) into the target, summing
// the bytes fed to xz against the check's and those it unpacked for the
// target's checksum line (*pToolLine). The target's data is synced.
bool Decompress(int archive, const char *szTarget, const char *szShown, const Unpack &unpack, std::string *pToolLine);

// The staging's payloads in the new directory made durable with the
// directories that lead to them: the names' data, the new directory, the
// staging's own directory and the work volume's top.
bool SyncStaged(std::initializer_list<const char *> names);

// The root archive (updater_staging_root_archive.cpp).
bool IsTakenRootArchive(const char *szStaged);
bool ReturnRootArchive(const char *szStaged);
// The root archive, decompressed or as it is, with its checksum line, into
// the new directory. *pStaged: the staged archive's name, when one was.
bool StageRootArchive(const PATCHVERINFO &patch, bool decompress, const char **pStaged);
void GiveUpRootArchive();

} // namespace staging
