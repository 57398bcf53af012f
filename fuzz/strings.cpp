// The string helpers against small models: token splitting (empty tokens
// skipped or kept), the key=value pair split, both trims (in place and into
// a buffer of exactly the needed size), ASCII lower-casing and the first-
// occurrence replacement with their size rules. The Unicode routines against
// ICU called directly (upper-casing, with the length query and the too-small
// destination) and against the laws of an order (the case-insensitive
// comparison is reflexive, antisymmetric, transitive and blind to case).
#include "container_ptr.h"
#include "corelib.h"
#include "fuzz_support.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ListPtr = corv::SzListPtr;

// Copies the first list->count strings of the list into a vector, so that a check can compare it
// with a model and print it.
std::vector<std::string> Items(const SzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i]);
    }
    return items;
}

// Every field between delimiters, empty ones included.
std::vector<std::string> Fields(const std::string &text, const std::string &delims)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Each delimiter ends a field, and the text after the last delimiter is the final field. For
    // example, "a,,b" split by "," gives "a", "" and "b". An empty text gives one empty field, and
    // an empty delimiter set gives the whole text.
    for (;;) {
        const size_t stop = text.find_first_of(delims, start);
        fields.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) {
            return fields;
        }
        start = stop + 1;
    }
}

// Blanks come off both ends first, and only then one pair of enclosing quotes. So ` "x" ` gives
// "x". A text made only of set characters gives "".
std::string ModelTrim(const std::string &text, const std::string &set, bool quotes)
{
    const size_t begin = text.find_first_not_of(set);
    if (begin == std::string::npos) {
        return "";
    }
    // The length counts from the first kept byte to the last one. For "  ab " the first is at 2
    // and the last at 3, so the length is 2.
    std::string kept = text.substr(begin, text.find_last_not_of(set) - begin + 1);
    if (quotes && kept.size() >= 2 && kept.front() == '"' && kept.back() == '"') {
        kept = kept.substr(1, kept.size() - 2);
    }
    return kept;
}

void CheckSplits(FuzzedDataProvider &in)
{
    const std::string text = in.ConsumeRandomLengthString(200);
    const std::string delims = in.PickValueInArray({",", " \t", "=", ":/", ""});
    // The C routines stop at the first NUL, so the model sees the same prefix.
    const std::string ctext(text.c_str());

    ListPtr list(WLIBCSzListAlloc(0));
    // The routine takes the list pointer by address. Ownership is released around the call and the
    // pointer it leaves is taken back.
    SzList *raw = list.release();
    const int tokens = WLIBCStrTok(ctext.c_str(), delims.c_str(), &raw);
    list.reset(raw);
    std::vector<std::string> expected = Fields(ctext, delims);
    // The tokenizer's model is the field split without its empty fields. For example, ",a,,b,"
    // gives "a" and "b", with a count of 2.
    expected.erase(std::remove(expected.begin(), expected.end(), ""), expected.end());
    FUZZ_CHECK(tokens == static_cast<int>(expected.size()) && Items(list.get()) == expected,
               "tokens of " << corvfuzz::Printable(ctext) << " by " << corvfuzz::Printable(delims) << ": "
                            << corvfuzz::PrintableList(Items(list.get())));

    // The list is cleared before each reuse because the check compares every item it holds.
    WLIBCSzListClear(list.get());
    raw = list.release();
    const int fields = WLIBCStrSep(ctext.c_str(), delims.c_str(), &raw);
    list.reset(raw);
    // This split keeps the empty fields: ",a" gives "" and "a".
    expected = Fields(ctext, delims);
    FUZZ_CHECK(fields == static_cast<int>(expected.size()) && Items(list.get()) == expected,
               "fields of " << corvfuzz::Printable(ctext) << ": " << corvfuzz::PrintableList(Items(list.get())));

    WLIBCSzListClear(list.get());
    raw = list.release();
    const int pair = WLIBCStrSepPair(ctext.c_str(), &raw);
    list.reset(raw);
    const size_t equals = ctext.find('=');
    const std::string spaces = " \t\n\r";
    // The key is everything before the first '=', trimmed of blanks and one quote pair. For
    // example, ` "k" = v` gives the key k. A text with no '=', or one whose key trims to nothing
    // (such as `="x"`), must be refused with an empty list.
    const std::string key = equals == std::string::npos ? "" : ModelTrim(ctext.substr(0, equals), spaces, true);
    if (equals == std::string::npos || key.empty()) {
        FUZZ_CHECK(pair == -1 && WLIBCErrCodeGet() == ERR_INVALID_ARGUMENT && list->count == 0,
                   "the pair split of " << corvfuzz::Printable(ctext) << " answered " << pair);
    } else {
        // The value is all that follows the first '=', so "a=b=c" gives the value "b=c".
        const std::vector<std::string> kv = {key, ModelTrim(ctext.substr(equals + 1), spaces, true)};
        FUZZ_CHECK(pair == 0 && Items(list.get()) == kv,
                   "the pair split of " << corvfuzz::Printable(ctext) << ": " << corvfuzz::PrintableList(Items(list.get())));
    }
}

