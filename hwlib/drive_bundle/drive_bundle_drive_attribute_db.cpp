// The drive attribute database, kept once read in "/tmp/drive_attribute.db".
// "/tmp" is open to every user: the copy there is trusted only as a regular
// file of root's that neither group nor others may write (anyone could have
// rewritten one they may write), and replaced by rename so that a link
// planted in its place is never followed.
#include "atomic_rewrite.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/drive_bundle.h"
#include "json_ptr.h"
#include "shared_dir.h"

#include <unistd.h>

namespace {

constexpr const char *kDbName = "drive_attribute.db";
constexpr const char *kCachedDb = "/tmp/drive_attribute.db";
constexpr const char *kSystemDb = "/var/lib/drive_attribute/drive_attribute.db";

// The database at szPath when it is a regular file (when ownerRoot, root's
// own that no one else may write); else null with *pPresent false.
corv::JsonPtr Load(const char *szPath, bool ownerRoot, bool *pPresent)
{
    corv::UniqueFd fd = corv::OpenRegularNoFollow(szPath, O_RDONLY, nullptr, ownerRoot ? corv::FileOwner::Root : corv::FileOwner::Any);
    *pPresent = fd.valid();
    if (!fd.valid()) {
        return nullptr;
    }
    return corv::JsonPtr(json_object_from_fd(fd.get()));
}

bool WriteCopy(json_object *db)
{
    const char *text = json_object_to_json_string_ext(db, JSON_C_TO_STRING_PLAIN);
    corv::AtomicRewrite copy;
    // The line end closes the text: json-c takes a number that ends the
    // file for one still being written, and the copy would not read back.
    return text != nullptr && copy.Open(kCachedDb) == 0 && fputs(text, copy.Stream()) >= 0 &&
           fputc('\n', copy.Stream()) != EOF && copy.Commit(geteuid(), getegid(), 0644) == 0;
}

bool ModelOf(const char *szDevice, char (&trimmed)[64])
{
    char model[64] = {};
    switch (CORVDiskAttrStrFromCacheGet(szDevice, DISK_CACHE_MODEL, model, sizeof model)) {
    case 0:
        break;
    case 1:
        if (CORVDiskLnxDiskModelGet(szDevice, model, sizeof model) != 0) {
            CORV_LOG("Failed to get model name for %s", szDevice);
            return false;
        }
        break;
    default:
        CORV_LOG("Failed to get model name for %s from cache", szDevice);
        return false;
    }
    if (WLIBCStrTrimSpace(model, trimmed) <= 0) {
        CORV_LOG("Trim space error %s", model);
        return false;
    }
    return true;
}

} // namespace

json_object *CORVDriveBundleDriveAttributeDbGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    char model[64] = {};
    if (!ModelOf(szDevice, model)) {
        return nullptr;
    }
    bool present = false;
    const char *path = kCachedDb;
    corv::JsonPtr db = Load(kCachedDb, true, &present);
    if (!present) {
        path = kSystemDb;
        db = Load(kSystemDb, false, &present);
        if (present && db && !WriteCopy(db.get())) {
            CORV_LOG("Failed to write db to %s", kCachedDb);
        }
    }
    if (!present) {
        CORV_ERR_SET(ERR_FILE_MISSING);
        CORV_LOG("%s not exits in cache and disk", kDbName);
        return nullptr;
    }
    if (!db) {
        CORV_ERR_SET(ERR_OPEN);
        CORV_LOG("Failed to load DB %s", path);
        return nullptr;
    }
    json_object *entry = nullptr;
    if (!json_object_object_get_ex(db.get(), model, &entry) || entry == nullptr) {
        CORV_ERR_SET(ERR_KEY_NOT_FOUND);
        return nullptr;
    }
    return json_object_get(entry);
}
