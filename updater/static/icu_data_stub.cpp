// ICU's common data for the static updater: a data package that holds no
// items. ICU's full package (some 31 MB) serves only its collator; case
// mapping and UTF conversion use tables compiled into ICU's common library.
// The updater never sorts or compares through the collator, and every patch
// carries the updater, so the program links this empty package in its place:
// the case helpers work as before, and opening the collator fails cleanly
// (U_MISSING_RESOURCE_ERROR or U_FILE_ACCESS_ERROR, which the system support
// library reports as 0x0900).
//
// Linked as an object file, it defines ICU's entry-point symbol before the
// data archive is searched, so the archive's member is never pulled in.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace corv {

// A common data package: the data header, then an offset table of contents
// ("ToCP", format 1) with no entries.
struct EmptyCommonData {
    uint16_t headerSize;
    uint8_t magic1;
    uint8_t magic2;
    UDataInfo info;
    uint8_t padding[8];
    uint32_t count;
    uint32_t reserved;
    // One empty entry, so that no reader that looks at the first entry
    // before the count leaves the object.
    uint32_t firstEntry[2];
};

static_assert(sizeof(UDataInfo) == 20, "ICU's data info record");
static_assert(offsetof(EmptyCommonData, count) == 32, "the table of contents follows the 32-byte header");

} // namespace corv

extern "C" {

// extern: a const object would otherwise stay inside this file.
alignas(16) extern const corv::EmptyCommonData U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        sizeof(UChar),
        0,
        {'T', 'o', 'C', 'P'},
        {1, 0, 0, 0},
        {0, 0, 0, 0},
    },
    {},
    0,
    0,
    {0, 0},
};

} // extern "C"
