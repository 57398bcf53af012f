#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "atomic_rewrite.h"
#include "file_util.h"
#include "keyvalue_internal.h"
#include "malloc_ptr.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using HashPtr = corv::SzHashPtr;

struct LineContext {
    SzHash *setHash;
    SzHash *removeHash;
    HashPtr done;  // keys already set or removed: their later lines go
    const char *format;
    FILE *out;
};

bool MarkDone(LineContext &ctx, const char *key)
{
    SzHash *done = ctx.done.release();
    const int marked = WLIBCSzHashSetValue(&done, key, "");
    ctx.done.reset(done);
    return marked >= 0;
}

// Moves one line of the old file to the new one: dropped when its key is to
// be removed or was already set or removed, rewritten when its key is to be
// set, copied otherwise. Returns the lines counted (0 or 1), or -1.
int WLIBILineKeyMoveHash2File(LineContext &ctx, const char *szLine, size_t len)
{
    if (szLine == nullptr) {
        return -1;
    }
    corv::MallocPtr<char> copy = corv::DupString(szLine);
    if (!copy) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Only blanks come off the whole line: the quote rule belongs to the key
    // part. Dropping a quote that opens the key together with one that
    // closes the value would give this writer another key than the readers
    // see, and it would append a line that no first-match reader reaches.
    WLIBCStrTrim(copy.get(), nullptr, nullptr);
    char *key = nullptr;
    if (copy.get()[0] != '\0' && copy.get()[0] != '#' && copy.get()[0] != ';') {
        char *cursor = copy.get();
        key = WLIBCStrTokNext(&cursor, "=");
        if (key != nullptr) {
            WLIBCStrTrimSpace(key, nullptr);
        }
    }
    if (key == nullptr) {
        if (std::fwrite(szLine, 1, len, ctx.out) != len) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
        return 0;
    }
    if (ctx.removeHash != nullptr && WLIBCSzHashGetValue(ctx.removeHash, key) != nullptr) {
        if (!MarkDone(ctx, key) || WLIBCSzHashRemoveKey(ctx.removeHash, key) == nullptr) {
            CORV_LOG("WLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        return 1;
    }
    if (const char *value = WLIBCSzHashGetValue(ctx.setHash, key); value != nullptr) {
        if (std::fprintf(ctx.out, ctx.format, key, value) < 0) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
        if (!MarkDone(ctx, key) || WLIBCSzHashRemoveKey(ctx.setHash, key) == nullptr) {
            CORV_LOG("WLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        return 1;
    }
    // A removed key must not stay readable through a later line, and
    // readers that take the last occurrence must see the value just set.
    if (WLIBCSzHashGetValue(ctx.done.get(), key) != nullptr) {
        return 1;
    }
    if (std::fwrite(szLine, 1, len, ctx.out) != len) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    return 0;
}

// Appends the keys still to be set, in slot order. Returns the count or -1.
int AppendRemaining(LineContext &ctx, bool lastLineOpen)
{
    corv::SzListPtr keys(WLIBCSzListAlloc(1024));
    if (!keys) {
        return -1;
    }
    SzList *list = keys.release();
    int found = WLIBCSzHashEnumKey(ctx.setHash, &list);
    keys.reset(list);
    if (found < 0) {
        CORV_LOG("WLIBCSzHashEnumKey() failed!");
        return -1;
    }
    int count = 0;
    for (int i = 0; i < keys->count; ++i) {
        const char *key = keys->items[i];
        if (*key == '\0') {
            continue;
        }
        if ((count == 0 && lastLineOpen && std::fputc('\n', ctx.out) == EOF) ||
            std::fprintf(ctx.out, ctx.format, key, WLIBCSzHashGetValue(ctx.setHash, key)) < 0) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
        WLIBCSzHashRemoveKey(ctx.setHash, key);
        ++count;
    }
    return count;
}

} // namespace

int WLIBCFileSetKeys(const char *szFile, SzHash *setHash, SzHash *removeHash, const char *szFormat)
{
    if (szFile == nullptr || setHash == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    for (int i = 0; i < setHash->buckets; ++i) {
        if (setHash->slots[i].szKey != nullptr && corv::HasLineBreak(setHash->slots[i].szValue)) {
            CORV_ERR_SET(ERR_INVALID_ARGUMENT);
            return -1;
        }
    }
    if (!WLIBCFileCheckFormat(szFormat)) {
        return -1;
    }

    uid_t uid = getuid();
    gid_t gid = getgid();
    mode_t mode = 0644;
    corv::FilePtr old(std::fopen(szFile, "r"));
    if (old) {
        struct stat st;
        if (fstat(fileno(old.get()), &st) != 0) {
            CORV_ERR_SET(ERR_STAT);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            CORV_ERR_SET(ERR_OPEN);
            return -1;
        }
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode;
    } else if (errno != ENOENT) {
        // Only a missing file starts empty; an unreadable one is kept.
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }

    corv::AtomicRewrite rewrite;
    if (int code = rewrite.Open(szFile); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    LineContext ctx{setHash, removeHash, HashPtr(WLIBCSzHashAlloc(0)),
                    szFormat != nullptr ? szFormat : corv::kDefaultLineFormat, rewrite.Stream()};
    if (!ctx.done) {
        return -1;
    }
    int count = 0;
    bool lastLineOpen = false;
    if (old) {
        corv::LineReader reader(old.get());
        for (char *line; (line = reader.Next()) != nullptr;) {
            size_t len = reader.Length();
            lastLineOpen = len > 0 && line[len - 1] != '\n';
            int moved = WLIBILineKeyMoveHash2File(ctx, line, len);
            if (moved < 0) {
                CORV_LOG("WLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", line,
                         szFormat != nullptr ? szFormat : "(null)");
                return -1;
            }
            count += moved;
        }
        if (reader.Failed()) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
    }
    int appended = AppendRemaining(ctx, lastLineOpen);
    if (appended < 0) {
        return -1;
    }
    count += appended;

    if (int code = rewrite.Commit(uid, gid, mode); code != 0) {
        if (code == ERR_RENAME) {
            CORV_LOG("file set keys rename fail %d [%m]", errno);
        }
        CORV_ERR_SET(code);
        return -1;
    }
    return count;
}
