// The pre-upgrade compatibility check ("updater -p"): what it reads from the
// patch beside the program and the steps it shares between its units.
#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The verdict file the upgrade service shows the user.
#define UPDT_VERDICT_FILE "/tmp/customized_reason"
// The exit status of a check that found something to say, or failed.
#define UPDT_COMPAT_REASON 62

// A text of the patch's strings file filled as the system's printf-style
// texts are: each "%s" takes the next value and "%%" is one '%'. The texts
// come with the patch and are data, never a format: any other '%' (a "%n"
// too) is copied as it stands, and so is a "%s" for which no value is left.
// Control characters (a carriage return, a line feed, a tab ...) are left
// out of the text and of the values, so that the result stays one line of
// the verdict file. The result is cut to fit a buffer of cbLimit bytes (see
// UPDTCompatCutText).
std::string UPDTCompatFillText(std::string_view text, const std::vector<std::string_view> &values, size_t cbLimit);

// The text cut to at most cbLimit - 1 bytes, the room a buffer of cbLimit
// bytes has beside its NUL; a UTF-8 character that would be cut in two is
// left out whole.
std::string UPDTCompatCutText(std::string_view text, size_t cbLimit);

// The language folder the texts are read from: the -l value when it is a
// plain folder name (letters, digits, '_' and '-'), else the default "enu",
// with a log line saying why.
std::string UPDTCompatLanguage(const char *szLanguage);

// The packages step: 0 when a plain internal volume has more than twice the
// patch's package extract size (KB) free, else -1.
int CheckPackageSizeFullVolume(int64_t packageExtractKB);

// The updater's directory as the check uses it. `path` reaches the very
// directory the check judged and holds open ("/proc/<pid>/fd/<n>"), for the
// check and the programs it starts alike: the directory's own absolute name
// is looked up again from the top, through directories another account may
// be able to rename. `shown` is that absolute name, for the log.
struct UPDTCompatDir {
    std::string path;
    std::string shown;
};

// A file of the patch the check reads, by its name below the directory
// (e.g. "texts/enu/strings"), opened as the update flow takes a patch's
// member (UPDTPatchMemberOpen: root's own, in root's own directories, that
// no other account may write, a relative link only as far as it stays in
// the patch). Invalid when nothing stands at the name (errno ENOENT, not
// logged) or when what stands there does not count (logged as not read,
// errno EPERM): either way the check goes on as without the file. A
// directory counts only where bDirectory is set.
corv::UniqueFd UPDTCompatPatchFile(const UPDTCompatDir &dir, const std::string &name, bool bDirectory = false);

// The disk compatibility step for the updater's directory: unpacks the
// patch's "DiskCompatibilityDB.tar" into a private directory there (removed
// again at the end), installs each database newer than the installed one,
// then asks for the verdict of every maker's drive for the patch's build.
// True when a drive is not supported by that build.
bool UPDTCompatDiskStep(const UPDTCompatDir &dir, int patchBuild);
