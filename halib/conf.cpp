/*
 * Reads and writes the HA key-value configuration file, with a root-owned cache file checked
 * before it for single-key reads. A table of key specs maps each real conf type to a key name and
 * to a field inside the HAConf record, so loading and saving the whole record and getting or
 * setting one key all use the same names. Indexed types have their index appended to the name.
 * Virtual types are turned into the real type for this node or its peer through the host
 * direction. Single-key setters write the file and, for cacheable keys, the cache; whole-file
 * writers rewrite the file and then delete the cache so later reads refill it.
 */
#include "atomic_copy.h"
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "exception_barrier.h"
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/crm.h"
#include "halib/package.h"
#include "halib/priority.h"
#include "halib/state.h"
#include "halib/util.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One key of the file: its name and where the record keeps it (twelve
// consecutive entries of this width for the indexed keys).
struct KeySpec {
    // Key name as written to the file; for indexed types the index is appended, so "ha_ip" with
    // index 2 becomes "ha_ip2".
    const char *name;
    // Byte offset of the field inside HAConf, taken with offsetof.
    size_t offset;
    // Size of one value slot: the whole member for single keys, one array element for indexed
    // ones, so slot i starts at offset + width * i.
    size_t width;
};

// Single-key entry whose width is the whole member.
#define HA_KEY(name, field) {name, offsetof(HAConf, field), sizeof(HAConf::field)}
// Indexed entry whose width is one array element, the stride FieldOf steps by.
#define HA_INDEXED_KEY(name, field) {name, offsetof(HAConf, field), sizeof(HAConf::field[0])}
// Entry n must describe conf type n, because every lookup indexes this array by the type number;
// the indexed types fill the range from HA_CONF_FIRST_INDEXED to HA_CONF_LAST_REAL.
constexpr KeySpec kKeys[HA_CONF_LAST_REAL + 1] = {
    HA_KEY("drbd_if", drbd_if),
    HA_KEY("drbd_if_origin", drbd_if_origin),
    HA_KEY("drbd_ip0", drbd_ip0),
    HA_KEY("drbd_ip1", drbd_ip1),
    HA_KEY("drbd_netmask", drbd_netmask),
    HA_KEY("drbd_bond_mode_origin", drbd_bond_mode_origin),
    HA_KEY("drbd_mtu_origin", drbd_mtu_origin),
    HA_KEY("host0", host0),
    HA_KEY("host1", host1),
    HA_KEY("ip0", ip0),
    HA_KEY("ip1", ip1),
    HA_KEY("ping_serv_ip", ping_serv_ip),
    HA_KEY("corosync_key", corosync_key),
    HA_KEY("ha_sn", ha_sn),
    HA_KEY("ha_sn_custom", ha_sn_custom),
    HA_KEY("ha_model", ha_model),
    HA_KEY("ha_unique", ha_unique),
    HA_KEY("ha_hostname", ha_hostname),
    HA_KEY("ha_if_main", ha_if_main),
    HA_KEY("ha_gateway", ha_gateway),
    HA_KEY("begin_time", begin_time),
    HA_KEY("is_hybrid", is_hybrid),
    HA_KEY("model_group", model_group),
    HA_KEY("model0", model0),
    HA_KEY("model1", model1),
    HA_KEY("maxdisks0", maxdisks0),
    HA_KEY("maxdisks1", maxdisks1),
    HA_KEY("sn0", sn0),
    HA_KEY("sn1", sn1),
    HA_KEY("lan_num", lan_num),
    HA_INDEXED_KEY("ha_if", ha_if),
    HA_INDEXED_KEY("ha_ip", ha_ip),
    HA_INDEXED_KEY("ha_netmask", ha_netmask),
    HA_INDEXED_KEY("ha_if_enabled", ha_if_enabled),
    HA_INDEXED_KEY("ha_bond_if", ha_bond_if),
    HA_INDEXED_KEY("ha_bond_ip", ha_bond_ip),
    HA_INDEXED_KEY("ha_bond_netmask", ha_bond_netmask),
    HA_INDEXED_KEY("ha_bond_if_enabled", ha_bond_if_enabled),
    HA_INDEXED_KEY("ha_mac_", ha_mac),
    HA_INDEXED_KEY("mac0_", mac0),
    HA_INDEXED_KEY("mac1_", mac1),
};
#undef HA_KEY
#undef HA_INDEXED_KEY

