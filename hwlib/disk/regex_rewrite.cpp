// The rewriting of a pattern from a file, in glibc's syntax and flags, into
// RE2's own (Perl) syntax for Latin-1 text, with glibc's meaning in the C
// locale: a recursive descent that reads the pattern as glibc's regcomp
// does (its tokens, its contexts, its errors) and writes what each part
// means. The rules:
//  - every character and bracket expression is written as the set of bytes
//    it matches, so that classes, equivalence classes, collating symbols,
//    ranges in byte order, a ']' first, a backslash inside a bracket, a
//    newline (REG_NEWLINE keeps it out of a non-matching list) and
//    REG_ICASE are glibc's (with REG_ICASE glibc upper-cases the pattern but
//    not an escaped character, and compares the text upper-cased: "\a"
//    matches nothing, and no byte past ASCII has a case);
//  - a set of no bytes is written "[^\x00-\xff]", which RE2 takes in
//    Latin-1 and never matches, so that only its own branch or optional
//    part fails, as in glibc;
//  - a byte past 0x7f standing alone is written "\xHH{1}": RE2 (Debian's
//    20220601) loses matches when it factors such a literal out of
//    alternatives ("\xe9a|\xe9b" never matches "\xe9a");
//  - the basic syntax's "\(" "\)" "\{" "\}" "\|" "\+" "\?" are its
//    operators and "+", "?", "|", "{", "}" plain characters; a '*' that
//    starts an expression is a character there (an error in the extended
//    syntax);
//  - "{,m}" is "{0,m}"; a repetition of a repetition ("a**", "a+{2}"),
//    which RE2 refuses, is nested in a group;
//  - '^' and '$' are anchors wherever the extended syntax puts them, and
//    in the basic syntax only at the pattern's ends, after "\(" or "\|" and
//    before "\)" or "\|" (seen from the next two bytes); they match at the
//    text's ends, with REG_NEWLINE also at a newline, not at the text's start
//    under REG_NOTBOL nor at its end under REG_NOTEOL; "\`" and "\'" only at
//    the text's ends (RE2's own syntax, not its POSIX one, has both kinds of
//    ends: "\A" "\z" and "(?m:^)" "(?m:$)"). Where REG_NEWLINE and
//    REG_NOTBOL (REG_NOTEOL) meet, the text is matched with a character
//    before (after) it that stands for the line going on, so there "\`"
//    ("\'") is not matched. Where glibc departs from POSIX (below), the
//    POSIX meaning is kept;
//  - "\<" and "\>" are written as "\b" where a neighbour shows which side
//    of the edge the word is on (a character of the word after "\<", before
//    "\>"; or one outside it on the other side), or is one character,
//    unrepeated, that can be narrowed to the bytes of its side ("\<." is
//    "\b\w" in bytes); else the pattern is not matched;
//  - a back-reference, which RE2 does not have, is not matched;
//  - the rewriting stops at 64 KiB (every part counted, anchors, word edges
//    and '|' too) and at groups or repetitions nested 256 deep: RE2's parser
//    takes many times a longer text's size to refuse it, and the descent
//    one stack frame per group.
// Besides, what every match holds is noted: per branch, the runs of
// characters outside repetitions that stand in a row, and of each group
// taken at least once one of its branches' needs (at most 16 runs in all;
// a run at most 64 long).
// glibc's two departures from POSIX, read only on request
// (RegexAnchors::GlibcDepartures): without REG_NEWLINE "$" also matches
// before a newline the next part takes and "^" after one the part before
// took ("$." matches "\n"); the anchors and word edges inside a repeated
// group hold on its first round only ("(^.)+" spans "aa").
#include "regex_rewrite.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <regex.h>
#include <string>
#include <vector>

