/*
 * Reads the first unsigned number from a pid file. It returns -1 for a null name or a file that
 * cannot be opened, and 0 when no number parses.
 */
#include "corelib/proc.h"

#include <cstdio>
#include <memory>

int WLIBCProcPidFileRead(const char *szPidFile)
{
    if (szPidFile == nullptr) {
        return -1;
    }
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(szPidFile, "r"), &fclose);
    if (!file) {
        return -1;
    }
    unsigned pid = 0;
    if (fscanf(file.get(), "%u\n", &pid) != 1) {
        return 0;
    }
    return static_cast<int>(pid);
}