// The real types of the virtual ones 41 to 48, for host direction 0 (this
// appliance is host0) and 1.
constexpr int kVirtualTypes[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0},
    {HA_CONF_HOST0, HA_CONF_HOST1},       {HA_CONF_HOST1, HA_CONF_HOST0},
    {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

// Quoted line format: the key, then the value in double quotes, then a newline. IsWritableValue
// keeps out any value that would break this shape.
constexpr const char *kQuotedLine = "%s=\"%s\"\n";

// Returns false for virtual types, so they must be mapped to a real type before this check means
// anything.
bool IsIndexed(int type)
{
    return type >= HA_CONF_FIRST_INDEXED && type <= HA_CONF_LAST_REAL;
}

// Only the corosync key skips the cache: HAConfGet reads it from the file every time, and neither
// setter copies it into the cache.
bool IsCacheable(int type)
{
    return type != HA_CONF_COROSYNC_KEY;
}

// No bounds check: callers keep type inside kKeys and index below HA_CONF_INDEXES, using 0 for
// single keys. For example, index 3 of a 16-byte element at offset 200 starts at byte 248.
char *FieldOf(HAConf *conf, int type, int index)
{
    return reinterpret_cast<char *>(conf) + kKeys[type].offset + kKeys[type].width * static_cast<size_t>(index);
}

// A field's text, bounded by its width even where the caller left no NUL.
std::string FieldText(const HAConf *conf, int type, int index)
{
    // The const_cast only lets FieldOf be reused; the field is only read.
    const char *field = FieldOf(const_cast<HAConf *>(conf), type, index);
    return std::string(field, strnlen(field, kKeys[type].width));
}

// Values are written as "key="value"": a double quote would end the value
// early and a line break would add lines of its own.
bool IsWritableValue(const char *szValue)
{
    // Rejects a value containing a double quote, CR or LF, logging EINVAL and setting the
    // invalid-argument error code.
    if (std::strpbrk(szValue, "\"\r\n") != nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return false;
    }
    return true;
}

bool HashIsWritable(const SzHash *hash)
{
    // Every occupied slot is checked before anything is written, so one bad value refuses the
    // whole batch and leaves the file unchanged. A null key marks an empty slot.
    for (int i = 0; i < hash->buckets; ++i) {
        if (hash->slots[i].szKey != nullptr && !IsWritableValue(hash->slots[i].szValue)) {
            return false;
        }
    }
    return true;
}

// The cache is read before the file and feeds the cluster serial: only a
// regular file of root's counts. Anyone else's file or link in its place
// is ignored, and replaced when the cache is next written.
bool CacheIsTrusted()
{
    return corv::IsRootTrustedFile(HA_CONF_CACHE_FILE);
}

// Whatever else stands at the name is replaced by a new file of root's (a
// directory another account planted is moved aside first), as the binding
// state's file is. Root's own directory there is never moved: the cache is
// then only ignored.
bool PrepareCache()
{
    if (CacheIsTrusted()) {
        return true;
    }
    struct stat st{};
    // A directory owned by root at the cache path makes this return false; StoreInCache then skips
    // the write and the getter keeps reading from the main file alone.
    if (lstat(HA_CONF_CACHE_FILE, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) {
        return false;
    }
    // Creates a regular file owned by root with mode 0600 at the cache path, in place of whatever
    // untrusted entry was there.
    return corv::MakeRootRegularFile(HA_CONF_CACHE_FILE, 0600);
}

// The getter caches a value as a plain line, except one with blanks at an
// end: the readers trim those off an unquoted value, so the cache would
// answer differently from the file it copies.
const char *CacheLineFormat(const char *szValue)
{
    const size_t length = std::strlen(szValue);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // For example, "eth0" gets nullptr and is cached as a plain line, while " eth0" or "eth0\t"
    // gets the quoted format so the blanks survive the reader's trimming.
    return length > 0 && (blank(szValue[0]) || blank(szValue[length - 1])) ? kQuotedLine : nullptr;
}

bool StoreInCache(const char *szKey, const char *szValue, const char *szFormat)
{
    // Evaluation stops early: an unwritable value or a cache path that cannot be prepared ends the
    // call before the cache file is touched. Only a positive result from the library counts as a
    // stored value.
    return IsWritableValue(szValue) && PrepareCache() &&
           WLIBCFileSetKeyValue(HA_CONF_CACHE_FILE, szKey, szValue, szFormat) > 0;
}

// After a whole-file write the cached values are stale.
void DropCache()
{
    // A cache that is already absent also makes unlink fail; that only logs a warning, because the
    // write to the main file has already succeeded.
    if (unlink(HA_CONF_CACHE_FILE) != 0) {
        HA_WARN("Failed to remove " HA_CONF_CACHE_FILE ": %m");
    }
}

// Maps the type and builds its key, with the getter's and setter's messages.
bool ResolveKey(int type, int index, int *pRealType, char (&key)[HA_CONF_KEY_SIZE])
{
    // Virtual types are mapped first, so the key built below always belongs to a real type.
    if (!HAMapConfType(static_cast<unsigned int>(type), pRealType)) {
        HA_ERROR("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (!HAConfKeyName(static_cast<unsigned int>(*pRealType), static_cast<unsigned int>(index), key)) {
        HA_ERROR("Failed to get the key of conf type %d, idx %d", *pRealType, index);
        return false;
    }
    return true;
}

int WriteHash(SzHash *hash)
{
    // Writes every pair of the hash into the main file in quoted form. Zero or a negative result
    // from the library counts as failure and becomes -1.
    if (WLIBCFileSetKeys(HA_CONF_FILE, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERROR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

} // namespace

// Returns 1 with the key in szKey, which must hold HA_CONF_KEY_SIZE bytes. Returns 0 for a null
// buffer, a type past the real range, or an indexed type whose index is at or past
// HA_CONF_INDEXES. The index is ignored for single keys.
int HAConfKeyName(unsigned int type, unsigned int index, char *szKey)
{
    if (szKey == nullptr || type > HA_CONF_LAST_REAL) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    if (IsIndexed(static_cast<int>(type))) {
        if (index >= HA_CONF_INDEXES) {
            HA_ERROR_ERRNO(EINVAL);
            return 0;
        }
        // For example, the "ha_mac_" type with index 1 gives "ha_mac_1".
        std::snprintf(szKey, HA_CONF_KEY_SIZE, "%s%u", kKeys[type].name, index);
        return 1;
    }
    std::snprintf(szKey, HA_CONF_KEY_SIZE, "%s", kKeys[type].name);
    return 1;
}

// Looks up one key in any key=value file through a list holding only that key. Returns 1 with the
// value copied into szValue, which holds HA_CONF_VALUE_SIZE bytes. Returns 0 if the key is absent
// or has no value, if allocation fails, or if the copy fails.
int HAConfReadKey(const char *szFile, const char *szKey, char *szValue)
{
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    corv::SzListPtr keys(WLIBCSzListAlloc(1024));
    corv::SzHashPtr values(WLIBCSzHashAlloc(1024));
    if (!keys || !values) {
        HA_ERROR_ERRNO(ENOMEM);
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return 0;
    }
    // Push takes the list by address and may replace it, so the smart pointer gives up the pointer
    // and takes back whatever Push leaves. One owner then holds the list even when Push fails.
    SzList *list = keys.release();
    const int pushed = WLIBCSzListPush(&list, szKey);
    keys.reset(list);
    if (pushed < 0) {
        HA_ERROR("Failed to push key into list");
        return 0;
    }
    SzHash *hash = values.release();
    const int found = WLIBCFileGetKeys(szFile, keys.get(), &hash, "=");
    values.reset(hash);
    // Any result other than exactly one found key is a miss and logs nothing, since the cache is
    // expected to lack keys.
    if (found != 1) {
        return 0;
    }
    const char *value = WLIBCSzHashGetValue(values.get(), szKey);
    if (value == nullptr) {
        HA_ERROR("Failed to get value from hash");
        return 0;
    }
    // A -1 from HASnprintf is reported as ENOBUFS and the read fails.
    if (HASnprintf(szValue, HA_CONF_VALUE_SIZE, "%s", value) == -1) {
        HA_ERROR_ERRNO(ENOBUFS);
        return 0;
    }
    return 1;
}

int HAMapConfType(unsigned int type, int *pRealType)
{
    if (pRealType == nullptr || type > HA_CONF_LAST_VIRTUAL) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    // Real types map to themselves without asking for the host direction; only virtual types need
    // it.
    if (type <= HA_CONF_LAST_REAL) {
        *pRealType = static_cast<int>(type);
        return 1;
    }
    const int direction = HAGetHostDirection();
    // Direction 0 means this node is host0 and 1 means host1; any other value leaves *pRealType
    // unset. The row is the type's distance past HA_CONF_LAST_REAL, so the first virtual type with
    // direction 1 gives HA_CONF_DRBD_IP1.
    if (direction != 0 && direction != 1) {
        HA_ERROR("Failed to get host direction");
        HA_ERROR("Failed to map virtual conf type %d to real conf type", static_cast<int>(type));
        return 0;
    }
    *pRealType = kVirtualTypes[type - (HA_CONF_LAST_REAL + 1)][direction];
    return 1;
}

// Maps a node selector to the conf type of that node's hostname. An unknown selector gives
// HA_CONF_INVALID, for the caller to reject.
int HANodeTypeToConfType(int nodeType)
{
    switch (nodeType) {
    case HA_NODE_LOCAL:
        return HA_CONF_LOCAL_HOST;
    case HA_NODE_REMOTE:
        return HA_CONF_REMOTE_HOST;
    case HA_NODE_HOST0:
        return HA_CONF_HOST0;
    case HA_NODE_HOST1:
        return HA_CONF_HOST1;
    default:
        return HA_CONF_INVALID;
    }
}

// Returns 0 with the value in szValue. Returns -1 on bad arguments, on a type that cannot be
// mapped, or on a key missing from the main file. A hit in a trusted cache answers at once;
// otherwise the main file is read and the value is copied into the cache for the next call.
int HAConfGet(int type, int index, char *szValue, int cbValue)
{
    if (szValue == nullptr || cbValue <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    int realType = 0;
    char key[HA_CONF_KEY_SIZE] = {};
    if (!ResolveKey(type, index, &realType, key)) {
        return -1;
    }
    char value[HA_CONF_VALUE_SIZE] = {};
    const bool cacheable = IsCacheable(realType);
    // The trust check runs before the cache is read, so a cache file that fails it is never
    // consulted.
    if (!cacheable || !CacheIsTrusted() || !HAConfReadKey(HA_CONF_CACHE_FILE, key, value)) {
        if (!HAConfReadKey(HA_CONF_FILE, key, value)) {
            return -1;
        }
        // A value that cannot be cached is still the answer.
        if (cacheable && !StoreInCache(key, value, CacheLineFormat(value))) {
            HA_ERROR("Failed to set key");
        }
    }
    // Cut to the caller's size, always terminated.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", value);
    return 0;
}

// Writes the main file first, so a failed file write leaves the cache untouched. If the cache
// write fails after a good file write, -1 is still returned and the file write is not undone.
int HAConfSet(int type, int index, const char *szValue)
{
    if (szValue == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    int realType = 0;
    char key[HA_CONF_KEY_SIZE] = {};
    if (!ResolveKey(type, index, &realType, key) || !IsWritableValue(szValue)) {
        return -1;
    }
    if (WLIBCFileSetKeyValue(HA_CONF_FILE, key, szValue, kQuotedLine) <= 0 ||
        (IsCacheable(realType) && !StoreInCache(key, szValue, kQuotedLine))) {
        // Logs the real type's base name, so a virtual type shows the key it resolved to, without
        // the index.
        HA_ERROR("Failed to set key: %s", kKeys[realType].name);
        return -1;
    }
    return 0;
}

// Stages one key in a caller's hash for a later HAConfHashSave. Only real types are accepted,
// since no host-direction mapping happens here. The hash is passed by address because setting a
// value may replace it.
int HAConfHashSet(SzHash **pHash, int type, const char *szValue, int index)
{
    if (pHash == nullptr || *pHash == nullptr || type < 0 || type > HA_CONF_LAST_REAL || szValue == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    char key[HA_CONF_KEY_SIZE] = {};
    if (IsIndexed(type)) {
        // Any index of 0 or more: the batch may carry keys the getter cannot name.
        if (index < 0) {
            HA_ERROR("Invalid index: %d", index);
            return -1;
        }
        std::snprintf(key, sizeof key, "%s%d", kKeys[type].name, index);
    } else {
        std::snprintf(key, sizeof key, "%s", kKeys[type].name);
    }
    if (!IsWritableValue(szValue)) {
        return -1;
    }
    if (WLIBCSzHashSetValue(pHash, key, szValue) < 0) {
        HA_ERROR("Failed to set hash, key: %s, value: %s", key, szValue);
        return -1;
    }
    return 0;
}

// Checks every value first, then writes the batch, then drops the cache. If any value is refused,
// nothing is written.
int HAConfHashSave(SzHash *hash)
{
    if (hash == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (!HashIsWritable(hash) || WriteHash(hash) != 0) {
        return -1;
    }
    DropCache();
    return 0;
}

// Fills the record from the main file only, never the cache. A field whose key is absent keeps its
// previous contents, so a caller that needs blanks zeroes the record first. Returns 0 if at least
// one key was read and -1 if none was.
int HAConfLoad(HAConf *conf)
{
    if (conf == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    bool anyRead = false;
    // Absent single keys are common; an absent interface entry is not.
    auto load = [&](int type, int index, const char *szKey, bool indexed) {
        char value[HA_CONF_VALUE_SIZE] = {};
        // A negative result is a read error, 0 means the key is absent, and a positive result
        // means the value was found.
        const int result = WLIBCFileGetKeyValue(HA_CONF_FILE, szKey, value, sizeof value, 0);
        if (result < 0) {
            HA_ERROR("Failed to get key:%s", szKey);
        } else if (result == 0) {
            if (indexed) {
                HA_ERROR("There is no key:%s", szKey);
            } else {
                HA_DEBUG("There is no key:%s", szKey);
            }
        } else {
            // snprintf cuts the value to the field width and always terminates it: a 20-character
            // value in a 16-byte field keeps 15 characters.
            std::snprintf(FieldOf(conf, type, index), kKeys[type].width, "%s", value);
            anyRead = true;
        }
    };
    for (int type = 0; type < HA_CONF_FIRST_INDEXED; ++type) {
        load(type, 0, kKeys[type].name, false);
    }
    for (int type = HA_CONF_FIRST_INDEXED; type <= HA_CONF_LAST_REAL; ++type) {
        for (int index = 0; index < HA_CONF_INDEXES; ++index) {
            char key[HA_CONF_KEY_SIZE] = {};
            std::snprintf(key, sizeof key, "%s%d", kKeys[type].name, index);
            load(type, index, key, true);
        }
    }
    return anyRead ? 0 : -1;
}

// Builds a fresh hash from every field except the corosync key, rewrites the file from it, then
// drops the cache. Any unwritable value stops the call before the write. FieldText builds
// std::string values, which can throw; the function try-block hands any exception to
// CORV_FAIL_ON_EXCEPTION.
int HAConfSave(const HAConf *conf)
try {
    corv::SzHashPtr values(WLIBCSzHashAlloc(1024));
    if (!values) {
        HA_ERROR("Failed to alloc");
        return -1;
    }
    if (conf == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    auto put = [&](const char *szKey, const std::string &value) {
        if (!IsWritableValue(value.c_str())) {
            return false;
        }
        // Same hand-off of ownership as in HAConfReadKey, because setting a value may replace the
        // hash.
        SzHash *hash = values.release();
        const int set = WLIBCSzHashSetValue(&hash, szKey, value.c_str());
        values.reset(hash);
        if (set < 0) {
            HA_ERROR("Failed to set hash, key: %s, value: %s", szKey, value.c_str());
            return false;
        }
        return true;
    };
    // The cluster package keeps "corosync_key" itself.
    for (int type = 0; type < HA_CONF_FIRST_INDEXED; ++type) {
        if (type != HA_CONF_COROSYNC_KEY && !put(kKeys[type].name, FieldText(conf, type, 0))) {
            return -1;
        }
    }
    for (int type = HA_CONF_FIRST_INDEXED; type <= HA_CONF_LAST_REAL; ++type) {
        for (int index = 0; index < HA_CONF_INDEXES; ++index) {
            char key[HA_CONF_KEY_SIZE] = {};
            std::snprintf(key, sizeof key, "%s%d", kKeys[type].name, index);
            // Every index is written, with empty slots as empty strings, so the file holds all
            // HA_CONF_INDEXES keys of each indexed type.
            if (!put(key, FieldText(conf, type, index))) {
                return -1;
            }
        }
    }
    if (WriteHash(values.get()) != 0) {
        return -1;
    }
    DropCache();
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int HAConfReset(void)
{
    // If a default file exists, the main file becomes a copy of it; otherwise every key already in
    // the main file is kept with an empty value. Either way the cache is dropped on success.
    if (WLIBCFileIsRegular(HA_CONF_DEFAULT_FILE)) {
        // Replaced whole, as every writer of ha.conf does: a copy cut by a
        // stop or a full disk would leave every reader without a value.
        const corv::UniqueFd source(open(HA_CONF_DEFAULT_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        // The open descriptor is checked again with fstat, because the path may have changed since
        // WLIBCFileIsRegular. O_NONBLOCK stops the open from waiting on a FIFO.
        if (!source.valid() || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            corv::AtomicCopy(source.get(), HA_CONF_FILE) != 0) {
            HA_ERROR("Failed to copy ha.conf.");
            return -1;
        }
        DropCache();
        return 0;
    }

    corv::SzHashPtr values(WLIBCSzHashAlloc(1024));
    corv::SzListPtr keys(WLIBCSzListAlloc(1024));
    if (!values || !keys) {
        HA_ERROR("Failed to alloc.");
        return -1;
    }
    SzHash *hash = values.release();
    const int pairs = WLIBCFileGetPair(HA_CONF_FILE, &hash);
    values.reset(hash);
    // Only -1 counts as failure here.
    if (pairs == -1) {
        HA_ERROR("Failed to get pair.");
        return -1;
    }
    SzList *list = keys.release();
    const int listed = WLIBCSzHashEnumKey(values.get(), &list);
    keys.reset(list);
    if (listed == -1) {
        HA_ERROR("Failed to enum key.");
        return -1;
    }
    // A key that cannot be emptied is logged and skipped; the other keys are still written.
    for (int i = 0; i < keys->count; ++i) {
        hash = values.release();
        const int set = WLIBCSzHashSetValue(&hash, keys->items[i], "");
        values.reset(hash);
        if (set < 0) {
            HA_ERROR("Failed to set hash key(%s) for empty string value.", keys->items[i]);
        }
    }
    if (WriteHash(values.get()) != 0) {
        return -1;
    }
    DropCache();
    return 0;
}

// ---------------------------------------------------------------------------
// Typed accessors.

namespace {

// Logs EINVAL when refused and returns the flag unchanged, so the caller can return at once.
bool RefuseIf(bool refused)
{
    if (refused) {
        HA_ERROR_ERRNO(EINVAL);
    }
    return refused;
}

// The conf type of an interface value: bond interfaces have their own keys.
int InterfaceConfType(unsigned int kind, HAIfType type)
{
    static constexpr int kPlain[] = {HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, HA_CONF_HA_IF_ENABLED};
    static constexpr int kBond[] = {HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK,
                                    HA_CONF_HA_BOND_IF_ENABLED};
    const bool bond = type == HA_IF_BOND || type == HA_IF_OVS_BOND;
    // The kind values must follow the arrays' order of interface, address, netmask and enabled,
    // and callers keep kind at or below HA_IF_CONF_ENABLED. Both bond and OVS bond interfaces use
    // the bond keys.
    return bond ? kBond[kind] : kPlain[kind];
}

} // namespace

int HAGetHeartbeatInterface(char *szBuffer, int cbBuffer)
{
    if (RefuseIf(szBuffer == nullptr || cbBuffer <= 0)) {
        return -1;
    }
    // The heartbeat interface is the drbd_if key, read through the cache.
    if (HAConfGet(HA_CONF_DRBD_IF, 0, szBuffer, cbBuffer) != 0) {
        HA_ERROR("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}

int HAGetConfHostname(char *szBuffer, int cbBuffer)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szBuffer == nullptr || cbBuffer <= 0)) {
        return -1;
    }
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, szBuffer, cbBuffer) != 0) {
        HA_ERROR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}

int HASetConfHostname(const char *szName)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szName == nullptr)) {
        return -1;
    }
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, szName) != 0) {
        HA_ERROR("Failed to set host to conf");
        return -1;
    }
    return 0;
}

// When HA is not running, the system hostname is returned instead of the configured value. When it
// is running, isLocal chooses this node's or the peer's name through the virtual types. In both
// cases cbBuffer must be at least HA_HOSTNAME_SIZE.
int HAGetHostname(char *szBuffer, unsigned int cbBuffer, int isLocal)
{
    HAPriorityBracket bracket;
    if (RefuseIf(cbBuffer < HA_HOSTNAME_SIZE)) {
        return -1;
    }
    if (HAIsRunning() == 0) {
        if (HANetLnxGetHostname(szBuffer) < 0) {
            HA_ERROR_WITH_STATE("Failed to get hostname.");
            return -1;
        }
        return 0;
    }
    const int type = isLocal != 0 ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST;
    // Sizes above INT_MAX are clamped, because HAConfGet takes an int.
    if (HAConfGet(type, 0, szBuffer, static_cast<int>(cbBuffer > INT_MAX ? INT_MAX : cbBuffer)) != 0) {
        HA_ERROR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}

int HAGetMainInterface(char *szBuffer, int cbBuffer)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szBuffer == nullptr || cbBuffer <= 0)) {
        return -1;
    }
    // Returns -1 without a log when HA is not running. Past this check the buffer is cleared
    // first, so a failed read leaves it empty.
    if (HAIsRunning() == 0) {
        return -1;
    }
    std::memset(szBuffer, 0, static_cast<size_t>(cbBuffer));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, szBuffer, cbBuffer) == 0 ? 0 : -1;
}

int HAGetInterfaceConf(unsigned int kind, const char *szInterface, char *szBuffer, int cbBuffer)
{
    if (RefuseIf(szBuffer == nullptr || szInterface == nullptr || cbBuffer <= 0 || kind > HA_IF_CONF_ENABLED)) {
        return -1;
    }
    HAIfId id{};
    if (HAParseInterface(szInterface, &id) != 0) {
        return -1;
    }
    // Reads the plain or bond key for the parsed interface, at the slot given by the parsed index.
    return HAConfGet(InterfaceConfType(kind, id.type), id.index, szBuffer, cbBuffer);
}

// Reads the address, netmask and enabled flag of one interface, in that order; a failure leaves
// the later outputs untouched. Only the exact string "true" counts as enabled.
int HAGetInterfaceAddress(const char *szInterface, char *szAddress, int cbAddress, char *szNetmask, int cbNetmask,
                          int *pEnabled)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szInterface == nullptr || szAddress == nullptr || szNetmask == nullptr || pEnabled == nullptr ||
                 cbAddress <= 0 || cbNetmask <= 0)) {
        return -1;
    }
    if (HAIsRunning() == 0) {
        return -1;
    }
    HAIfId id{};
    if (HAParseInterface(szInterface, &id) != 0) {
        HA_ERROR("Failed to parse interface %s", szInterface);
        return -1;
    }
    std::memset(szAddress, 0, static_cast<size_t>(cbAddress));
    if (HAGetInterfaceConf(HA_IF_CONF_ADDRESS, szInterface, szAddress, cbAddress) != 0) {
        HA_ERROR("Failed to get ip from conf. [%s] %d.", szInterface, id.index);
        return -1;
    }
    std::memset(szNetmask, 0, static_cast<size_t>(cbNetmask));
    if (HAGetInterfaceConf(HA_IF_CONF_NETMASK, szInterface, szNetmask, cbNetmask) != 0) {
        HA_ERROR("Failed to get netmask from conf. [%s] %d.", szInterface, id.index);
        return -1;
    }
    char enabled[HA_CONF_VALUE_SIZE] = {};
    if (HAGetInterfaceConf(HA_IF_CONF_ENABLED, szInterface, enabled, sizeof enabled) != 0) {
        HA_ERROR("Failed to get if enabled from conf. [%s] %d.", szInterface, id.index);
        return -1;
    }
    *pEnabled = std::strcmp(enabled, "true") == 0 ? 1 : 0;
    return 0;
}

// An enable of 1 writes the name, address and netmask, then marks the interface enabled. Any other
// value only writes "false" and leaves the old address keys in place. Each write is tried even
// after an earlier one fails.
int HASetInterfaceConf(const char *szInterface, const char *szAddress, const char *szNetmask, int enable)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szInterface == nullptr || szAddress == nullptr || szNetmask == nullptr)) {
        return -1;
    }
    if (HAIsRunning() == 0) {
        HA_ERROR("ha not runnign");
        return -1;
    }
    HAIfId id{};
    if (HAParseInterface(szInterface, &id) != 0) {
        HA_ERROR("Failed to parse interface %s", szInterface);
        return -1;
    }
    bool written = true;
    auto set = [&](unsigned int kind, const char *szValue) {
        const int type = InterfaceConfType(kind, id.type);
        if (HAConfSet(type, id.index, szValue) != 0) {
            HA_ERROR("Failed to set config:%d. idx:%d.", type, id.index);
            written = false;
        }
    };
    if (enable == 1) {
        set(HA_IF_CONF_NAME, szInterface);
        set(HA_IF_CONF_ADDRESS, szAddress);
        set(HA_IF_CONF_NETMASK, szNetmask);
    }
    set(HA_IF_CONF_ENABLED, enable == 1 ? "true" : "false");
    // The resource is restarted whatever was written: it must come back.
    if (HARestartIP() < 0) {
        HA_ERROR("Failed to restart ip.");
        return -1;
    }
    // A failed restart returns -1 before the write result is looked at; a write failure alone also
    // gives -1.
    return written ? 0 : -1;
}

