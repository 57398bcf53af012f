// A pattern from a file, in the C library's syntax and flags, rewritten
// into RE2's syntax with the C library's meaning (regex_rewrite.cpp states
// the rules), and what every match of it holds, for the texts that can be
// ruled out without compiling it.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// What the rewriting found.
enum class RegexReading {
    Translated,  // the RE2 pattern has the C library's meaning
    Invalid,     // the C library refuses the pattern as well
    TooLarge,    // past the rewriting's bounds: longer than 64 KiB, or
                 // groups or repetitions nested deeper than 256
    Unsupported, // the C library compiles it, but RE2 cannot say it: a
                 // back-reference, a word edge whose side no neighbour
                 // shows, "\`" or "\'" where the line's context hides the
                 // text's end
};

// Characters every match holds in a row, each one of a set of bytes; at
// most 64, so that the search is one pass over the text.
using RegexRun = std::vector<std::bitset<256>>;

// What a text must hold for a match: every run, and of each list of
// alternatives one. Nothing at all: any text may match.
struct RegexNeed {
    std::vector<RegexRun> runs;
    std::vector<std::vector<RegexNeed>> anyOf;
};

// The RE2 matching of a translated pattern needs a character before the
// text (REG_NOTBOL with REG_NEWLINE), after it (REG_NOTEOL with
// REG_NEWLINE), or neither; and what a text must hold to match.
struct RegexContext {
    bool before = false;
    bool after = false;
    RegexNeed need;
};

// Where the reading of anchors departs from POSIX as glibc's does: "^" and
// "$" also at a newline without REG_NEWLINE, and the anchors and word edges
// of a repeated group only on its first round. Only for telling those
// departures apart from faults.
enum class RegexAnchors { Posix, GlibcDepartures };

// The pattern (glibc's extended syntax when compileFlags holds REG_EXTENDED,
// else its basic syntax; REG_ICASE, REG_NEWLINE; REG_NOTBOL and REG_NOTEOL
// among matchFlags) rewritten as an RE2 pattern in RE2's own (Perl) syntax
// for Latin-1 text, case-sensitive, that matches what the C library matches
// in the C locale.
RegexReading TranslateRegexForRe2(std::string_view pattern, int compileFlags, int matchFlags, std::string *pTranslated,
                                  RegexContext *pContext, RegexAnchors anchors = RegexAnchors::Posix);

} // namespace corv
