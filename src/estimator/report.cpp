// The failure record and the pieces of its sentences.
#include "estimator/report.hpp"

#include "estimator/estimator.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mthb::est {

// Marks the indices and counts with -1, because 0 is a valid class, feature or row. The caller's
// record is not touched until finish.
Report::Report(cmath_estimatorFailure *out) : out_(out)
{
    std::memset(&record, 0, sizeof record);
    record.cause = CMATH_CAUSE_NONE;
    record.classIndex = -1;
    record.label = -1;
    record.set = -1;
    record.feature = -1;
    record.otherFeature = -1;
    record.row = -1;
    record.expected = -1;
    record.found = -1;
    record.formatReason = 0;
    record.offset = -1;
}

void Report::cause(int32_t cause, int32_t advice)
{
    record.cause = cause;
    record.advice = advice;
}

void Report::forClass(const Learnt &learnt, int32_t index)
{
    record.classIndex = index;
    record.label = labelsOf(learnt)[index];
}

void Report::say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(record.text, sizeof record.text, format, arguments);
    va_end(arguments);
    // A sentence cut by the size of the text must not end inside a character.
    std::size_t n = std::strlen(record.text);
    // A full buffer may mean a cut. Trailing UTF-8 continuation bytes (10xxxxxx) are dropped, then
    // the lead byte they belonged to. This also drops a last multi-byte character that happened to
    // fit exactly; an ASCII ending is kept.
    if (n == sizeof record.text - 1) {
        while (n > 0 && (static_cast<unsigned char>(record.text[n - 1]) & 0xC0) == 0x80)
            --n;
        if (n > 0 && static_cast<unsigned char>(record.text[n - 1]) >= 0xC0)
            --n;
        record.text[n] = '\0';
    }
}

// Passes the status through, so it can close a return statement. The caller's record is written
// only for a negative status and keeps its old contents otherwise.
int32_t Report::finish(int32_t status)
{
    if (status >= 0)
        return status;
    record.status = status;
    // Failures that no check explained, such as one from an allocation, get a general cause and a
    // sentence built from the status.
    if (record.cause == CMATH_CAUSE_NONE) {
        record.cause = CMATH_CAUSE_RESOURCES;
        say("%s: %s", mthb_statusName(status), mthb_statusMeaning(status));
    }
    if (out_ != nullptr)
        *out_ = record;
    return status;
}

// Makes a name fit for one line of a message: backslashes and control characters are escaped, and
// a name too long for the buffer ends in "...".
Quoted quote(const char *name)
{
    Quoted q;
    const std::size_t room = sizeof q.text - 4; // "..." and the terminator
    std::size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char escaped[8];
        std::size_t length = 1;
        if (c == '\\') {
            std::memcpy(escaped, "\\\\", 2);
            length = 2;
        } else if (c == '\n') {
            std::memcpy(escaped, "\\n", 2);
            length = 2;
        } else if (c == '\t') {
            std::memcpy(escaped, "\\t", 2);
            length = 2;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            length = 4;
        } else {
            escaped[0] = static_cast<char>(c);
        }
        // A character of several bytes is kept whole or not at all.
        std::size_t whole = length;
        // The lead byte tells the length of its UTF-8 character, and room is demanded for all of
        // it, though only this byte is copied now. The continuation bytes follow one at a time and
        // then fit: a 3-byte character with 2 bytes of room left is replaced by the dots.
        if (c >= 0xC0) {
            whole = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
        if (n + whole > room) {
            std::memcpy(q.text + n, "...", 3);
            n += 3;
            break;
        }
        std::memcpy(q.text + n, escaped, length);
        n += length;
    }
    q.text[n] = '\0';
    return q;
}

Quoted quoteClass(const Learnt &learnt, int32_t index) { return quote(nameOf(learnt, index)); }

// Divides by 1024 until the value is below it or the last unit is reached, which keeps the index
// inside the table: 1536 gives "1.5 KiB" and 3145728 gives "3 MiB".
Bytes formatBytes(double bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    Bytes b;
    int unit = 0;
    double value = bytes;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        std::snprintf(b.text, sizeof b.text, "%.0f bytes", value);
    else
        std::snprintf(b.text, sizeof b.text, "%.3g %s", value, units[unit]);
    return b;
}

} // namespace mthb::est
