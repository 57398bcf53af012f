#include "corelib/keyvalue.h"
#include "shared/section_internal.h"

int WLIBCFileIsSection(const char *szLine, int cbLine)
{
    return corv::SectionNameLength(szLine, cbLine) >= 0 ? 1 : 0;
}