void CheckTrims(FuzzedDataProvider &in)
{
    const std::string text(in.ConsumeRandomLengthString(100).c_str());
    const bool custom = in.ConsumeBool();
    // When no custom set is chosen, the blanks are the model's set. A null set passed to the trim
    // routine must mean these same blanks.
    const std::string set = custom ? std::string(in.PickValueInArray({"-", "\"", "ab", " x"})) : " \t\n\r";
    for (bool quotes : {true, false}) {
        // The quote-stripping trim has no set argument, so custom sets are tried only with the
        // plain trim.
        if (quotes && custom) {
            continue;
        }
        const std::string expected = ModelTrim(text, set, quotes);
        // In place, and into a destination of exactly the source's length + 1.
        std::vector<char> inPlace(text.begin(), text.end());
        inPlace.push_back('\0');
        // The 0x7F filler shows any byte that was not written.
        std::vector<char> dest(text.size() + 1, '\x7F');
        int placed, copied;
        if (quotes) {
            // With a null destination, the check expects the trimmed text in the source buffer
            // itself.
            placed = WLIBCStrTrimSpace(inPlace.data(), nullptr);
            copied = WLIBCStrTrimSpace(const_cast<char *>(text.c_str()), dest.data());
        } else {
            placed = WLIBCStrTrim(inPlace.data(), nullptr, custom ? set.c_str() : nullptr);
            copied = WLIBCStrTrim(const_cast<char *>(text.c_str()), dest.data(), custom ? set.c_str() : nullptr);
        }
        // Both forms must answer the trimmed length and hold the same text.
        FUZZ_CHECK(placed == static_cast<int>(expected.size()) && expected == inPlace.data() &&
                       copied == placed && expected == dest.data(),
                   (quotes ? "trim space" : "trim") << " of " << corvfuzz::Printable(text) << " gave "
                                                    << corvfuzz::Printable(inPlace.data()) << " / "
                                                    << corvfuzz::Printable(dest.data()) << ", expected "
                                                    << corvfuzz::Printable(expected));
    }
}

