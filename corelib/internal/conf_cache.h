// The two in-process cache forms of the board flags, and the reads they
// share. The system creates no threads, so the caches take no lock.
#pragma once

#include "system_files.h"

#include <initializer_list>

namespace corv::conf {

// "loaded" is set by the first call whatever the outcome: a failed read
// stays 0 for the rest of the process.
struct PairCache {
    int loaded = 0;
    int value = 0;
};

template <typename Compute>
int Cached(PairCache &cache, Compute compute)
{
    if (cache.loaded == 0) {
        cache.loaded = 1;
        cache.value = compute();
    }
    return cache.value;
}

// -1 until read, then 0 or 1.
template <typename Compute>
int Cached(int &word, Compute compute)
{
    if (word != 0 && word != 1) {
        word = compute() ? 1 : 0;
    }
    return word;
}

// 1 when the board key's value (read into cbValue bytes, at most 512; non-empty read)
// equals one of the texts exactly.
int ValueIsOneOf(const char *szKey, int cbValue, std::initializer_list<const char *> texts);

// The answer of a flag cached across processes in two flag files: root's
// own yes/no file answers; otherwise the key (yes in any case) decides and
// the matching file is created, exclusively. szUnit names the caller in the
// log.
int FlagFileAnswer(const char *szYesFile, const char *szNoFile, const char *szConf, const char *szKey,
                   const char *szUnit);

} // namespace corv::conf
