// numbers.hpp - the number reader of numbers.h, inline for the parsers' inner
// loops: std::from_chars takes the common forms in place; anything it does not
// take whole goes to the exact fallback.
#pragma once

#include "numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace data {

// The fallback: missing-value words, then strtod in the C locale on a
// terminated copy of the field: on the stack up to 256 bytes, else in
// scratch (the caller's, grown to the longest field and kept; a temporary
// one when scratch is null).
int parseNumberSlow(const char *begin, const char *end, double &value, std::string *scratch);

// Reads [begin, end) as data_parseNumber does.
inline int parseNumber(const char *begin, const char *end, double &value, std::string *scratch = nullptr)
{
    if (begin == end) {
        value = std::nan("");
        return DATA_NUMBER_MISSING;
    }
    double v;
    const std::from_chars_result r = std::from_chars(begin, end, v);
    if (r.ec == std::errc() && r.ptr == end) {
        value = v;
        if (std::isfinite(v))
            return DATA_NUMBER_FINITE;
        return std::isnan(v) ? DATA_NUMBER_MISSING : DATA_NUMBER_INFINITE;
    }
    return parseNumberSlow(begin, end, value, scratch);
}

// Reads a number at begin up to at most end, stopping where from_chars
// stops: the parsers call it at a field's start and look at the byte after.
// Returns the end of the number, or nullptr when from_chars takes nothing or
// refuses the number (the caller then delimits the field and calls
// parseNumber).
inline const char *readNumberPrefix(const char *begin, const char *end, double &value)
{
    const std::from_chars_result r = std::from_chars(begin, end, value);
    return r.ec == std::errc() && r.ptr != begin ? r.ptr : nullptr;
}

} // namespace data
