// The lines of a patch's "checksum.corv" that describe given files: the
// boot-image install, the recover patch and the patch check before the flash
// stage all pick lines by the name field, never by a text search.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace updt {

// Whether a data line's name field is the name (in any case, as the lists
// are matched on the appliance) or, with tree, a path below it. An empty
// name names nothing.
bool ChecksumLineNames(const char *szLine, std::string_view name, bool tree);

// Whether a listed name stays inside the directory it is listed for: not
// absolute and without a ".." component.
bool StaysInside(std::string_view name);

// Calls visit with every line of the list at szList that names the file (the
// line end included when the line has one); visit returns false to stop.
// The number of lines visited, or -1 when the list cannot be read or visit
// stopped.
int ForEachChecksumLine(const char *szList, std::string_view name, bool tree,
                        const std::function<bool(std::string_view line)> &visit);

// Appends to out the lines of the list at szList that name the file or
// files below it (tree) and whose names stay inside the directory, each
// with a line end. 0, 1 when no such line was found, 2 when the list could
// not be read or out not written.
int AppendInsideChecksumLines(const char *szList, const char *szName, FILE *out);

// The crc and size fields at the start of a line the checksum tool printed
// (blank-separated); false when it has fewer than two.
bool ToolLineFields(std::string_view line, std::string *pCrc, std::string *pSize);

// Sums the file behind an open descriptor with one run of the checksum tool
// (it reads the file through "/proc/self/fd"): its crc and size fields, or
// false when the tool failed.
bool SumDescriptor(int fd, std::string *pCrc, std::string *pSize);

} // namespace updt
