// The per-disk cache files under "/run/corvstorage/disks/<name>/", written by
// the operating system's storage service.
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A failed open keeps the code it recorded, at the caller's line.
void ReportOpenFailure(int line)
{
    // Records the error code that the failed open already set, again with this source file and the
    // caller's line.
    WLIBCErrSet(WLIBCErrCodeGet(), CORV_SOURCE_FILE, line);
}

// Parses one value with szFormat from the disk's cache file. *pValue changes only on success, and
// the file is closed by FilePtr on every path.
template <typename T>
int ReadNumber(const char *szPath, const char *szAttr, T *pValue, const char *szFormat, int line)
{
    if (szPath == nullptr || szAttr == nullptr || pValue == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::FilePtr fp(CORVDiskCacheFileOpen(szPath, szAttr));
    if (!fp) {
        ReportOpenFailure(line);
        return -1;
    }
    T value{};
    if (fscanf(fp.get(), szFormat, &value) != 1) {
        CORV_ERR_SET(ERR_READ);
        return -1;
    }
    *pValue = value;
    return 0;
}

} // namespace

// The name after "/dev/" is read up to 31 characters. A file that is missing or not regular gives
// ERR_FILE_MISSING rather than ERR_OPEN. The caller must close the returned stream.
FILE *CORVDiskCacheFileOpen(const char *szPath, const char *szAttr)
{
    if (szPath == nullptr || szAttr == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    // A path without "/dev/" leaves the name empty: no such file.
    char name[32] = {};
    sscanf(szPath, "/dev/%31s", name);
    char file[1024];
    corv::disk::CacheFilePath(file, sizeof file, name, szAttr);
    if (!WLIBCFileIsRegular(file)) {
        CORV_ERR_SET(ERR_FILE_MISSING);
        return nullptr;
    }
    FILE *fp = fopen(file, "r");
    if (fp == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
    }
    return fp;
}

int CORVDiskCacheFileIntGet(const char *szPath, const char *szAttr, int *pValue)
{
    // __LINE__ is taken here, so a failed open is reported at the public function's line.
    return ReadNumber(szPath, szAttr, pValue, "%d", __LINE__);
}

int CORVDiskCacheFileInt64Get(const char *szPath, const char *szAttr, long long *pValue)
{
    return ReadNumber(szPath, szAttr, pValue, "%lld", __LINE__);
}

int CORVDiskCacheFileStrGet(const char *szPath, const char *szAttr, char *szValue, int cbValue)
{
    if (szPath == nullptr || szAttr == nullptr || szValue == nullptr || cbValue <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::FilePtr fp(CORVDiskCacheFileOpen(szPath, szAttr));
    if (!fp) {
        ReportOpenFailure(__LINE__);
        return -1;
    }
    char content[256] = {};
    // At most 255 bytes are read, so the zeroed buffer stays terminated and longer files are cut;
    // snprintf then cuts again to cbValue - 1 characters.
    fread(content, 1, sizeof content - 1, fp.get());
    if (ferror(fp.get())) {
        CORV_ERR_SET(ERR_READ);
        return -1;
    }
    snprintf(szValue, static_cast<size_t>(cbValue), "%s", content);
    return 0;
}

// Returns 0 after a read, 1 when the cache file does not exist (an absent value, not an error),
// and -1 on errors. The output is cleared before any lookup.
int CORVDiskAttrStrFromCacheGet(const char *szPath, int kind, char *szValue, int cbValue)
{
    if (szValue == nullptr || cbValue <= 0 || szPath == nullptr) {
        CORV_LOG("Invalid input argument");
        return -1;
    }
    memset(szValue, 0, static_cast<size_t>(cbValue));
    char name[64] = {};
    if (sscanf(szPath, "/dev/%63s", name) != 1) {
        CORV_LOG("Failed ot parse device name from %s", szPath);
        return -1;
    }
    static const char *const kFiles[] = {"model", "serial", "is_bundle_ssd", "type"};
    // kind indexes kFiles directly, so DISK_CACHE_MODEL through DISK_CACHE_TYPE must line up with
    // its four entries in order.
    if (kind < DISK_CACHE_MODEL || kind > DISK_CACHE_TYPE) {
        CORV_LOG("Unknown cache file type: %d", kind);
        return -1;
    }
    char file[4095];
    corv::disk::CacheFilePath(file, sizeof file, name, kFiles[kind]);
    if (!WLIBCFileIsRegular(file)) {
        return 1;
    }
    corv::FilePtr fp(fopen(file, "r"));
    if (!fp) {
        CORV_LOG("Failed to open %s: %s", file, strerror(errno));
        return -1;
    }
    size_t got = fread(szValue, 1, static_cast<size_t>(cbValue) - 1, fp.get());
    if (ferror(fp.get())) {
        CORV_LOG("fread failed on %s", file);
        return -1;
    }
    // got is at most cbValue - 1, so the terminator stays inside the buffer.
    szValue[got] = '\0';
    return 0;
}

// Takes a bare disk name, not a "/dev/" path, because the name goes straight into the cache path.
// A missing file, an empty first line or a non-number all give -1.
int CORVDiskTemperatureCacheGet(const char *szName)
{
    if (szName == nullptr) {
        CORV_LOG("Device Path shouldn't be NULL");
        return -1;
    }
    char file[4096];
    corv::disk::CacheFilePath(file, sizeof file, szName, "temperature");
    char line[64];
    int temperature = -1;
    if (corv::ReadFirstLine(file, line, sizeof line, corv::LineEnd::kKeep) != corv::LineRead::kOk ||
        sscanf(line, "%d", &temperature) != 1) {
        return -1;
    }
    return temperature;
}
