// CORVRegexMatch: a pattern from a file, rewritten into RE2's syntax
// (regex_rewrite.cpp), matched by RE2; a text that lacks what every match
// holds is answered without compiling the pattern.
#include "exception_barrier.h"
#include "hwlib/disk.h"
#include "regex_re2.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <regex.h>

namespace corv {

namespace {

// RE2's budget for one pattern, its compiled forms and its matcher's cache.
constexpr int64_t kRe2MaxMem = 8 << 20;

// A text this short (a model, a vendor) is searched at each place: at most
// 64 times its length, less than the table of the one-pass search costs.
constexpr size_t kShortText = 256;

// Whether the text holds the run: shift-and, one pass over the text, bit k
// of the state telling that the run's first k + 1 characters end here.
bool TextHoldsRun(const RegexRun &run, std::string_view text)
{
    if (run.empty()) {
        return true;
    }
    if (run.size() > text.size()) {
        return false;
    }
    if (text.size() <= kShortText) {
        for (size_t at = 0; at + run.size() <= text.size(); ++at) {
            size_t k = 0;
            while (k < run.size() && run[k][static_cast<unsigned char>(text[at + k])]) {
                ++k;
            }
            if (k == run.size()) {
                return true;
            }
        }
        return false;
    }
    std::array<uint64_t, 256> positions{};
    for (size_t k = 0; k < run.size(); ++k) {
        for (size_t c = run[k]._Find_first(); c < run[k].size(); c = run[k]._Find_next(c)) {
            positions[c] |= uint64_t{1} << k;
        }
    }
    const uint64_t whole = uint64_t{1} << (run.size() - 1);
    uint64_t state = 0;
    for (const char c : text) {
        state = ((state << 1) | 1) & positions[static_cast<unsigned char>(c)];
        if ((state & whole) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool RegexTextHolds(const RegexNeed &need, std::string_view text)
{
    const auto holds = [text](const RegexNeed &alternative) { return RegexTextHolds(alternative, text); };
    return std::all_of(need.runs.begin(), need.runs.end(),
                       [text](const RegexRun &run) { return TextHoldsRun(run, text); }) &&
           std::all_of(need.anyOf.begin(), need.anyOf.end(), [&holds](const std::vector<RegexNeed> &alternatives) {
               return std::any_of(alternatives.begin(), alternatives.end(), holds);
           });
}

RegexRe2::RegexRe2(const char *szPattern, int compileFlags, int matchFlags, RegexAnchors anchors)
{
    reading_ = TranslateRegexForRe2(szPattern, compileFlags, matchFlags, &translated_, &context_, anchors);
}

RegexRe2::~RegexRe2() = default;

const RE2 *RegexRe2::Compiled() const
{
    if (!compiled_ && reading_ == RegexReading::Translated) {
        compiled_ = true;
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_longest_match(true);
        options.set_never_capture(true);
        options.set_max_mem(kRe2MaxMem);
        options.set_log_errors(false);
        re_ = std::make_unique<RE2>(translated_, options);
        if (!re_->ok()) {
            tooLarge_ = re_->error_code() == RE2::ErrorPatternTooLarge || re_->error_code() == RE2::ErrorRepeatSize;
            re_.reset();
        }
    }
    return re_.get();
}

bool RegexRe2::Usable() const
{
    return Compiled() != nullptr;
}

bool RegexRe2::RefusedForSize() const
{
    return reading_ == RegexReading::TooLarge || (!Usable() && tooLarge_);
}

int RegexRe2::ProgramSize() const
{
    return Usable() ? re_->ProgramSize() : 0;
}

bool RegexRe2::Match(const char *szText, bool wholeText) const
{
    if (reading_ != RegexReading::Translated || szText == nullptr) {
        return false;
    }
    const size_t length = std::strlen(szText);
    if (!RegexTextHolds(context_.need, std::string_view(szText, length)) || Compiled() == nullptr) {
        return false;
    }
    // The characters around the text that stand for what lies beyond it: a
    // line that goes on, neither a newline nor part of a word.
    std::string framed;
    re2::StringPiece whole(szText, length);
    size_t begin = 0;
    if (context_.before || context_.after) {
        framed.reserve(length + 2);
        if (context_.before) {
            framed += '\x01';
            begin = 1;
        }
        framed.append(szText, length);
        if (context_.after) {
            framed += '\x01';
        }
        whole = framed;
    }
    re2::StringPiece match;
    if (!re_->Match(whole, begin, begin + length, RE2::UNANCHORED, &match, wholeText ? 1 : 0)) {
        return false;
    }
    return !wholeText || (match.data() == whole.data() + begin && match.size() == length);
}

} // namespace corv

int CORVRegexMatch(const char *szText, const char *szPattern, int compileFlags, int matchFlags, int wholeText)
try {
    if (szPattern == nullptr) {
        return 0;
    }
    const corv::RegexRe2 regex(szPattern, compileFlags, matchFlags);
    return regex.Match(szText, wholeText != 0) ? 1 : 0;
} CORV_FAIL_ON_EXCEPTION(0)