void CheckLowerAndReplace(FuzzedDataProvider &in)
{
    std::string text(in.ConsumeRandomLengthString(80).c_str());
    std::string lower = text;
    for (char &c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The size ranges over too small, exactly the length plus the terminator, and larger. The
    // allocation has one extra byte so that a size of 0 still has a valid buffer.
    const size_t size = in.ConsumeIntegralInRange<size_t>(0, text.size() + 2);
    std::unique_ptr<char[]> dest(new char[size + 1]);
    const char *lowered = WLIBCStrCaseLower(text.data(), dest.get(), static_cast<int>(size));
    // The terminator needs a byte. "AbC" needs 4 bytes, so a size of 3 must give nullptr and
    // ERR_BUFFER_TOO_SMALL.
    if (size < text.size() + 1) {
        FUZZ_CHECK(lowered == nullptr && WLIBCErrCodeGet() == ERR_BUFFER_TOO_SMALL,
                   "lower-casing " << text.size() << " bytes into " << size);
    } else {
        FUZZ_CHECK(lowered == dest.get() && lower == dest.get(), "lower-cased " << corvfuzz::Printable(text));
    }

    const std::string search(in.ConsumeRandomLengthString(4).c_str());
    const std::string replacement(in.ConsumeRandomLengthString(8).c_str());
    const bool inPlace = in.ConsumeBool();
    // The signed arithmetic keeps a search longer than the text from wrapping. For text "hello",
    // search "ll" and replacement "LLL", the size needed is 5 - 2 + 3 + 1 = 7. It is computed
    // whether or not the search occurs.
    const int64_t needed = static_cast<int64_t>(text.size()) - static_cast<int64_t>(search.size()) +
                           static_cast<int64_t>(replacement.size()) + 1;
    // In place, the room is never less than the source and its terminator.
    const size_t room = inPlace ? std::max<size_t>(text.size() + 1, in.ConsumeIntegralInRange<size_t>(0, 100))
                                : in.ConsumeIntegralInRange<size_t>(0, 100);
    // Each buffer has one byte more than the routine is told, to see a
    // write past the room.
    std::vector<char> buffer((inPlace ? room : text.size() + 1) + 1, '\x7F');
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
    std::vector<char> out(room + 1, '\x7F');
    // A null output means the routine replaces within the buffer, and room is the size it is
    // given.
    const int replaced = WLIBCStrReplace(buffer.data(), search.c_str(), replacement.c_str(),
                                         inPlace ? nullptr : out.data(), static_cast<int>(room));
    const size_t at = text.find(search);
    // The size test comes before the search test: even an absent search with too little room must
    // answer -1.
    if (static_cast<int64_t>(room) < needed) {
        FUZZ_CHECK(replaced == -1 && WLIBCErrCodeGet() == ERR_BUFFER_TOO_SMALL,
                   "replacing into " << room << " bytes, " << needed << " needed, answered " << replaced);
        return;
    }
    if (at == std::string::npos) {
        FUZZ_CHECK(replaced == 0, "replacing a text that is not there answered " << replaced);
        return;
    }
    // Only the first occurrence is replaced. For "aXbX", search "X" and replacement "yy", the
    // result is "ayybX". An empty search is found at 0, so the replacement is prefixed.
    const std::string expected = text.substr(0, at) + replacement + text.substr(at + search.size());
    FUZZ_CHECK(replaced == 1 && expected == (inPlace ? buffer.data() : out.data()),
               "replacing " << corvfuzz::Printable(search) << " in " << corvfuzz::Printable(text) << " gave "
                            << corvfuzz::Printable(inPlace ? buffer.data() : out.data()));
    // The byte at index room is the sentinel, which lies one past the room the routine was told.
    FUZZ_CHECK((inPlace ? buffer[room] : out[room]) == '\x7F', "the replacement wrote past its room");
}

// ICU's own root-locale upper case of a UTF-8 text; nothing when the text
// is no valid UTF-8.
std::optional<std::string> IcuUpper(const std::string &text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // The preflight with no destination reports the UTF-16 length through U_BUFFER_OVERFLOW_ERROR.
    // Any other failure means the text is not UTF-8.
    u_strFromUTF8(nullptr, 0, &units, text.c_str(), -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    // The extra unit holds the terminator, because u_strToUpper then reads the source up to it
    // (length -1).
    std::vector<UChar> utf16(static_cast<size_t>(units) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), units + 1, nullptr, text.c_str(), -1, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // This leaves room for each unit to become three. A longer result fails, and the function then
    // gives nothing.
    std::vector<UChar> upper(static_cast<size_t>(units) * 3 + 1);
    status = U_ZERO_ERROR;
    const int32_t upperUnits = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), utf16.data(), -1, "",
                                            &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Each UTF-16 unit becomes at most three UTF-8 bytes. The resize below drops the unused bytes.
    std::string utf8(static_cast<size_t>(upperUnits) * 3 + 1, '\0');
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &bytes, upper.data(), upperUnits, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    utf8.resize(static_cast<size_t>(bytes));
    return utf8;
}

// Text that is mostly letters of a few scripts, with their case pairs.
std::string UnicodeText(FuzzedDataProvider &in)
{
    static const char *const kLetters[] = {"a", "B", "z", "\xC3\xA4", "\xC3\x84", "\xC3\x9F", "\xC5\x89", "\xCE\xA3",
                                          "\xCF\x82", "\xD0\xB4", "\xEF\xAC\x80", "\xE1\xBA\x9E", "1", " ", "-",
                                          "\xF0\x9F\x98\x80", "\xCC\x81", "\xC7\x85"};
    std::string text;
    // The text has up to 12 pieces. About one in sixteen is a single raw byte from 1 to 255 (never
    // NUL, so c_str reads the whole text), and the rest are whole entries from the table.
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count; ++i) {
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            text += static_cast<char>(in.ConsumeIntegralInRange(1, 255)); // perhaps no valid UTF-8
        } else {
            text += in.PickValueInArray(kLetters);
        }
    }
    return text;
}

