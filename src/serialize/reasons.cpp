// The one-line texts of the reasons why a reader refuses bytes (serialize.h).
#include <mthb/mthb.h>

#include <cstddef>

namespace {

// Indexed by the reason code.
const char *const kReasonTexts[] = {
    "no problem: the bytes are a record the reader accepts",
    "too short: fewer than the 28 bytes of the smallest record",
    "not an mthb record: the magic number differs",
    "written in a newer version of the format than this library reads",
    "version 0, which no writer writes",
    "a record of another kind than the one asked for",
    "a kind of record the format does not know",
    "truncated: the record announces more bytes than are present",
    "trailing bytes after the end of the record",
    "checksum mismatch: the bytes were damaged",
    "a count or dimension that the bytes cannot hold",
    "a density of more features than the reader accepts",
    "statistics that no training could produce",
    "a negative feature index in a feature set",
    "densities that do not match the model's feature sets",
    "class names that are not one valid UTF-8 name of at most 4096 bytes per model",
    "a classifier field out of its range",
    "classes that no estimator can hold",
};

// Only the number of texts is checked: 18 entries need CMATH_FORMAT_BAD_CLASSES to be 17, the
// highest code. Two texts in swapped order would still compile, so a new reason needs its text at
// the index equal to its code.
static_assert(sizeof kReasonTexts / sizeof kReasonTexts[0] == CMATH_FORMAT_BAD_CLASSES + 1,
              "a text for every reason");

} // namespace

extern "C" {

// Gives a string literal for every input, so the result is never null, stays valid for the whole
// run and must not be freed.
MTHB_API const char *cmath_format_reasonText(int32_t reason)
{
    // Code 17 is the last with a text; 18 or -1 gets the fallback instead of an index outside the
    // table.
    if (reason < 0 || static_cast<std::size_t>(reason) >= sizeof kReasonTexts / sizeof kReasonTexts[0])
        return "an unknown reason";
    return kReasonTexts[reason];
}

} // extern "C"
