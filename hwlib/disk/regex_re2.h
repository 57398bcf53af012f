// Regular expressions from files (disk-action rules, the compatibility
// database a patch brings) are matched by RE2, whose compiler and matcher
// take memory and time linear in the pattern and the text, within a memory
// budget per pattern, instead of the C library's, which a short pattern can
// drive to gigabytes or minutes. The pattern keeps the C library's meaning:
// it is first rewritten into RE2's syntax (TranslateRegexForRe2).
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace corv {

// What the rewriting found.
enum class RegexReading {
    Translated, // the RE2 pattern has the C library's meaning
    Invalid,    // the C library refuses the pattern as well
    Refused,    // the C library compiles it, but it is not matched here: a
                // back-reference, or a word edge whose side no neighbour shows
};

// The RE2 matching of a translated pattern needs a character before the
// text (REG_NOTBOL with REG_NEWLINE), after it (REG_NOTEOL with
// REG_NEWLINE), or neither.
struct RegexContext {
    bool before = false;
    bool after = false;
    // Runs of characters every match holds in a row, each character one of
    // a set of bytes: a text without one of them cannot match, which is
    // seen without compiling the pattern.
    std::vector<std::vector<std::bitset<256>>> runs;
};

// Whether the text holds each of the runs.
bool RegexTextHoldsRuns(const RegexContext &context, std::string_view text);

// The pattern (glibc's extended syntax when compileFlags holds REG_EXTENDED,
// else its basic syntax; REG_ICASE, REG_NEWLINE; REG_NOTBOL and REG_NOTEOL
// among matchFlags) rewritten as an RE2 pattern in RE2's own (Perl) syntax
// for Latin-1 text, case-sensitive, that matches what the C library matches
// in the C locale.
RegexReading TranslateRegexForRe2(std::string_view pattern, int compileFlags, int matchFlags, std::string *pTranslated,
                                  RegexContext *pContext);

// A pattern compiled by RE2 after its rewriting, matched against texts as
// CORVRegexMatch does.
class RegexRe2 {
public:
    RegexRe2(const char *szPattern, int compileFlags, int matchFlags);
    ~RegexRe2();
    RegexRe2(const RegexRe2 &) = delete;
    RegexRe2 &operator=(const RegexRe2 &) = delete;

    RegexReading Reading() const { return reading_; }
    // False when the pattern is not matched at all: the C library refuses
    // it, the rewriting refuses it, or RE2 refuses the translation (a
    // repetition over its limit, over the memory budget).
    bool Usable() const;
    const std::string &Translated() const { return translated_; }
    // The size of RE2's compiled program (0 when unusable): repetitions
    // counted out, as the C library counts them out too.
    int ProgramSize() const;
    // Whether the text matches; with wholeText the match must span it.
    // False for an unusable pattern or a null text.
    bool Match(const char *szText, bool wholeText) const;

private:
    RegexReading reading_ = RegexReading::Invalid;
    std::string translated_;
    RegexContext context_;
    // Compiled at the first match a run does not rule out.
    mutable bool compiled_ = false;
    mutable std::unique_ptr<re2::RE2> re_;
    const re2::RE2 *Compiled() const;
};

} // namespace corv
