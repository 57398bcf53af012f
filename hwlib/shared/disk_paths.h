// Device names, and the per-disk cache files the disk routines read.
#pragma once

#include <cstdio>
#include <cstring>

namespace corv::disk {

constexpr const char *kDevPrefix = "/dev/";
constexpr size_t kDevPrefixLength = 5;
// The storage service's per-disk cache files: "<root>/<name>/<file>".
constexpr const char *kCacheRoot = "/run/corvstorage/disks";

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

// The path of one of a disk's cache files ("sda", "vendor") into the buffer,
// cut to fit as snprintf cuts.
inline void CacheFilePath(char *szFile, size_t cbFile, const char *szName, const char *szCacheFile)
{
    std::snprintf(szFile, cbFile, "%s/%s/%s", kCacheRoot, szName, szCacheFile);
}

} // namespace corv::disk
