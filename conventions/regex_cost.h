// What a regular expression from a file asks of the C library.
// glibc's compiler copies a repetition's operand for each copy the
// repetition needs ('+' one more, an interval {n,m} up to m, "{,m}" being
// "{0,m}"), so stacked or nested ones grow the compiled form exponentially:
// "a" followed by twenty '+' takes 700 MB, "a{,200}{,200}" 269 MB, and
// three intervals {1,200} in a row take gigabytes. Its matcher recurses
// without bound on some back-references: "()(\1\1)*" overflows the stack on
// any text. Parts that match the empty text (anchors, "a?", "(a|)") cost
// far more than their size when looped ("(^\b){,100}" takes 1.4 GB,
// "a*{3,100}{2,}" 50 s) or when two branches of one alternation match it
// ("^(a?|b?)" a hundred times takes a gigabyte). A pattern from a database a
// patch brings must take neither the appliance's memory, nor its stack, nor
// its time, so such a pattern is refused before it is compiled, as one that
// does not compile.
#pragma once

namespace corv {

// True when the pattern (extended syntax when compileFlags holds
// REG_EXTENDED, else basic) holds no back-reference, loops no part that
// matches the empty text, has no alternation with two such branches, and
// compiles to a bounded size: at most a few thousand copies of its atoms,
// and groups nested at most 64 deep.
bool RegexWithinBounds(const char *szPattern, int compileFlags);

} // namespace corv
