// npy.cpp - the .npy header: magic, version, length, then a Python dict
// literal {'descr': '<f8', 'fortran_order': False, 'shape': (150, 4), }
// padded with spaces and ended by a line feed.
#include "npy.hpp"

#include <cstring>
#include <limits>

namespace data {

namespace {

// Recognises a .npy file, parses its header into an NpyHeader and turns single elements into
// doubles. npyHeaderSize tells from the first bytes how long the header is; parseNpyHeader then
// needs all of it in memory, walks the dict with a Literal cursor and hands the dtype to
// parseDescr. npyValue relies on the type, itemSize and swap found there. Parsing problems come
// back as text, an empty string meaning success, and after a failure the NpyHeader may be partly
// filled.
const char kMagic[] = "\x93NUMPY";

bool littleEndianMachine()
{
    // The value 1 is stored as bytes 01 00 on a little-endian machine and 00 01 on a big-endian
    // one, so the first byte tells them apart.
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// A cursor over the dict literal.
struct Literal {
    // p is the next unread character and q is one past the last; every read checks p against q
    // first.
    const char *p, *q;
    void blanks()
    {
        while (p < q && (*p == ' ' || *p == '\t'))
            ++p;
    }
    // On a mismatch only blanks have been consumed, so a caller can try another character next, as
    // the parser does with a comma and then a closing brace.
    bool take(char c)
    {
        blanks();
        if (p < q && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Either quote opens a string and the same one must close it. out is assigned only on success,
    // though p may have moved on failure.
    bool string(std::string &out)
    {
        blanks();
        if (p == q || (*p != '\'' && *p != '"'))
            return false;
        const char quote = *p++;
        const char *start = p;
        while (p < q && *p != quote) {
            if (*p == '\\')
                return false; // no escapes in the keys and types numpy writes
            ++p;
        }
        if (p == q)
            return false;
        out.assign(start, p);
        ++p;
        return true;
    }
    // Compares a prefix only: what follows the word is left for the next take to accept or refuse.
    bool word(const char *w)
    {
        blanks();
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(q - p) >= n && std::memcmp(p, w, n) == 0) {
            p += n;
            return true;
        }
        return false;
    }
    bool integer(int64_t &value)
    {
        blanks();
        if (p == q || *p < '0' || *p > '9')
            return false;
        value = 0;
        while (p < q && *p >= '0' && *p <= '9') {
            const int digit = *p++ - '0';
            // Tests before multiplying, as signed overflow is undefined. At 922337203685477580 a
            // next digit 7 just reaches the int64_t maximum and passes, while 8 is refused.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
        return true;
    }
};

// Reads byte order, kind and size: '>i4' is a big-endian signed integer of 4 bytes, which sets
// swap on a little-endian machine.
std::string parseDescr(const std::string &descr, NpyHeader &h)
{
    if (descr.size() < 3)
        return "its dtype '" + descr + "' is not one mthb reads";
    const char order = descr[0], kind = descr[1];
    int64_t size = 0;
    for (size_t k = 2; k < descr.size(); ++k) {
        // The size is tested before each further digit, so it stays below about ten million and
        // still fits an int after the unicode case multiplies it by 4.
        if (descr[k] < '0' || descr[k] > '9' || size > 1000000)
            return "its dtype '" + descr + "' is not one mthb reads";
        size = size * 10 + (descr[k] - '0');
    }
    if (order != '<' && order != '>' && order != '|' && order != '=')
        return "its dtype '" + descr + "' has no byte order mthb knows";
    const bool little = order == '<' || (order == '=' && littleEndianMachine()) || order == '|';
    // '|' means byte order does not apply. It counts as little above, so it is excluded here to
    // keep a big-endian machine from swapping.
    h.swap = little != littleEndianMachine() && order != '|';
    switch (kind) {
    case 'f':
        if (size != 8 && size != 4)
            return "its dtype '" + descr + "' is a float of " + std::to_string(size) + " bytes; save float64 or float32";
        h.type = size == 8 ? NpyHeader::float64 : NpyHeader::float32;
        break;
    case 'i':
    case 'u':
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return "its dtype '" + descr + "' is not one mthb reads";
        h.type = kind == 'i' ? NpyHeader::signedInt : NpyHeader::unsignedInt;
        break;
    case 'b':
        if (size != 1)
            return "its dtype '" + descr + "' is not one mthb reads";
        h.type = NpyHeader::boolean;
        break;
    case 'U':
        if (size < 1)
            return "its dtype '" + descr + "' is not one mthb reads";
        h.type = NpyHeader::unicode;
        // NumPy counts the U size in characters of 4 bytes each, so '<U5' has an itemSize of 20.
        size *= 4;
        break;
    case 'S':
        if (size < 1)
            return "its dtype '" + descr + "' is not one mthb reads";
        h.type = NpyHeader::bytes;
        break;
    default:
        return "its dtype '" + descr + "' is not one mthb reads (float64, float32; labels also integers or strings)";
    }
    // '|' has to go with single-byte elements, byte strings and booleans, and with nothing else:
    // '|i1' and '|S10' pass, '|f8' does not. Unicode is exempt.
    if ((order == '|') != (size == 1 || kind == 'S' || kind == 'b') && kind != 'U')
        return "its dtype '" + descr + "' gives no byte order for elements of several bytes";
    h.itemSize = static_cast<int>(size);
    return "";
}

} // namespace

bool looksLikeNpy(const char *bytes, int64_t size)
{
    return size >= 6 && std::memcmp(bytes, kMagic, 6) == 0;
}

// Returns the length of the whole header, magic and length field included, which may exceed the
// size given. -1 means too few bytes or another magic, -2 an unsupported version.
int64_t npyHeaderSize(const unsigned char *first, int64_t size)
{
    if (size < 10 || std::memcmp(first, kMagic, 6) != 0)
        return -1;
    const int major = first[6], minor = first[7];
    if (minor != 0 || major < 1 || major > 3)
        return -2;
    // Version 1 has a two-byte little-endian length at byte 8: 0x76 0x00 is 118, so the data
    // starts at 128.
    if (major == 1)
        return 10 + (first[8] | first[9] << 8);
    if (size < 12)
        return -1;
    // Later versions have a four-byte length. Each byte is widened first, since shifting one of
    // 0x80 or more by 24 would not fit an int.
    return 12 + (static_cast<int64_t>(first[8]) | static_cast<int64_t>(first[9]) << 8 |
                 static_cast<int64_t>(first[10]) << 16 | static_cast<int64_t>(first[11]) << 24);
}

std::string parseNpyHeader(const char *bytes, int64_t size, NpyHeader &h)
{
    const int64_t total = npyHeaderSize(reinterpret_cast<const unsigned char *>(bytes), size);
    // Tested before the general negative case, which would otherwise report an unsupported version
    // as truncation.
    if (total == -2)
        return "a .npy file of a version mthb does not read (it reads 1.0, 2.0 and 3.0)";
    if (total < 0 || total > size)
        return "a truncated .npy header";
    const int64_t start = bytes[6] == 1 ? 10 : 12;
    Literal lit{bytes + start, bytes + total};
    // The empty case comes first; without it the last byte looked at would belong to the length
    // field.
    if (total == start || bytes[total - 1] != '\n')
        return "its .npy header does not end with a line feed";
    // The line feed is left out of the cursor's range, or the printable test below would refuse
    // it.
    lit.q = bytes + total - 1;
    for (const char *c = lit.p; c < lit.q; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7e)
            return "its .npy header holds bytes that are not printable ASCII";
    if (!lit.take('{'))
        return "its .npy header is not a dict literal";
    // These flags make each key appear exactly once: a repeated key fails its branch's condition
    // and lands in the final else.
    bool haveDescr = false, haveOrder = false, haveShape = false;
    std::string descr;
    for (;;) {
        // Accepts a closing brace after a trailing comma, as NumPy writes it. An empty dict also
        // leaves here and is caught by the check for missing keys.
        if (lit.take('}'))
            break;
        std::string key;
        if (!lit.string(key) || !lit.take(':'))
            return "its .npy header is not a dict literal";
        if (key == "descr" && !haveDescr) {
            if (!lit.string(descr))
                return "its .npy header gives descr as a structured type; save a plain array";
            haveDescr = true;
        } else if (key == "fortran_order" && !haveOrder) {
            if (lit.word("True"))
                h.fortran = true;
            else if (lit.word("False"))
                h.fortran = false;
            else
                return "its .npy header gives fortran_order as neither True nor False";
            haveOrder = true;
        } else if (key == "shape" && !haveShape) {
            if (!lit.take('('))
                return "its .npy header gives no shape tuple";
            // One slot more than is supported, so a shape such as (2, 3, 4) is counted and
            // reported with its 3 dimensions. A fourth size is refused before it could be written
            // past the array.
            int64_t dims[3];
            int n = 0;
            while (!lit.take(')')) {
                if (n == 3 || !lit.integer(dims[n]))
                    return "its shape is not a tuple of one or two sizes";
                ++n;
                if (!lit.take(',')) {
                    if (!lit.take(')'))
                        return "its shape is not a tuple of one or two sizes";
                    break;
                }
            }
            if (n < 1 || n > 2)
                return "its shape has " + std::to_string(n) + " dimensions; mthb reads 1 or 2";
            h.dimensions = n;
            h.rows = dims[0];
            // (150,) becomes 150 rows of 1 column, (150, 4) 150 rows of 4.
            h.cols = n == 2 ? dims[1] : 1;
            haveShape = true;
        } else {
            return "its .npy header has the key '" + key +
                   "' twice or unknown; expected descr, fortran_order and shape once each";
        }
        if (!lit.take(',')) {
            if (!lit.take('}'))
                return "its .npy header is not a dict literal";
            break;
        }
    }
    lit.blanks();
    if (lit.p != lit.q)
        return "its .npy header has text after the dict";
    if (!haveDescr || !haveOrder || !haveShape)
        return "its .npy header lacks descr, fortran_order or shape";
    const std::string problem = parseDescr(descr, h);
    if (!problem.empty())
        return problem;
    h.dataOffset = total;
    // Divides rather than multiplies so that the test itself cannot overflow; afterwards rows *
    // cols * itemSize fits an int64_t. Zero rows skip it, which also avoids dividing by zero.
    if (h.rows > 0 && h.cols > std::numeric_limits<int64_t>::max() / h.rows / h.itemSize)
        return "its shape is too large for a file";
    return "";
}

// k counts elements from raw in storage order; the caller allows for fortran order. Only for
// numeric and boolean types: their itemSize is at most 8, the size of b, while a string element
// can be longer.
double npyValue(const NpyHeader &h, const char *raw, int64_t k)
{
    unsigned char b[8];
    std::memcpy(b, raw + k * h.itemSize, static_cast<size_t>(h.itemSize));
    // Reverses the bytes in place, so 4 bytes b0 b1 b2 b3 become b3 b2 b1 b0. Single bytes make no
    // pass through the loop.
    if (h.swap)
        for (int i = 0; i < h.itemSize / 2; ++i) {
            const unsigned char t = b[i];
            b[i] = b[h.itemSize - 1 - i];
            b[h.itemSize - 1 - i] = t;
        }
    switch (h.type) {
    case NpyHeader::float64: {
        double v;
        std::memcpy(&v, b, 8);
        return v;
    }
    case NpyHeader::float32: {
        float v;
        std::memcpy(&v, b, 4);
        return v;
    }
    case NpyHeader::signedInt:
        switch (h.itemSize) {
        case 1: return static_cast<int8_t>(b[0]);
        case 2: { int16_t v; std::memcpy(&v, b, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, b, 4); return v; }
        // A double holds integers exactly only up to 2^53, so a larger one may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        default: { int64_t v; std::memcpy(&v, b, 8); return static_cast<double>(v); }
        }
    case NpyHeader::unsignedInt:
        switch (h.itemSize) {
        case 1: return b[0];
        case 2: { uint16_t v; std::memcpy(&v, b, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, b, 4); return v; }
        default: { uint64_t v; std::memcpy(&v, b, 8); return static_cast<double>(v); }
        }
    case NpyHeader::boolean:
        return b[0] != 0;
    default:
        return 0.0;
    }
}

} // namespace data
