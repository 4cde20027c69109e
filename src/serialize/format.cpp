// The checksum and the names of the stored format (format.hpp).
#include "serialize/format.hpp"

#include "frame/frame.hpp"

#include <array>

namespace {

// Entry b: the CRC register after shifting the byte b through it.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        // The register is reflected, so the lowest bit leaves first. For b = 0x80 seven shifts
        // bring the bit down to 1, and the eighth shifts it out and leaves the polynomial, so
        // entry 128 is 0xEDB88320.
        uint32_t r = b;
        for (int k = 0; k < 8; ++k)
            r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        table[b] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

bool continuation(uint8_t b) { return (b & 0xC0u) == 0x80u; }

// Whether the n bytes at s are well-formed UTF-8 (RFC 3629): no overlong form,
// no surrogate, nothing above U+10FFFF, no truncated sequence.
bool validUtf8(const uint8_t *s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        uint8_t low = 0x80, high = 0xBF; // the range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of ASCII; they end
        // in the last branch, as do stray continuation bytes and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // The narrowed ranges refuse what the lead byte alone can't: E0 9F BF would be U+07FF,
            // which fits two bytes, ED A0 80 the surrogate U+D800, and F4 90 80 80 would be
            // U+110000.
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so the second byte is read only when it lies inside the
        // block.
        if (n - i < length || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!continuation(s[i + k]))
                return false;
        i += length;
    }
    return true;
}

} // namespace

namespace mthb::format {

uint32_t crc32(const uint8_t *data, std::size_t size)
{
    uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        r = kCrcTable[(r ^ data[i]) & 0xFFu] ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

int64_t firstBadName(const uint8_t *block, std::size_t size, uint32_t count)
{
    uint64_t names = 0;
    std::size_t at = 0;
    while (at < size) {
        const void *end = std::memchr(block + at, 0, size - at);
        if (end == nullptr)
            return static_cast<int64_t>(at);
        const std::size_t length = static_cast<std::size_t>(static_cast<const uint8_t *>(end) - (block + at));
        // names is counted only after the name itself has passed. For "a", 0, "b", 0 and count 1
        // the second name makes names 2 and its offset 2 is returned; with count 3 the loop ends
        // and the size, 4, is returned. An empty name is accepted and counts.
        if (length > kMaxNameBytes || !validUtf8(block + at, length) || ++names > count)
            return static_cast<int64_t>(at);
        at += length + 1;
    }
    return names == count ? -1 : static_cast<int64_t>(size);
}

uint64_t countTerminators(const uint8_t *block, std::size_t size)
{
    uint64_t zeros = 0;
    for (std::size_t i = 0; i < size; ++i)
        zeros += block[i] == 0 ? 1 : 0;
    return zeros;
}

int32_t checkByteVector(const cstd_vector *bytes)
{
    Frame<0> f;
    intptr_t elementSize = 0;
    // The size is queried at run time because cstd_vector carries no element type.
    MTHB_TRY(f, cstd_vector__getElementSize(bytes, &elementSize));
    if (elementSize != 1)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    return f.exit();
}

} // namespace mthb::format
