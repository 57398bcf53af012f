// A glob(3) result freed on every path.
#pragma once

#include <glob.h>

namespace corv {

class GlobResult {
public:
    // glob's own result: 0, GLOB_NOMATCH, GLOB_NOSPACE or GLOB_ABORTED.
    explicit GlobResult(const char *szPattern) : status_(glob(szPattern, 0, nullptr, &glob_)) {}
    ~GlobResult() { globfree(&glob_); }
    GlobResult(const GlobResult &) = delete;
    GlobResult &operator=(const GlobResult &) = delete;

    int status() const { return status_; }
    size_t count() const { return status_ == 0 ? glob_.gl_pathc : 0; }
    const char *operator[](size_t i) const { return glob_.gl_pathv[i]; }

private:
    glob_t glob_{};
    int status_;
};

} // namespace corv
