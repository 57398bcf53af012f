// What a regular expression from a file asks of the C library's compiler.
// glibc copies a repetition's operand for each copy the repetition needs
// ('+' one more, an interval {n,m} up to m), so stacked or nested ones grow
// the compiled form exponentially: "a" followed by twenty '+' takes 700 MB,
// and three intervals {1,200} in a row take gigabytes. A pattern from a
// database a patch brings must not take the appliance's memory, so such a
// pattern is refused before it is compiled, as one that does not compile.
#pragma once

namespace corv {

// True when the pattern (extended syntax when compileFlags holds
// REG_EXTENDED, else basic) compiles to a bounded size: at most a few
// thousand copies of its atoms, and groups nested at most 64 deep.
bool RegexWithinCompileBound(const char *szPattern, int compileFlags);

} // namespace corv