// With HA running, the stored MAC slot is tried first. On a miss, or when HA is stopped, the
// hardware address of the matching ovs_eth interface is read with SIOCGIFHWADDR and formatted as
// six lowercase hex pairs.
int HAGetMac(unsigned int index, char *szBuffer, unsigned int cbBuffer)
{
    HAPriorityBracket bracket;
    if (RefuseIf(szBuffer == nullptr || cbBuffer == 0)) {
        return -1;
    }
    if (HAIsRunning() == 1) {
        std::memset(szBuffer, 0, cbBuffer);
        // Clamped to fit HAConfGet's int size.
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(index), szBuffer, static_cast<int>(std::min(cbBuffer, 0x7fffffffu))) == 0) {
            return 0;
        }
    } else {
        HA_INFO("HA is not running");
    }
    corv::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        return -1;
    }
    struct ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "ovs_eth%u", index);
    if (ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) {
        HA_ERROR("Failed to get original mac: %s. %s", request.ifr_name, std::strerror(errno));
        return -1;
    }
    const auto *mac = reinterpret_cast<const unsigned char *>(request.ifr_hwaddr.sa_data);
    // snprintf is bounded by cbBuffer. A full address needs 18 bytes, so a smaller buffer gets a
    // cut-off string.
    std::snprintf(szBuffer, cbBuffer, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

// Clears the peer's entries through the virtual types, so whether host0 or host1 is emptied
// depends on the host direction. Stops at the first failed write and leaves the later keys as they
// were.
int HAConfCleanRemote(void)
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERROR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERROR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERROR("failed to clean remote ip.");
        return -1;
    }
    for (int index = 0; index < HA_CONF_INDEXES; ++index) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, index, "") != 0) {
            HA_ERROR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}
