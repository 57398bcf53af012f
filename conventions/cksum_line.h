// One data line of a "checksum.corv", read and checked by the directory
// checker's own rules, for callers that pick the lines of some files out of
// a list rather than check a whole directory; and the checks of many files
// with one run of the checksum tool.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corv::cksum {

// The name field of a data line (its third field; a cut field shifts the
// following ones, as in the checker). False for the trailer and for a line
// with fewer fields.
bool DataLineName(const char *szLine, std::string *pName);

// Checks the file a data line describes, relative to szDir, as the checker
// checks each line (path inside the directory, checksum tool output, size
// and sample): 0, or the checker's error code.
int CheckDataLineIn(const char *szDir, const char *szLine);

// One run of the checksum tool ("-o 3") over many files, its line for each
// read back.
class ToolRun {
public:
    // Starts the tool once with every path (in order, each once) and reads
    // what it printed. False when it could not be started; then it printed
    // nothing for any path.
    bool Sum(const std::vector<std::string> &paths);
    // The tool's line for the path ("<crc> <size> <path>", no line end); an
    // empty text when the run ended well but printed none for it; null when
    // the tool failed for it (it printed no line and ended with an error, or
    // it failed without saying for which file), or the path was not summed.
    const std::string *LineOf(const std::string &path) const;

private:
    std::map<std::string, std::string> lines_;
};

// The path the checker checks for a data line of szDir ("%s/%s" of the
// directory and the line's name) when the line leads to a file the tool
// would be run on: inside the directory, within the checker's path size.
// Logs nothing.
bool DataLinePath(const char *szDir, const char *szLine, std::string *pPath);

// CheckDataLineIn with the tool's output for the line's file taken from run.
int CheckDataLineWith(const char *szDir, const char *szLine, const ToolRun &run);

// CksumCheckDirEx with the tool started once for the files of every line.
int CheckDirWithOneRun(const char *szDir, int bStrict);

} // namespace corv::cksum
