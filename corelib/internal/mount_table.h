// The kernel's mount table, read entry by entry.
#pragma once

#include <mntent.h>

#include <cstdio>
#include <memory>

namespace corv {

class MountTable {
public:
    MountTable() : fp_(setmntent("/proc/mounts", "r")) {}
    bool IsOpen() const { return fp_ != nullptr; }
    // The next entry (valid until the following call), or null at the end.
    const struct mntent *Next() { return getmntent_r(fp_.get(), &entry_, buf_, sizeof buf_); }

private:
    struct Closer {
        void operator()(FILE *fp) const { endmntent(fp); }
    };
    std::unique_ptr<FILE, Closer> fp_;
    struct mntent entry_ {};
    char buf_[4096];
};

} // namespace corv
