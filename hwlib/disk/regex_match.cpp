#include "hwlib/disk.h"
#include "regex_cost.h"

#include <cstring>
#include <regex.h>

int CORVRegexMatch(const char *szText, const char *szPattern, int compileFlags, int matchFlags, int wholeText)
{
    if (szPattern == nullptr) {
        return 0;
    }
    // A pattern whose compiled form would take the appliance's memory, or
    // whose matching could take its stack, matches nothing, as one that
    // does not compile.
    regex_t regex;
    if (!corv::RegexWithinBounds(szPattern, compileFlags) || regcomp(&regex, szPattern, compileFlags) != 0) {
        return 0;
    }
    int matched = 0;
    regmatch_t match[1] = {};
    if (szText != nullptr && regexec(&regex, szText, 1, match, matchFlags) == 0) {
        matched = !wholeText || (match[0].rm_so == 0 && static_cast<size_t>(match[0].rm_eo) == std::strlen(szText));
    }
    regfree(&regex);
    return matched ? 1 : 0;
}
