// A directory's entry names in collation order (scandir with alphasort), so
// that "host10" comes before "host2" as the system lists them.
#pragma once

#include <dirent.h>

#include <cstdlib>

namespace corv {

class SortedDir {
public:
    explicit SortedDir(const char *szDir) { count_ = scandir(szDir, &entries_, nullptr, alphasort); }
    ~SortedDir()
    {
        for (int i = 0; i < count_; ++i) {
            std::free(entries_[i]);
        }
        std::free(entries_);
    }
    SortedDir(const SortedDir &) = delete;
    SortedDir &operator=(const SortedDir &) = delete;

    // -1 when the directory could not be read.
    int Count() const { return count_; }
    const char *Name(int i) const { return entries_[i]->d_name; }

private:
    dirent **entries_ = nullptr;
    int count_ = -1;
};

} // namespace corv
