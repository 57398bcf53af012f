#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "atomic_rewrite.h"
#include "file_util.h"
#include "keyvalue_internal.h"
#include "malloc_ptr.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A missing file gets its one line through a temporary file too: a reader
// never sees it half written.
int WriteNewFile(const char *szFile, const char *szKey, const char *szValue, const char *szFormat)
{
    corv::AtomicRewrite rewrite;
    if (int code = rewrite.Open(szFile); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    if (std::fprintf(rewrite.Stream(), szFormat, szKey, szValue) < 0) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    if (int code = rewrite.CommitNew(); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    return 1;
}

// The key text of a line as the readers take it: the first non-empty text
// before an '=' (a line without '=' is all key), untrimmed, quotes kept.
// Null when no memory is left.
corv::MallocPtr<char> KeyTextOf(const char *szLine)
{
    corv::MallocPtr<char> copy = corv::DupString(szLine);
    if (!copy) {
        return copy;
    }
    char *cursor = copy.get();
    char *keyText = WLIBCStrTokNext(&cursor, "=");
    if (keyText == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(keyText);
    if (len > 0 && keyText[len - 1] == '\n') {
        keyText[len - 1] = '\0';
    }
    std::memmove(copy.get(), keyText, std::strlen(keyText) + 1);
    return copy;
}

} // namespace

int WLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat)
{
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr || corv::HasLineBreak(szValue)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (!WLIBCFileCheckFormat(szFormat)) {
        return -1;
    }
    const char *format = szFormat != nullptr ? szFormat : corv::kDefaultLineFormat;

    corv::FilePtr old(std::fopen(szFile, "r"));
    if (!old) {
        // Only a missing file may be created; an unreadable one is kept.
        if (errno != ENOENT) {
            CORV_ERR_SET(ERR_OPEN);
            return -1;
        }
        return WriteNewFile(szFile, szKey, szValue, format);
    }
    struct stat st;
    if (fstat(fileno(old.get()), &st) != 0) {
        CORV_ERR_SET(ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }

    corv::AtomicRewrite rewrite;
    if (int code = rewrite.Open(szFile); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    FILE *out = rewrite.Stream();
    bool replaced = false;
    bool lastLineOpen = false;
    corv::LineReader reader(old.get());
    for (char *line; (line = reader.Next()) != nullptr;) {
        size_t len = reader.Length();
        lastLineOpen = len > 0 && line[len - 1] != '\n';
        corv::MallocPtr<char> copy = corv::DupString(line);
        bool holdsKey = copy && WLIBCFileLineKeyMatch(copy.get(), szKey);
        int written = 0;
        if (!holdsKey) {
            written = std::fwrite(line, 1, len, out) == len ? 0 : -1;
        } else if (!replaced) {
            // The key is written back as the line had it, quotes and blanks
            // kept, and as the readers found it: "=k=v" stays the key k.
            corv::MallocPtr<char> keyText = KeyTextOf(line);
            if (!keyText) {
                CORV_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            written = std::fprintf(out, format, keyText.get(), szValue);
            replaced = true;
        }
        if (written < 0) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
    }
    if (reader.Failed()) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    if (!replaced) {
        if ((lastLineOpen && std::fputc('\n', out) == EOF) || std::fprintf(out, format, szKey, szValue) < 0) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
    }
    if (int code = rewrite.Commit(st.st_uid, st.st_gid, st.st_mode); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    return 1;
}
