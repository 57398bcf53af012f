// One data line of a "checksum.corv", read and checked by the directory
// checker's own rules, for callers that pick the lines of some files out of
// a list rather than check a whole directory.
#pragma once

#include <string>

namespace corv::cksum {

// The name field of a data line (its third field; a cut field shifts the
// following ones, as in the checker). False for the trailer and for a line
// with fewer fields.
bool DataLineName(const char *szLine, std::string *pName);

// Checks the file a data line describes, relative to szDir, as the checker
// checks each line (path inside the directory, checksum tool output, size
// and sample): 0, or the checker's error code.
int CheckDataLineIn(const char *szDir, const char *szLine);

} // namespace corv::cksum
