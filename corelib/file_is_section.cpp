/*
 * A line is a section header whenever SectionNameLength finds a name, even an empty one of length
 * 0.
 */
#include "corelib/keyvalue.h"
#include "section_internal.h"

int WLIBCFileIsSection(const char *szLine, int cbLine)
{
    return corv::SectionNameLength(szLine, cbLine) >= 0 ? 1 : 0;
}
