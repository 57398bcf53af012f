// What a regular expression from a file asks of the C library.
// glibc's compiler copies a repetition's operand for each copy the
// repetition needs ('+' one more, an interval {n,m} up to m, "{,m}" being
// "{0,m}"), so stacked or nested ones grow the compiled form exponentially:
// "a" followed by twenty '+' takes 700 MB, "a{,200}{,200}" 269 MB, and
// three intervals {1,200} in a row take gigabytes. Its matcher recurses
// without bound on some back-references: "()(\1\1)*" overflows the stack on
// any text. A pattern from a database a patch brings must take neither the
// appliance's memory nor its stack, so such a pattern is refused before it
// is compiled, as one that does not compile.
#pragma once

namespace corv {

// True when the pattern (extended syntax when compileFlags holds
// REG_EXTENDED, else basic) holds no back-reference and compiles to a
// bounded size: at most a few thousand copies of its atoms, and groups
// nested at most 64 deep.
bool RegexWithinBounds(const char *szPattern, int compileFlags);

} // namespace corv
