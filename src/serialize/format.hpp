// The stored format of densities, category models and lists of models, shared
// by the writers and the readers; docs/format.md describes it byte by byte.
//
// A record is a 24-byte header (magic number, version, kind, payload length),
// the payload and a CRC-32 of everything before it. Integers are little-endian
// and doubles are their IEEE-754 bit patterns, written and read a byte at a
// time, so nothing depends on the host's byte order or alignment.
#pragma once

#include <mthb/mthb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mthb::format {

// 0x89 catches a transfer that clears the high bit, CR LF one that rewrites
// line ends, 0x1A (Ctrl-Z) stops a DOS `type` of the file.
inline constexpr uint8_t kMagic[8] = {0x89, 'M', 'T', 'H', 'B', '\r', '\n', 0x1A};
// The latest version this library reads; it reads every version from 1 to
// this one. Version 2 adds the classifier fields after a list's models; the
// other bodies are those of version 1. Each writer writes the earliest version
// that holds what it writes: version 1 for densities, models and plain lists,
// version 2 for a list with classifier fields (docs/format.md, section 7).
inline constexpr uint32_t kVersion = 2;
inline constexpr uint32_t kFirstVersion = 1;
inline constexpr uint32_t kClassifierVersion = 2;

enum Kind : uint32_t {
    kDensity = 1,
    kModel = 2,
    kModelList = 3,
};

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kTrailerSize = 4;

// The bodies' fixed parts: a density's identifier, count and dimension; a
// model's identifier, set count and density count; a set's size; a list's
// model count and name bytes.
inline constexpr std::size_t kDensityFixed = 12;
inline constexpr std::size_t kModelFixed = 12;
inline constexpr std::size_t kSetFixed = 4;
inline constexpr std::size_t kListFixed = 12;

// The largest dimension whose covariance the matrix module can hold
// (n * n <= INT32_MAX elements).
inline constexpr uint32_t kMaxDimension = 46340;
// The longest class name, in bytes without its terminator.
inline constexpr std::size_t kMaxNameBytes = 4096;

// Bytes of a density body of dimension d: the fixed part, the mean and the
// upper triangle of the covariance.
inline constexpr uint64_t densityBodySize(uint32_t d)
{
    const uint64_t n = d;
    return kDensityFixed + 8 * (n + n * (n + 1) / 2);
}

// The CRC-32 of ISO 3309 / ITU-T V.42 (as zlib and PNG compute it: reflected
// polynomial 0xEDB88320, initial value and final complement 0xFFFFFFFF).
uint32_t crc32(const uint8_t *data, std::size_t size);

// Where block (size bytes) stops holding exactly count names, each valid UTF-8
// of at most kMaxNameBytes bytes and terminated by a zero byte: -1 when it
// holds them, else the offset in block of the first name that is malformed or
// one too many, or size when names are missing. Size 0 holds no name.
int64_t firstBadName(const uint8_t *block, std::size_t size, uint32_t count);

// Whether block holds exactly count such names.
inline bool validNames(const uint8_t *block, std::size_t size, uint32_t count)
{
    return firstBadName(block, size, count) < 0;
}

// Number of zero bytes in block.
uint64_t countTerminators(const uint8_t *block, std::size_t size);

// The byte vectors of the interface hold elements of one byte: 0, or
// STATUS_DIMENSION_MISMATCH for a vector of other elements.
int32_t checkByteVector(const cstd_vector *bytes);

// Writes into a buffer already sized for everything written.
class ByteWriter {
public:
    explicit ByteWriter(uint8_t *start) : start_(start), p_(start) {}
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            *p_++ = static_cast<uint8_t>(v >> (8 * k));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v)
    {
        for (int k = 0; k < 8; ++k)
            *p_++ = static_cast<uint8_t>(v >> (8 * k));
    }
    void f64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void bytes(const uint8_t *data, std::size_t size)
    {
        if (size != 0)
            std::memcpy(p_, data, size);
        p_ += size;
    }
    // Passes over bytes already written (the header).
    void skip(std::size_t size) { p_ += size; }
    std::size_t written() const { return static_cast<std::size_t>(p_ - start_); }
    const uint8_t *start() const { return start_; }

private:
    uint8_t *start_;
    uint8_t *p_;
};

// Reads from the caller's bytes; every read fails, reading nothing, when fewer
// bytes remain than it needs.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t *data, std::size_t size) : p_(data), left_(size) {}
    std::size_t left() const { return left_; }
    // The next byte to read.
    const uint8_t *at() const { return p_; }
    bool u32(uint32_t *v)
    {
        if (left_ < 4)
            return false;
        uint32_t r = 0;
        for (int k = 0; k < 4; ++k)
            r |= static_cast<uint32_t>(p_[k]) << (8 * k);
        *v = r;
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool i32(int32_t *v)
    {
        uint32_t r = 0;
        if (!u32(&r))
            return false;
        *v = static_cast<int32_t>(r);
        return true;
    }
    bool u64(uint64_t *v)
    {
        if (left_ < 8)
            return false;
        uint64_t r = 0;
        for (int k = 0; k < 8; ++k)
            r |= static_cast<uint64_t>(p_[k]) << (8 * k);
        *v = r;
        p_ += 8;
        left_ -= 8;
        return true;
    }
    bool f64(double *v)
    {
        uint64_t bits = 0;
        if (!u64(&bits))
            return false;
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    // The next size bytes, in place.
    bool take(uint64_t size, const uint8_t **block)
    {
        if (size > left_)
            return false;
        *block = p_;
        p_ += size;
        left_ -= static_cast<std::size_t>(size);
        return true;
    }

private:
    const uint8_t *p_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace mthb::format
