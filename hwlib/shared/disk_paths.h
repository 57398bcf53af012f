// Device names and the small file reads the disk routines share.
#pragma once

#include "file_util.h"

#include <cstdio>
#include <cstring>

namespace corv::disk {

constexpr const char *kDevPrefix = "/dev/";
constexpr size_t kDevPrefixLength = 5;
constexpr const char *kCacheRoot = "/run/corvstorage/disks/";
constexpr const char *kBoardConf = "/etc.defaults/corvinfo.conf";

// The text after a leading "/dev/", or the text itself.
inline const char *StripDev(const char *szPath)
{
    return std::strncmp(szPath, kDevPrefix, kDevPrefixLength) == 0 ? szPath + kDevPrefixLength : szPath;
}

// The part after the last '/', or the whole text.
inline const char *LastComponent(const char *szPath)
{
    const char *slash = std::strrchr(szPath, '/');
    return slash != nullptr ? slash + 1 : szPath;
}

// The first line of a file into a cleared buffer, its line end kept.
enum class LineRead { kOk, kNoFile, kNoLine };
inline LineRead ReadFirstLine(const char *szPath, char *szLine, int cbLine)
{
    std::memset(szLine, 0, static_cast<size_t>(cbLine));
    FilePtr fp(std::fopen(szPath, "r"));
    if (!fp) {
        return LineRead::kNoFile;
    }
    return std::fgets(szLine, cbLine, fp.get()) != nullptr ? LineRead::kOk : LineRead::kNoLine;
}

// Cuts a text at its first line feed.
inline void CutLineEnd(char *szText)
{
    szText[std::strcspn(szText, "\n")] = '\0';
}

} // namespace corv::disk
