// The pre-upgrade compatibility check ("updater -p"): what it reads from the
// patch beside the program and the steps it shares between its units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The verdict file the upgrade service shows the user.
#define UPDT_VERDICT_FILE "/tmp/customized_reason"
// The exit status of a check that found something to say, or failed.
#define UPDT_COMPAT_REASON 62

// A text of the patch's strings file with each "%s" replaced by the next
// value. The texts come with the patch and are data, never a printf format:
// any other '%' (a "%n" too) is copied as it stands, and so is a "%s" for
// which no value is left. The result is cut to cbLimit - 1 bytes, the
// buffer the text is formatted into.
std::string UPDTCompatFillText(std::string_view text, const std::vector<std::string_view> &values, size_t cbLimit);

// The language folder the texts are read from: the -l value when it is a
// plain folder name (letters, digits, '_' and '-'), else the default "enu",
// with a log line saying why.
std::string UPDTCompatLanguage(const char *szLanguage);

// The packages step: 0 when a plain internal volume has more than twice the
// patch's package extract size (KB) free, else -1.
int CheckPackageSizeFullVolume(int64_t packageExtractKB);

// The disk compatibility step for the updater's directory (absolute): unpacks
// the patch's "DiskCompatibilityDB.tar" there, installs each database newer
// than the installed one, then asks for the verdict of every maker's drive
// for the patch's build. True when a drive is not supported by that build.
bool UPDTCompatDiskStep(const std::string &dir, int patchBuild);
