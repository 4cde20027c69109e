// split.hpp - the one rule that cuts text into parts of whole lines, for the
// ranks of a distributed job (byte ranges of a file) and for the threads of
// one process (parts of a block in memory) alike: part s of P of n bytes is
// the byte range [start(s), start(s + 1)) with start(s) = floor(s n / P), and
// a line belongs to the part in which its first byte lies.
#pragma once

#include <cstdint>
#include <cstring>

namespace data {

// floor(s n / P) without overflow, for 0 <= s <= P, P >= 1.
inline int64_t shareStart(int64_t size, int64_t share, int64_t shares)
{
    return size / shares * share + size % shares * share / shares;
}

// The first line start at or after offset in text[0, size): offset itself
// when it is 0 or follows a line feed, else the byte after the next line
// feed (size when there is none).
inline int64_t lineStartAtOrAfter(const char *text, int64_t size, int64_t offset)
{
    if (offset <= 0)
        return 0;
    if (offset >= size)
        return size;
    if (text[offset - 1] == '\n')
        return offset;
    const void *lf = std::memchr(text + offset, '\n', static_cast<size_t>(size - offset));
    return lf ? static_cast<const char *>(lf) - text + 1 : size;
}

// The start of part s of P of text[0, size) under the rule above.
inline int64_t partStart(const char *text, int64_t size, int64_t part, int64_t parts)
{
    return lineStartAtOrAfter(text, size, shareStart(size, part, parts));
}

} // namespace data
