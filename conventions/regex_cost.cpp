#include "regex_cost.h"

#include <algorithm>
#include <cstdint>
#include <regex.h>

namespace corv {

namespace {

// Atoms of the compiled form: ordinary patterns of disk models stay below a
// hundred; this bound keeps the compiler's memory to a few megabytes.
constexpr uint64_t kMaxUnits = 2048;
// The compiler recurses once per group.
constexpr int kMaxDepth = 64;

// What a part of the pattern costs: the copies of its atoms in the compiled
// form, and whether it can match the empty text.
struct Cost {
    uint64_t units = 0;
    bool nullable = true;
};

// Walks the pattern as the compiler parses it, counting the copies of each
// atom the compiled form holds; any count past the bound stops the walk.
// Beside the size, two shapes make glibc's compiler and matcher take time
// and memory far beyond it, both of parts that match the empty text (an
// anchor, "a?", "(a|)"): a repetition that loops such a part ("(a?){,300}",
// "(^\b){,100}", "a*{3,100}"), whose empty paths the compiler and matcher
// follow over and over, and an alternation with more than one branch that
// matches it ("(a?|b?)"), each of which doubles the empty paths an anchor's
// context is copied along ("^(a?|b?)" a hundred times takes a gigabyte).
// Neither shape adds anything a pattern needs ("(a|b)?" for "(a?|b?)").
class Weigher {
public:
    Weigher(const char *szPattern, bool extended) : p_(szPattern), extended_(extended) {}

    bool Within()
    {
        const Cost cost = Alternation(0);
        return !over_ && cost.units <= kMaxUnits;
    }

private:
    uint64_t Add(uint64_t a, uint64_t b)
    {
        if (a + b > kMaxUnits) {
            over_ = true;
        }
        return std::min(a + b, kMaxUnits + 1);
    }

    uint64_t Times(uint64_t a, uint64_t factor)
    {
        if (factor != 0 && a > kMaxUnits / factor) {
            over_ = true;
            return kMaxUnits + 1;
        }
        return a * factor;
    }

    // An operator that is one character in extended syntax and a backslash
    // and that character in basic syntax.
    bool AtOperator(char c) const { return extended_ ? *p_ == c : p_[0] == '\\' && p_[1] == c; }
    void SkipOperator() { p_ += extended_ ? 1 : 2; }

    Cost Alternation(int depth)
    {
        Cost cost = Sequence(depth);
        int nullableBranches = cost.nullable ? 1 : 0;
        while (!over_ && AtOperator('|')) {
            SkipOperator();
            const Cost branch = Sequence(depth);
            cost.units = Add(cost.units, branch.units);
            cost.nullable = cost.nullable || branch.nullable;
            nullableBranches += branch.nullable ? 1 : 0;
        }
        if (nullableBranches > 1) {
            over_ = true;
        }
        return cost;
    }

    Cost Sequence(int depth)
    {
        Cost cost;
        while (!over_ && *p_ != '\0' && !AtOperator('|') && !(depth > 0 && AtOperator(')'))) {
            const Cost atom = Repeated(Atom(depth));
            cost.units = Add(cost.units, atom.units);
            cost.nullable = cost.nullable && atom.nullable;
        }
        return cost;
    }

    Cost Atom(int depth)
    {
        if (AtOperator('(')) {
            if (depth >= kMaxDepth) {
                over_ = true;
                return {};
            }
            SkipOperator();
            const Cost inner = Alternation(depth + 1);
            if (AtOperator(')')) {
                SkipOperator();
            }
            return {Add(inner.units, 1), inner.nullable};
        }
        if (*p_ == '[') {
            SkipBracket();
            return {1, false};
        }
        if (*p_ == '\\' && p_[1] >= '1' && p_[1] <= '9') {
            // A back-reference, in either syntax (glibc takes them in
            // extended syntax too): its matcher may recurse without bound.
            over_ = true;
            return {};
        }
        // Anchors and word boundaries match the empty text (in basic syntax
        // '^' and '$' away from the ends are ordinary characters, counted
        // here as anchors all the same: the bound only errs on the safe
        // side).
        if (*p_ == '\\' && p_[1] != '\0') {
            const bool anchor = p_[1] == 'b' || p_[1] == 'B' || p_[1] == '<' || p_[1] == '>' || p_[1] == '`' ||
                                p_[1] == '\'';
            p_ += 2;
            return {1, anchor};
        }
        const bool anchor = *p_ == '^' || *p_ == '$';
        ++p_;
        return {1, anchor};
    }

