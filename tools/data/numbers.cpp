// numbers.cpp - the exact fallback of the number reader and the writer.
#include "numbers.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace data {

namespace {

bool sameWord(const char *begin, const char *end, const char *word)
{
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end - begin) != length)
        return false;
    for (size_t k = 0; k < length; ++k) {
        char c = begin[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k])
            return false;
    }
    return true;
}

// The C locale, made once: strtod_l reads in it whatever the process's
// locale says (a decimal comma elsewhere would misread every file).
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

int parseNumberSlow(const char *begin, const char *end, double &value, std::string *scratch)
{
    if (begin == end || sameWord(begin, end, "?") || sameWord(begin, end, "na") || sameWord(begin, end, "n/a")) {
        value = std::nan("");
        return DATA_NUMBER_MISSING;
    }
    // strtod needs a terminated string.
    const size_t length = static_cast<size_t>(end - begin);
    if (std::memchr(begin, '\0', length) != nullptr)
        return DATA_NUMBER_BAD;
    // strtod skips leading space; the field must have none.
    if (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))
        return DATA_NUMBER_BAD;
    char small[257];
    std::string temporary;
    char *copy = small;
    if (length >= sizeof small) {
        std::string &buffer = scratch ? *scratch : temporary;
        buffer.assign(begin, end);
        copy = &buffer[0];
    } else {
        std::memcpy(small, begin, length);
        small[length] = '\0';
    }
    char *stop = nullptr;
    errno = 0;
    const locale_t locale = cLocale();
    const double v = locale ? strtod_l(copy, &stop, locale) : std::strtod(copy, &stop);
    if (stop != copy + length || stop == copy)
        return DATA_NUMBER_BAD;
    value = v;
    if (std::isnan(v))
        return DATA_NUMBER_MISSING;
    if (std::isinf(v))
        return errno == ERANGE ? DATA_NUMBER_OVERFLOW : DATA_NUMBER_INFINITE;
    return DATA_NUMBER_FINITE; // an underflow gives strtod's subnormal or zero
}

} // namespace data

extern "C" int data_parseNumber(const char *begin, const char *end, double *value)
{
    return data::parseNumber(begin, end, *value);
}

extern "C" size_t data_formatNumber(double value, char *text)
{
    const std::to_chars_result r = std::to_chars(text, text + DATA_NUMBER_TEXT, value);
    return static_cast<size_t>(r.ptr - text);
}