namespace corv {

namespace {

using ByteSet = std::bitset<256>;

// The translation's size: keys are written in tens of characters; a key
// far longer would cost RE2's parser more than its budget counts before
// being refused by it.
constexpr size_t kMaxTranslated = 64 << 10;
// The translation recurses once per group; repetitions of repetitions nest.
constexpr int kMaxNesting = 256;
// What a match needs: runs searched in one pass (bits of a 64-bit word),
// and few enough of them for a long text (each may take a pass).
constexpr size_t kMaxRunLength = 64;
constexpr int kMaxRuns = 16;
// glibc's largest repetition count (RE_DUP_MAX).
constexpr int kDupMax = 0x7fff;

// The C locale's classes, as the C library reads them: ASCII only.
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlpha(int c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsWord(int c) { return IsAlnum(c) || c == '_'; }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsGraph(int c) { return c > ' ' && c < 0x7f; }
int Upper(int c) { return IsLower(c) ? c - 'a' + 'A' : c; }

ByteSet SetOf(bool (*member)(int))
{
    ByteSet set;
    for (int c = 0; c < 256; ++c) {
        set[c] = member(c);
    }
    return set;
}

// A bracket's class by name; false for a name the C library does not know.
bool ClassSet(const std::string &name, ByteSet *pSet)
{
    static const struct {
        const char *name;
        bool (*member)(int);
    } kClasses[] = {
        {"alpha", IsAlpha},
        {"upper", IsUpper},
        {"lower", IsLower},
        {"digit", IsDigit},
        {"xdigit", [](int c) { return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F'); }},
        {"space", IsSpace},
        {"print", [](int c) { return c >= ' ' && c < 0x7f; }},
        {"punct", [](int c) { return IsGraph(c) && !IsAlnum(c); }},
        {"graph", IsGraph},
        {"cntrl", [](int c) { return c < ' ' || c == 0x7f; }},
        {"blank", [](int c) { return c == ' ' || c == '\t'; }},
        {"alnum", IsAlnum},
    };
    static const auto kSets = [] {
        std::vector<ByteSet> sets;
        for (const auto &c : kClasses) {
            sets.push_back(SetOf(c.member));
        }
        return sets;
    }();
    for (size_t i = 0; i < std::size(kClasses); ++i) {
        if (name == kClasses[i].name) {
            *pSet = kSets[i];
            return true;
        }
    }
    return false;
}

// One byte in RE2's syntax, as a bracket's member.
void AppendByte(std::string *pOut, int c)
{
    if (IsAlnum(c)) {
        *pOut += static_cast<char>(c);
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    *pOut += "\\x";
    *pOut += kHex[c >> 4];
    *pOut += kHex[c & 0xf];
}

// One byte as an RE2 atom: past 0x7f not a literal RE2 could factor out
// of alternatives.
void AppendAtom(std::string *pOut, int c)
{
    AppendByte(pOut, c);
    if (c > 0x7f) {
        *pOut += "{1}";
    }
}

// A set of bytes as one RE2 atom.
std::string SetText(const ByteSet &set)
{
    const size_t count = set.count();
    if (count == 0) {
        return "[^\\x00-\\xff]";
    }
    std::string text;
    if (count == 1) {
        for (int c = 0; c < 256; ++c) {
            if (set[c]) {
                AppendAtom(&text, c);
            }
        }
        return text;
    }
    text = "[";
    for (int c = 0; c < 256;) {
        if (!set[c]) {
            ++c;
            continue;
        }
        int last = c;
        while (last + 1 < 256 && set[last + 1]) {
            ++last;
        }
        AppendByte(&text, c);
        if (last > c) {
            text += '-';
            AppendByte(&text, last);
        }
        c = last + 1;
    }
    return text + "]";
}

class Translator {
public:
    // departures: glibc's reading of anchors (see the top); dropAnchors:
    // every anchor and word edge matches anywhere (a repeated group's later
    // rounds under glibc's reading).
    Translator(std::string_view pattern, int compileFlags, int matchFlags, bool departures, bool dropAnchors)
        : p_(pattern), compileFlags_(compileFlags), matchFlags_(matchFlags), ere_((compileFlags & REG_EXTENDED) != 0),
          icase_((compileFlags & REG_ICASE) != 0), newline_((compileFlags & REG_NEWLINE) != 0),
          notbol_((matchFlags & REG_NOTBOL) != 0), noteol_((matchFlags & REG_NOTEOL) != 0), departures_(departures),
          dropAnchors_(dropAnchors), lineAnchors_(newline_ || departures)
    {
    }

    RegexReading Run(std::string *pOut, RegexContext *pContext)
    {
        pContext->before = lineAnchors_ && notbol_;
        pContext->after = lineAnchors_ && noteol_;
        Fetch(true);
        std::string text;
        std::vector<RegexNeed> branches;
        RegExp(0, &text, &branches);
        if (result_ == RegexReading::Translated) {
            *pOut = std::move(text);
            pContext->need = {};
            Fold(std::move(branches), &pContext->need);
        }
        return result_;
    }

private:
    enum class Tok {
        End,
        Char,
        Alt,
        Star,
        Plus,
        Question,
        OpenDup,
        CloseDup,
        Open,
        Close,
        Bracket,
        Period,
        Anchor,
        Word,
        NotWord,
        Space,
        NotSpace,
        BackRef,
        TrailingBackslash,
    };
    enum class Anchor { LineFirst, LineLast, BufFirst, BufLast, WordDelim, NotWordDelim, WordFirst, WordLast };
    struct Token {
        Tok type = Tok::End;
        int c = 0; // the character (after a backslash, the one it escapes)
        Anchor anchor = Anchor::LineFirst;
        size_t len = 0;
    };
    // One part of a branch in RE2's syntax. A single character (a literal,
    // '.', a bracket, "\w") keeps the bytes it matches and the fewest times
    // its repetitions take it, for the word edges beside it.
    struct Item {
        std::string text;
        bool single = false;
        ByteSet set;
        uint64_t fewest = 1;
        bool textStart = false; // matches at the text's start only
        bool textEnd = false;
        int wordEdge = 0;       // '<' or '>' until its neighbours are seen
        bool once = false;      // one character, unrepeated
        bool zeroWidth = false; // an anchor: takes no character
        // A group: what its branches need, when every match takes it at
        // least once; where its branches stand in the pattern.
        bool group = false;
        bool taken = false;
        std::vector<RegexNeed> branches;
        size_t innerBegin = 0;
        size_t innerEnd = 0;
        int repetitions = 0;
    };

    // The pattern's byte as glibc's compiler reads it: upper-cased under
    // REG_ICASE (but after a backslash).
    int At(size_t i) const
    {
        const int c = static_cast<unsigned char>(p_[i]);
        return icase_ ? Upper(c) : c;
    }
    int Raw(size_t i) const { return static_cast<unsigned char>(p_[i]); }

    Token Peek(size_t at, bool caretHere) const
    {
        Token t;
        if (at >= p_.size()) {
            return t;
        }
        const int c = At(at);
        t.type = Tok::Char;
        t.c = c;
        t.len = 1;
        if (c == '\\') {
            if (at + 1 >= p_.size()) {
                t.type = Tok::TrailingBackslash;
                return t;
            }
            const int c2 = Raw(at + 1);
            t.c = c2;
            t.len = 2;
            switch (c2) {
            case '|':
                t.type = ere_ ? Tok::Char : Tok::Alt;
                break;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                t.type = Tok::BackRef;
                break;
            case '<': t.type = Tok::Anchor; t.anchor = Anchor::WordFirst; break;
            case '>': t.type = Tok::Anchor; t.anchor = Anchor::WordLast; break;
            case 'b': t.type = Tok::Anchor; t.anchor = Anchor::WordDelim; break;
            case 'B': t.type = Tok::Anchor; t.anchor = Anchor::NotWordDelim; break;
            case '`': t.type = Tok::Anchor; t.anchor = Anchor::BufFirst; break;
            case '\'': t.type = Tok::Anchor; t.anchor = Anchor::BufLast; break;
            case 'w': t.type = Tok::Word; break;
            case 'W': t.type = Tok::NotWord; break;
            case 's': t.type = Tok::Space; break;
            case 'S': t.type = Tok::NotSpace; break;
            case '(': if (!ere_) t.type = Tok::Open; break;
            case ')': if (!ere_) t.type = Tok::Close; break;
            case '+': if (!ere_) t.type = Tok::Plus; break;
            case '?': if (!ere_) t.type = Tok::Question; break;
            case '{': if (!ere_) t.type = Tok::OpenDup; break;
            case '}': if (!ere_) t.type = Tok::CloseDup; break;
            default: break;
            }
            return t;
        }
        switch (c) {
        case '|': if (ere_) t.type = Tok::Alt; break;
        case '*': t.type = Tok::Star; break;
        case '+': if (ere_) t.type = Tok::Plus; break;
        case '?': if (ere_) t.type = Tok::Question; break;
        case '{': if (ere_) t.type = Tok::OpenDup; break;
        case '}': if (ere_) t.type = Tok::CloseDup; break;
        case '(': if (ere_) t.type = Tok::Open; break;
        case ')': if (ere_) t.type = Tok::Close; break;
        case '[': t.type = Tok::Bracket; break;
        case '.': t.type = Tok::Period; break;
        case '^':
            if (ere_ || caretHere || at == 0) {
                t.type = Tok::Anchor;
                t.anchor = Anchor::LineFirst;
            }
            break;
        case '$':
            // In the basic syntax an anchor only before "\|", "\)" or the
            // pattern's end.
            if (ere_ || at + 1 == p_.size() ||
                (p_[at + 1] == '\\' && at + 2 < p_.size() && (p_[at + 2] == '|' || p_[at + 2] == ')'))) {
                t.type = Tok::Anchor;
            }
            t.anchor = Anchor::LineLast;
            break;
        default: break;
        }
        return t;
    }

    void Fetch(bool caretHere = false)
    {
        tok_ = Peek(pos_, caretHere);
        pos_ += tok_.len;
    }

    bool Fail(RegexReading why)
    {
        if (result_ == RegexReading::Translated) {
            result_ = why;
        }
        return false;
    }
    bool Ok() const { return result_ == RegexReading::Translated; }

    // Branches separated by '|', each with what its matches need; an empty
    // branch (before, between or after the '|') needs nothing.
    void RegExp(int nest, std::string *pOut, std::vector<RegexNeed> *pBranches)
    {
        pBranches->emplace_back();
        Branch(nest, pOut, &pBranches->back());
        while (Ok() && tok_.type == Tok::Alt) {
            Fetch(true);
            *pOut += '|';
            if (!Count(1)) {
                return;
            }
            pBranches->emplace_back();
            if (tok_.type != Tok::Alt && tok_.type != Tok::End && (nest == 0 || tok_.type != Tok::Close)) {
                Branch(nest, pOut, &pBranches->back());
            }
        }
    }

    void Branch(int nest, std::string *pOut, RegexNeed *pNeed)
    {
        std::vector<Item> items;
        Expression(nest, &items);
        while (Ok() && tok_.type != Tok::Alt && tok_.type != Tok::End && (nest == 0 || tok_.type != Tok::Close)) {
            Expression(nest, &items);
        }
        if (!Ok()) {
            return;
        }
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].wordEdge != 0 && !WordEdgeShown(&items, i)) {
                Fail(RegexReading::Unsupported);
                return;
            }
        }
        for (const auto &item : items) {
            *pOut += item.text;
        }
        // An anchor takes no character: the characters around it stand in
        // a row.
        RegexRun run;
        for (auto &item : items) {
            if (item.once) {
                run.push_back(item.set);
                if (run.size() == kMaxRunLength) {
                    KeepRun(&run, pNeed);
                }
            } else if (!item.zeroWidth) {
                KeepRun(&run, pNeed);
                if (item.taken) {
                    Fold(std::move(item.branches), pNeed);
                }
            }
        }
        KeepRun(&run, pNeed);
    }

    void KeepRun(RegexRun *pRun, RegexNeed *pNeed)
    {
        // Past the limit a need asks for less, never for what a match lacks.
        if (!pRun->empty() && runs_ < kMaxRuns) {
            ++runs_;
            pNeed->runs.push_back(std::move(*pRun));
        }
        pRun->clear();
    }

    // What one of the branches needs, added to *pNeed.
    static void Fold(std::vector<RegexNeed> branches, RegexNeed *pNeed)
    {
        const auto nothing = [](const RegexNeed &need) { return need.runs.empty() && need.anyOf.empty(); };
        if (branches.empty() || std::any_of(branches.begin(), branches.end(), nothing)) {
            return;
        }
        if (branches.size() > 1) {
            pNeed->anyOf.push_back(std::move(branches));
            return;
        }
        for (auto &run : branches[0].runs) {
            pNeed->runs.push_back(std::move(run));
        }
        for (auto &alternatives : branches[0].anyOf) {
            pNeed->anyOf.push_back(std::move(alternatives));
        }
    }

    // The rewriting's size so far, with bytes about to be written.
    bool Count(size_t bytes)
    {
        emitted_ += bytes;
        return emitted_ <= kMaxTranslated || Fail(RegexReading::TooLarge);
    }

    // Whether "\<" or "\>" at items[i] is "\b" there: the neighbour on one
    // side shows the word's side; or it is one character, unrepeated, which
    // then takes only the bytes of its side (none: the branch never
    // matches).
    static bool WordEdgeShown(std::vector<Item> *pItems, size_t i)
    {
        static const ByteSet kWord = SetOf(IsWord);
        const auto all = [](const Item &item, bool word) {
            return item.single && item.fewest > 0 && (word ? (item.set & ~kWord).none() : (item.set & kWord).none());
        };
        Item *before = i > 0 ? &(*pItems)[i - 1] : nullptr;
        Item *after = i + 1 < pItems->size() ? &(*pItems)[i + 1] : nullptr;
        const bool wordFirst = (*pItems)[i].wordEdge == '<';
        Item *wordSide = wordFirst ? after : before;
        Item *otherSide = wordFirst ? before : after;
        if ((wordSide != nullptr && all(*wordSide, true)) ||
            (otherSide != nullptr &&
             (all(*otherSide, false) || (wordFirst ? otherSide->textStart : otherSide->textEnd)))) {
            return true;
        }
        const auto narrow = [](Item *pItem, const ByteSet &side) {
            pItem->set &= side;
            pItem->text = SetText(pItem->set);
        };
        if (wordSide != nullptr && wordSide->once) {
            narrow(wordSide, kWord);
            return true;
        }
        if (otherSide != nullptr && otherSide->once) {
            narrow(otherSide, ~kWord);
            return true;
        }
        return false;
    }

    // A character the text matches when, under REG_ICASE upper-cased, it is
    // among the pattern's.
    ByteSet TextSet(const ByteSet &patternSet) const
    {
        if (!icase_) {
            return patternSet;
        }
        ByteSet set;
        for (int c = 0; c < 256; ++c) {
            set[c] = patternSet[Upper(c)];
        }
        return set;
    }

    Item Single(const ByteSet &set) const
    {
        Item item;
        item.single = true;
        item.once = true;
        item.set = set;
        item.set[0] = false; // a C string holds none
        item.text = SetText(item.set);
        return item;
    }

    // One character: itself, or under REG_ICASE the bytes that upper-case
    // to it (none for a lower-case letter, which only a backslash keeps).
    Item Literal(int c) const
    {
        Item item;
        item.single = true;
        item.once = true;
        if (!icase_ || !IsAlpha(c)) {
            item.set[c] = true;
            AppendAtom(&item.text, c);
        } else if (IsUpper(c)) {
            item.set[c] = item.set[c - 'A' + 'a'] = true;
            item.text = {'[', static_cast<char>(c), static_cast<char>(c - 'A' + 'a'), ']'};
        } else {
            item.text = SetText(item.set);
        }
        return item;
    }

    void Expression(int nest, std::vector<Item> *pItems)
    {
        Item item;
        switch (tok_.type) {
        case Tok::Char:
        case Tok::CloseDup:
            item = Literal(tok_.c);
            break;
        case Tok::Star:
        case Tok::Plus:
        case Tok::Question:
            // A repetition of nothing: an error in the extended syntax, an
            // ordinary character in the basic one.
            if (ere_) {
                Fail(RegexReading::Invalid);
                return;
            }
            item = Literal(tok_.c);
            break;
        case Tok::OpenDup:
            Fail(RegexReading::Invalid);
            return;
        case Tok::Close:
            if (!ere_) {
                Fail(RegexReading::Invalid);
                return;
            }
            item = Literal(tok_.c);
            break;
        case Tok::Open:
            if (!Group(nest + 1, &item)) {
                return;
            }
            break;
        case Tok::Bracket:
            if (!Bracket(&item)) {
                return;
            }
            break;
        case Tok::BackRef:
            Fail((completedGroups_ & (1u << (tok_.c - '1'))) != 0 ? RegexReading::Unsupported : RegexReading::Invalid);
            return;
        case Tok::Anchor:
            pItems->push_back(AnchorItem(tok_.anchor));
            if (!Count(pItems->back().text.size())) {
                return;
            }
            // No repetition applies to an anchor: what follows starts an
            // expression.
            Fetch();
            return;
        case Tok::Period: {
            ByteSet set;
            set.set();
            set[0] = false;
            if (newline_) {
                set['\n'] = false;
            }
            item = Single(set);
            break;
        }
        case Tok::Word:
        case Tok::NotWord:
        case Tok::Space:
        case Tok::NotSpace: {
            ByteSet set = tok_.type == Tok::Word || tok_.type == Tok::NotWord ? SetOf(IsWord) : SetOf(IsSpace);
            if (tok_.type == Tok::NotWord || tok_.type == Tok::NotSpace) {
                set.flip();
            }
            item = Single(set);
            break;
        }
        case Tok::Alt:
        case Tok::End:
            return;
        case Tok::TrailingBackslash:
            Fail(RegexReading::Invalid);
            return;
        }
        Fetch();
        bool dropped = false;
        while (Ok() &&
               (tok_.type == Tok::Star || tok_.type == Tok::Plus || tok_.type == Tok::Question ||
                tok_.type == Tok::OpenDup)) {
            if (!Repetition(&item, &dropped)) {
                return;
            }
            if (!ere_ && (tok_.type == Tok::Star || tok_.type == Tok::OpenDup)) {
                Fail(RegexReading::Invalid);
                return;
            }
            // Each repetition nests the text once more.
            if (++item.repetitions > kMaxNesting || emitted_ + item.text.size() > kMaxTranslated) {
                Fail(RegexReading::TooLarge);
                return;
            }
        }
        // A group's text is counted again at each level around it: the
        // bound errs towards refusing.
        if (Ok() && !dropped && Count(item.text.size())) {
            pItems->push_back(std::move(item));
        }
    }

    Item AnchorItem(Anchor anchor)
    {
        Item item;
        item.zeroWidth = true;
        if (dropAnchors_) {
            return item;
        }
        switch (anchor) {
        case Anchor::LineFirst:
            if (lineAnchors_) {
                item.text = "(?m:^)";
            } else if (notbol_) {
                item.text = SetText({});
            } else {
                item.text = "\\A";
                item.textStart = true;
            }
            break;
        case Anchor::LineLast:
            if (lineAnchors_) {
                item.text = "(?m:$)";
            } else if (noteol_) {
                item.text = SetText({});
            } else {
                item.text = "\\z";
                item.textEnd = true;
            }
            break;
        case Anchor::BufFirst:
            if (lineAnchors_ && notbol_) {
                Fail(RegexReading::Unsupported);
            }
            item.text = "\\A";
            item.textStart = true;
            break;
        case Anchor::BufLast:
            if (lineAnchors_ && noteol_) {
                Fail(RegexReading::Unsupported);
            }
            item.text = "\\z";
            item.textEnd = true;
            break;
        case Anchor::WordDelim:
            item.text = "\\b";
            break;
        case Anchor::NotWordDelim:
            item.text = "\\B";
            break;
        case Anchor::WordFirst:
            item.text = "\\b";
            item.wordEdge = '<';
            break;
        case Anchor::WordLast:
            item.text = "\\b";
            item.wordEdge = '>';
            break;
        }
        return item;
    }

    bool Group(int nest, Item *pItem)
    {
        if (nest > kMaxNesting) {
            return Fail(RegexReading::TooLarge);
        }
        const unsigned index = groups_++;
        pItem->innerBegin = pos_;
        Fetch(true);
        std::string inner;
        if (tok_.type != Tok::Close) {
            RegExp(nest, &inner, &pItem->branches);
            if (!Ok()) {
                return false;
            }
            if (tok_.type != Tok::Close) {
                return Fail(RegexReading::Invalid);
            }
        }
        pItem->innerEnd = pos_ - tok_.len;
        if (index < 9) {
            completedGroups_ |= 1u << index;
        }
        pItem->text = "(?:" + inner + ")";
        pItem->group = true;
        pItem->taken = true;
        return true;
    }

    // A number of an interval: -1 none before ',' or the closing brace, -2
    // anything else (the end of the pattern too).
    int Number(Token *pLast)
    {
        int number = -1;
        for (;;) {
            Fetch();
            *pLast = tok_;
            if (tok_.type == Tok::End) {
                return -2;
            }
            if (tok_.type == Tok::CloseDup || tok_.c == ',') {
                return number;
            }
            if (tok_.type != Tok::Char || tok_.c < '0' || tok_.c > '9' || number == -2) {
                number = -2;
            } else {
                number = number == -1 ? tok_.c - '0' : std::min(kDupMax + 1, number * 10 + tok_.c - '0');
            }
        }
    }

    // The repetition at tok_ applied to the item; *pDropped when it takes
    // the item no time ("{0}"), as glibc drops it.
    bool Repetition(Item *pItem, bool *pDropped)
    {
        int low = 0;
        int high = -1;
        if (tok_.type == Tok::OpenDup) {
            Token first;
            low = Number(&first);
            if (low == -1) {
                if (first.type == Tok::Char && first.c == ',') {
                    low = 0;
                } else {
                    return Fail(RegexReading::Invalid);
                }
            }
            if (low != -2) {
                if (first.type == Tok::CloseDup) {
                    high = low;
                } else if (first.type == Tok::Char && first.c == ',') {
                    high = Number(&first);
                } else {
                    high = -2;
                }
            }
            if (low == -2 || high == -2 || (high != -1 && low > high) || tok_.type != Tok::CloseDup ||
                (high == -1 ? low : high) > kDupMax) {
                return Fail(RegexReading::Invalid);
            }
        } else {
            low = tok_.type == Tok::Plus ? 1 : 0;
            high = tok_.type == Tok::Question ? 1 : -1;
        }
        Fetch();
        if (*pDropped) {
            return true;
        }
        if (low == 0 && high == 0) {
            *pDropped = true;
            return true;
        }
        std::string later;
        if (departures_ && !dropAnchors_ && pItem->group && high != 1 && LaterRounds(*pItem, &later)) {
            // The first round as written, the others without anchors.
            pItem->text = "(?:" + pItem->text + "(?:" + later + ")" + RepetitionOp(std::max(low - 1, 0), high - (high > 0)) +
                          ")" + (low == 0 ? "?" : "");
        } else {
            pItem->text = "(?:" + pItem->text + ")" + RepetitionOp(low, high);
        }
        pItem->fewest = std::min<uint64_t>(pItem->fewest * static_cast<uint64_t>(low), kDupMax);
        pItem->textStart = pItem->textEnd = false;
        pItem->once = false;
        if (low == 0) {
            pItem->taken = false;
            pItem->branches.clear();
        }
        return true;
    }

    // RE2's operator for low to high rounds (-1: no bound).
    static std::string RepetitionOp(int low, int high)
    {
        if (low == 0 && high == -1) {
            return "*";
        }
        if (low == 1 && high == -1) {
            return "+";
        }
        if (low == 0 && high == 1) {
            return "?";
        }
        return "{" + std::to_string(low) + (high == low ? "" : "," + (high == -1 ? "" : std::to_string(high))) + "}";
    }

    // A group's text with its anchors and word edges matching anywhere.
    bool LaterRounds(const Item &group, std::string *pText) const
    {
        RegexContext context;
        return Translator(p_.substr(group.innerBegin, group.innerEnd - group.innerBegin), compileFlags_, matchFlags_,
                          true, true)
                   .Run(pText, &context) == RegexReading::Translated;
    }

    // Bracket expressions, read from pos_ (after the '['): glibc's tokens
    // of a bracket.
    enum class BTok { End, Char, Range, Close, NonMatch, OpenColl, OpenEquiv, OpenClass };
    struct BToken {
        BTok type = BTok::End;
        int c = 0;
        size_t len = 0;
    };
    BToken PeekBracket() const
    {
        BToken t;
        if (pos_ >= p_.size()) {
            return t;
        }
        t.c = At(pos_);
        t.len = 1;
        t.type = BTok::Char;
        if (t.c == '[') {
            const int c2 = pos_ + 1 < p_.size() ? At(pos_ + 1) : 0;
            if (c2 == '.' || c2 == '=' || c2 == ':') {
                t.type = c2 == '.' ? BTok::OpenColl : c2 == '=' ? BTok::OpenEquiv : BTok::OpenClass;
                t.c = c2;
                t.len = 2;
            }
            return t;
        }
        switch (t.c) {
        case '-': t.type = BTok::Range; break;
        case ']': t.type = BTok::Close; break;
        case '^': t.type = BTok::NonMatch; break;
        default: break;
        }
        return t;
    }

    struct Element {
        BTok kind = BTok::Char; // Char, OpenColl, OpenEquiv or OpenClass
        int c = 0;
        std::string name;
    };

    bool BracketSymbol(const BToken &open, Element *pElement)
    {
        if (pos_ >= p_.size()) {
            return Fail(RegexReading::Invalid);
        }
        for (int i = 0;; ++i) {
            if (i >= 32) {
                return Fail(RegexReading::Invalid);
            }
            // A class's name is read as written, the others upper-cased
            // under REG_ICASE.
            const int c = open.type == BTok::OpenClass ? Raw(pos_) : At(pos_);
            ++pos_;
            if (pos_ >= p_.size()) {
                return Fail(RegexReading::Invalid);
            }
            if (c == open.c && At(pos_) == ']') {
                break;
            }
            pElement->name += static_cast<char>(c);
        }
        ++pos_;
        pElement->kind = open.type;
        return true;
    }

    bool BracketElement(const BToken &token, bool acceptHyphen, Element *pElement)
    {
        pos_ += token.len;
        if (token.type == BTok::OpenColl || token.type == BTok::OpenEquiv || token.type == BTok::OpenClass) {
            return BracketSymbol(token, pElement);
        }
        if (token.type == BTok::Range && !acceptHyphen && PeekBracket().type != BTok::Close) {
            return Fail(RegexReading::Invalid);
        }
        pElement->kind = BTok::Char;
        pElement->c = token.c;
        return true;
    }

    // The byte a range's end stands for; -1 when it cannot end one.
    static int RangeEnd(const Element &element)
    {
        if (element.kind == BTok::Char) {
            return element.c;
        }
        if (element.kind == BTok::OpenColl && element.name.size() == 1) {
            return static_cast<unsigned char>(element.name[0]);
        }
        return -1;
    }

    bool Bracket(Item *pItem)
    {
        ByteSet set;
        bool nonMatch = false;
        BToken token = PeekBracket();
        if (token.type == BTok::NonMatch) {
            nonMatch = true;
            if (newline_) {
                set['\n'] = true;
            }
            pos_ += token.len;
            token = PeekBracket();
            if (token.type == BTok::End) {
                return Fail(RegexReading::Invalid);
            }
        }
        if (token.type == BTok::Close) {
            token.type = BTok::Char;
        }
        for (bool first = true;; first = false) {
            Element start;
            if (!BracketElement(token, first, &start)) {
                return false;
            }
            token = PeekBracket();
            BToken token2;
            bool range = false;
            if (start.kind != BTok::OpenClass && start.kind != BTok::OpenEquiv) {
                if (token.type == BTok::End) {
                    return Fail(RegexReading::Invalid);
                }
                if (token.type == BTok::Range) {
                    pos_ += token.len;
                    token2 = PeekBracket();
                    if (token2.type == BTok::End) {
                        return Fail(RegexReading::Invalid);
                    }
                    if (token2.type == BTok::Close) {
                        pos_ -= token.len;
                        token.type = BTok::Char;
                    } else {
                        range = true;
                    }
                }
            }
            if (range) {
                Element end;
                if (!BracketElement(token2, true, &end)) {
                    return false;
                }
                token = PeekBracket();
                const int low = RangeEnd(start);
                const int high = RangeEnd(end);
                if (low < 0 || high < 0 || low > high) {
                    return Fail(RegexReading::Invalid);
                }
                for (int c = low; c <= high; ++c) {
                    set[c] = true;
                }
            } else if (start.kind == BTok::Char) {
                set[start.c] = true;
            } else if (start.kind == BTok::OpenClass) {
                std::string name = start.name;
                if (icase_ && (name == "upper" || name == "lower")) {
                    name = "alpha";
                }
                ByteSet members;
                if (!ClassSet(name, &members)) {
                    return Fail(RegexReading::Invalid);
                }
                set |= members;
            } else {
                // An equivalence class or a collating symbol: in the C
                // locale one character.
                if (start.name.size() != 1) {
                    return Fail(RegexReading::Invalid);
                }
                set[static_cast<unsigned char>(start.name[0])] = true;
            }
            if (token.type == BTok::End) {
                return Fail(RegexReading::Invalid);
            }
            if (token.type == BTok::Close) {
                break;
            }
        }
        pos_ += token.len;
        if (nonMatch) {
            set.flip();
        }
        *pItem = Single(TextSet(set));
        return true;
    }

    const std::string_view p_;
    const int compileFlags_;
    const int matchFlags_;
    const bool ere_;
    const bool icase_;
    const bool newline_;
    const bool notbol_;
    const bool noteol_;
    const bool departures_;
    const bool dropAnchors_;
    // '^' and '$' match at a newline too.
    const bool lineAnchors_;
    size_t pos_ = 0;
    Token tok_;
    size_t emitted_ = 0;
    int runs_ = 0;
    unsigned groups_ = 0;
    unsigned completedGroups_ = 0;
    RegexReading result_ = RegexReading::Translated;
};

} // namespace

RegexReading TranslateRegexForRe2(std::string_view pattern, int compileFlags, int matchFlags, std::string *pTranslated,
                                  RegexContext *pContext, RegexAnchors anchors)
{
    return Translator(pattern, compileFlags, matchFlags, anchors == RegexAnchors::GlibcDepartures, false)
        .Run(pTranslated, pContext);
}

} // namespace corv