    // "[...]": one atom, whatever its members.
    void SkipBracket()
    {
        ++p_;
        if (*p_ == '^') {
            ++p_;
        }
        if (*p_ == ']') {
            ++p_;
        }
        while (*p_ != '\0' && *p_ != ']') {
            if (p_[0] == '[' && (p_[1] == ':' || p_[1] == '.' || p_[1] == '=')) {
                const char close = p_[1];
                p_ += 2;
                while (*p_ != '\0' && !(p_[0] == close && p_[1] == ']')) {
                    ++p_;
                }
                if (*p_ != '\0') {
                    p_ += 2;
                }
                continue;
            }
            ++p_;
        }
        if (*p_ == ']') {
            ++p_;
        }
    }

    // The operand's units times the copies its repetitions make. A
    // repetition that loops an operand matching the empty text (more than
    // one copy, or no end) is refused.
    Cost Repeated(Cost cost)
    {
        for (;;) {
            uint64_t copies = 1;
            bool loops = false;
            bool optional = false;
            if (*p_ == '*') {
                ++p_;
                loops = optional = true;
            } else if ((extended_ && *p_ == '?') || (!extended_ && p_[0] == '\\' && p_[1] == '?')) {
                p_ += extended_ ? 1 : 2;
                optional = true;
            } else if ((extended_ && *p_ == '+') || (!extended_ && p_[0] == '\\' && p_[1] == '+')) {
                p_ += extended_ ? 1 : 2;
                copies = 2;
                loops = true;
            } else if (AtOperator('{')) {
                if (!Interval(&copies, &loops, &optional)) {
                    return cost;
                }
            } else {
                return cost;
            }
            if (cost.nullable && (loops || copies > 1)) {
                over_ = true;
            }
            cost.units = Times(cost.units, copies);
            cost.nullable = cost.nullable || optional;
        }
    }

    // "{n}", "{n,}", "{n,m}", "{,m}" or "{,}" (with backslashes in basic
    // syntax): the copies it makes. glibc reads a missing lower number as 0
    // and copies the operand for every copy the interval may take: m for
    // "{n,m}" (the larger number where n > m, an error), n+1 for "{n,}".
    // False, with nothing taken, when no interval stands there (the brace
    // is then an ordinary character or an error).
    bool Interval(uint64_t *pCopies, bool *pLoops, bool *pOptional)
    {
        const char *q = p_ + (extended_ ? 1 : 2);
        uint64_t low = 0;
        uint64_t high = 0;
        bool open = false;
        if (!Number(&q, &low) && *q != ',') {
            return false;
        }
        if (*q == ',') {
            ++q;
            open = !Number(&q, &high);
        } else {
            high = low;
        }
        if (extended_ ? *q != '}' : !(q[0] == '\\' && q[1] == '}')) {
            return false;
        }
        p_ = q + (extended_ ? 1 : 2);
        *pCopies = std::max<uint64_t>(open ? low + 1 : std::max(low, high), 1);
        *pLoops = open;
        *pOptional = low == 0;
        return true;
    }

    static bool Number(const char **pq, uint64_t *pValue)
    {
        const char *q = *pq;
        uint64_t value = 0;
        while (*q >= '0' && *q <= '9') {
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*q - '0'), kMaxUnits + 1);
            ++q;
        }
        if (q == *pq) {
            return false;
        }
        *pq = q;
        *pValue = value;
        return true;
    }

    const char *p_;
    const bool extended_;
    bool over_ = false;
};

} // namespace

bool RegexWithinBounds(const char *szPattern, int compileFlags)
{
    return szPattern != nullptr && Weigher(szPattern, (compileFlags & REG_EXTENDED) != 0).Within();
}

} // namespace corv
