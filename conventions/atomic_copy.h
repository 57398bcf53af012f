// A file copied over another the way every file the system keeps is
// replaced: through an AtomicRewrite, so that readers, a stop at any
// instant and a full disk leave the old file or the whole copy, never a cut
// one (what "cp" over the name would leave).
#pragma once

#include <cstdint>

namespace corv {

// Copies the rest of the file open at sourceFd over szTarget. A regular file
// at the target keeps its owner and mode; anything else there, or nothing,
// gives way to a new file of this process's owner with the source's
// permissions less the write bits of group and others. At most limit bytes
// (EFBIG past it). 0, or ERR_OPEN, ERR_READ, ERR_WRITE or ERR_RENAME with
// errno; the target is then as it was.
int AtomicCopy(int sourceFd, const char *szTarget, uint64_t limit = UINT64_MAX);

} // namespace corv