int Compare(const std::string &a, const std::string &b)
{
    return WLIBCUnicodeUtf8StrCaseCmp(a.c_str(), b.c_str());
}

void CheckUnicode(FuzzedDataProvider &in)
{
    const std::string a = UnicodeText(in), b = UnicodeText(in), c = UnicodeText(in);
    const std::optional<std::string> upper = IcuUpper(a);
    const int size = in.ConsumeIntegralInRange(0, 64);
    std::vector<char> dest(static_cast<size_t>(size) + 1, '\x7F');
    // A size of 0 passes no destination, which makes the call only a length query. The byte at
    // dest[size] is a sentinel.
    const int length = WLIBCUnicodeUtf8StrUpper(a.c_str(), size > 0 ? dest.data() : nullptr, size);
    if (!upper) {
        FUZZ_CHECK(length == -1, "upper-casing invalid UTF-8 " << corvfuzz::Printable(a) << " answered " << length);
    } else {
        // The answer is the full upper-case byte length, however small the destination.
        FUZZ_CHECK(length == static_cast<int>(upper->size()),
                   "upper case of " << corvfuzz::Printable(a) << " is " << upper->size() << " bytes, answered "
                                    << length);
        if (size > 0) {
            // The result is copied only when it fits with its terminator (length < size);
            // otherwise the destination must read as empty. For a 5-byte upper case, size 5 gives
            // "" and size 6 gives the text.
            const std::string expected = length < size ? *upper : "";
            FUZZ_CHECK(expected == dest.data() && dest[static_cast<size_t>(size)] == '\x7F',
                       "upper case of " << corvfuzz::Printable(a) << " into " << size << " bytes gave "
                                        << corvfuzz::Printable(dest.data()));
        }
    }

    const int ab = Compare(a, b), ba = Compare(b, a);
    // Valid answers are -1, 0 and 1. The value -2 is kept for invalid UTF-8.
    FUZZ_CHECK(ab >= -2 && ab <= 1, "comparison answered " << ab);
    const std::optional<std::string> upperB = IcuUpper(b), upperC = IcuUpper(c);
    // If either text is invalid, both directions must answer -2. The validity of c matters only
    // for transitivity.
    if (!upper || !upperB) {
        FUZZ_CHECK(ab == -2 && ba == -2, "invalid UTF-8 was compared: " << ab);
        return;
    }
    // Exact negation holds only because the valid answers are the signs -1, 0 and 1.
    FUZZ_CHECK(ab == -ba, "comparisons of " << corvfuzz::Printable(a) << " and " << corvfuzz::Printable(b) << ": "
                                            << ab << " and " << ba);
    FUZZ_CHECK(Compare(a, a) == 0, "a text differs from itself");
    // The case-blindness law is checked only when upper-casing the upper case changes nothing.
    if (IcuUpper(*upper) == upper) {
        FUZZ_CHECK(Compare(a, *upper) == 0, corvfuzz::Printable(a) << " differs from its upper case");
    }
    if (upperC) {
        const int bc = Compare(b, c), ac = Compare(a, c);
        // If a <= b and b <= c, then a <= c must hold.
        FUZZ_CHECK(!(ab <= 0 && bc <= 0) || ac <= 0, "not transitive: " << ab << " " << bc << " " << ac);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The first input bytes choose one of the four checks, and the rest of the input feeds that
    // check.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        CheckSplits(in);
        break;
    case 1:
        CheckTrims(in);
        break;
    case 2:
        CheckLowerAndReplace(in);
        break;
    default:
        CheckUnicode(in);
        break;
    }
    return 0;
}
