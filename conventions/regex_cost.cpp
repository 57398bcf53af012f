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

// Walks the pattern as the compiler parses it, counting the copies of each
// atom the compiled form holds; any count past the bound stops the walk.
class Weigher {
public:
    Weigher(const char *szPattern, bool extended) : p_(szPattern), extended_(extended) {}

    bool Within()
    {
        const uint64_t units = Alternation(0);
        return !over_ && units <= kMaxUnits;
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

    uint64_t Alternation(int depth)
    {
        uint64_t units = Sequence(depth);
        while (!over_ && AtOperator('|')) {
            SkipOperator();
            units = Add(units, Sequence(depth));
        }
        return units;
    }

    uint64_t Sequence(int depth)
    {
        uint64_t units = 0;
        while (!over_ && *p_ != '\0' && !AtOperator('|') && !(depth > 0 && AtOperator(')'))) {
            const uint64_t atom = Atom(depth);
            units = Add(units, Repeated(atom));
        }
        return units;
    }

    uint64_t Atom(int depth)
    {
        if (AtOperator('(')) {
            if (depth >= kMaxDepth) {
                over_ = true;
                return 0;
            }
            SkipOperator();
            const uint64_t inner = Alternation(depth + 1);
            if (AtOperator(')')) {
                SkipOperator();
            }
            return Add(inner, 1);
        }
        if (*p_ == '[') {
            SkipBracket();
        } else if (*p_ == '\\' && p_[1] >= '1' && p_[1] <= '9') {
            // A back-reference, in either syntax (glibc takes them in
            // extended syntax too): its matcher may recurse without bound.
            over_ = true;
            return 0;
        } else if (*p_ == '\\' && p_[1] != '\0') {
            p_ += 2;
        } else {
            ++p_;
        }
        return 1;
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

    // The operand's units times the copies its repetitions make.
    uint64_t Repeated(uint64_t units)
    {
        for (;;) {
            if (*p_ == '*' || (extended_ && *p_ == '?')) {
                ++p_;
            } else if (!extended_ && p_[0] == '\\' && p_[1] == '?') {
                p_ += 2;
            } else if ((extended_ && *p_ == '+') || (!extended_ && p_[0] == '\\' && p_[1] == '+')) {
                p_ += extended_ ? 1 : 2;
                units = Times(units, 2);
            } else if (AtOperator('{')) {
                uint64_t copies = 0;
                if (!Interval(&copies)) {
                    return units;
                }
                units = Times(units, copies);
            } else {
                return units;
            }
        }
    }

    // "{n}", "{n,}", "{n,m}", "{,m}" or "{,}" (with backslashes in basic
    // syntax): the copies it makes. glibc reads a missing lower number as 0
    // and copies the operand for every copy the interval may take: m for
    // "{n,m}" (the larger number where n > m, an error), n+1 for "{n,}".
    // False, with nothing taken, when no interval stands there (the brace
    // is then an ordinary character or an error).
    bool Interval(uint64_t *pCopies)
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
