// Regular expressions from files (disk-action rules, the compatibility
// database a patch brings) are matched by RE2, whose compiler and matcher
// take memory and time linear in the pattern and the text, within a memory
// budget per pattern, instead of the C library's, which a short pattern can
// drive to gigabytes or minutes. The pattern keeps the C library's meaning:
// it is first rewritten into RE2's syntax (regex_rewrite.h).
#pragma once

#include "regex_rewrite.h"

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace corv {

// Whether the text holds what the need asks for: time linear in the text
// (each run searched once, in one pass).
bool RegexTextHolds(const RegexNeed &need, std::string_view text);

// A pattern compiled by RE2 after its rewriting, matched against texts as
// CORVRegexMatch does.
class RegexRe2 {
public:
    RegexRe2(const char *szPattern, int compileFlags, int matchFlags, RegexAnchors anchors = RegexAnchors::Posix);
    ~RegexRe2();
    RegexRe2(const RegexRe2 &) = delete;
    RegexRe2 &operator=(const RegexRe2 &) = delete;

    RegexReading Reading() const { return reading_; }
    // False when the pattern is not matched at all: the C library refuses
    // it, the rewriting refuses it, or RE2 refuses the translation.
    bool Usable() const;
    // Whether it is not matched for its size: past the rewriting's bounds,
    // or RE2 refuses a repetition over its limit of 1000 or a compiled
    // form over the memory budget.
    bool RefusedForSize() const;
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
    // Compiled at the first match the need does not rule out.
    mutable bool compiled_ = false;
    mutable bool tooLarge_ = false;
    mutable std::unique_ptr<re2::RE2> re_;
    const re2::RE2 *Compiled() const;
};

} // namespace corv
