// Account look-ups with the buffer the reentrant calls need, logged in the
// credential routines' manner when they fail.
#pragma once

#include "malloc_ptr.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace corv {

inline long AccountBufferSize()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size == -1 ? 16384 : size;
}

// Holds the looked-up entry and the strings it points into.
class Account {
public:
    // Lookup(entry, buffer, size, &found) is getpwnam_r or getpwuid_r with
    // its key bound; call names it in the log ("getpwnam(%s)").
    template <typename Lookup>
    const passwd *Find(Lookup lookup, const char *call, const char *key, const char *notFound)
    {
        const long cbBuffer = AccountBufferSize();
        buffer_.reset(static_cast<char *>(malloc(static_cast<size_t>(cbBuffer))));
        if (!buffer_) {
            syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", cbBuffer, strerror(errno));
            return nullptr;
        }
        passwd *found = nullptr;
        const int rc = lookup(&entry_, buffer_.get(), static_cast<size_t>(cbBuffer), &found);
        if (found == nullptr) {
            syslog(LOG_AUTH | LOG_ERR, "ERROR: %s(%s) [%s]", call, key, rc != 0 ? strerror(rc) : notFound);
        }
        return found;
    }

private:
    passwd entry_{};
    MallocPtr<char> buffer_;
};

} // namespace corv
