// Helpers of the stored-format tests: a byte vector owner, an independent
// writer of records (little-endian fields and a bitwise CRC-32, so forged
// contents can be sealed with a valid checksum and reach the semantic checks),
// the three readers behind one call, and bit-for-bit comparisons of records.
#pragma once

#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "models.hpp"
#include "referenceCrc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace serialize_test {

using testing_support::elements;
using testing_support::FeatureSets;
using testing_support::Sets;

// A generic vector of bytes, as the writers take it.
struct Bytes {
    cstd_vector v;
    Bytes() { EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, 1, nullptr)); }
    explicit Bytes(const std::vector<uint8_t> &contents) : Bytes() { set(contents); }
    explicit Bytes(const std::string &contents) : Bytes(std::vector<uint8_t>(contents.begin(), contents.end())) {}
    ~Bytes() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    void set(const std::vector<uint8_t> &contents)
    {
        ASSERT_EQ(0, cstd_vector__assignElements(&v, contents.data(), static_cast<intptr_t>(contents.size())));
    }
    std::vector<uint8_t> get() const
    {
        const void *begin = nullptr;
        intptr_t n = 0;
        EXPECT_EQ(0, cstd_vector__getBeginSizeConst(&v, &begin, &n));
        const auto *b = static_cast<const uint8_t *>(begin);
        return std::vector<uint8_t>(b, b + n);
    }
};

using testing_support::referenceCrc;

// Little-endian fields appended to a byte string.
struct Forge {
    std::vector<uint8_t> b;
    Forge &u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    Forge &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Forge &u64(uint64_t v)
    {
        for (int k = 0; k < 8; ++k)
            b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    Forge &f64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return u64(bits);
    }
    Forge &bytes(const std::vector<uint8_t> &more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Forge &text(const std::string &more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

enum Kind : uint32_t { kDensity = 1, kModel = 2, kModelList = 3 };

inline const std::vector<uint8_t> &magic()
{
    static const std::vector<uint8_t> m = {0x89, 'M', 'T', 'H', 'B', '\r', '\n', 0x1A};
    return m;
}

// Recomputes the trailing checksum over everything before it.
inline std::vector<uint8_t> reseal(std::vector<uint8_t> record)
{
    const uint32_t crc = referenceCrc(record.data(), record.size() - 4);
    for (int k = 0; k < 4; ++k)
        record[record.size() - 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
    return record;
}

// A sealed record: header (the declared length defaults to the payload's), the
// payload and its checksum.
inline std::vector<uint8_t> record(uint32_t kind, const std::vector<uint8_t> &payload, uint32_t version = 1)
{
    Forge f;
    f.bytes(magic()).u32(version).u32(kind).u64(payload.size()).bytes(payload).u32(0);
    return reseal(f.b);
}

// A density body: identifier, count, dimension, mean, upper triangle.
inline Forge &densityBody(Forge &f, int32_t identifier, int32_t count, uint32_t d, const std::vector<double> &mean,
                          const std::vector<double> &upper)
{
    f.i32(identifier).i32(count).u32(d);
    for (double v : mean)
        f.f64(v);
    for (double v : upper)
        f.f64(v);
    return f;
}

// A model body: identifier 7, the sets (size, then indices), the density
// count, the density bodies.
inline std::vector<uint8_t> modelBody(const std::vector<std::vector<int32_t>> &sets, uint32_t densityCount,
                                      const std::vector<std::vector<uint8_t>> &densities)
{
    Forge f;
    f.i32(7).u32(static_cast<uint32_t>(sets.size()));
    for (const auto &s : sets) {
        f.u32(static_cast<uint32_t>(s.size()));
        for (int32_t i : s)
            f.i32(i);
    }
    f.u32(densityCount);
    for (const auto &d : densities)
        f.bytes(d);
    return f.b;
}

// Runs the reader of kind on the bytes; a record it builds is destructed.
inline int32_t readAs(uint32_t kind, const std::vector<uint8_t> &bytes)
{
    const void *data = bytes.data();
    const auto size = static_cast<intptr_t>(bytes.size());
    int32_t s = 0;
    if (kind == kDensity) {
        cmath_PDFMultivariateNormal d;
        s = cmath_PDFMultivariateNormal_constructFromBytes(&d, data, size);
        if (s >= 0) {
            EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
        }
    } else if (kind == kModel) {
        cmath_categoryModelBayesian m;
        s = cmath_categoryModelBayesian_constructFromBytes(&m, data, size);
        if (s >= 0) {
            EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&m));
        }
    } else {
        cstd_vector models;
        Bytes names;
        s = cmath_categoryModelBayesian_constructListFromBytes(&models, &names.v, data, size);
        if (s >= 0) {
            EXPECT_EQ(0, cstd_vector__destruct(&models));
        }
    }
    return s;
}

// readAs with the promise of a failed read checked: nothing left allocated.
inline int32_t readLeakFree(uint32_t kind, const std::vector<uint8_t> &bytes)
{
    const int64_t before = testing_support::liveBlocks();
    const int32_t s = readAs(kind, bytes);
    EXPECT_EQ(before, testing_support::liveBlocks()) << "a read left blocks allocated";
    return s;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameMatrix(const cmath_nmmatrix &a, const cmath_nmmatrix &b)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    const std::vector<double> x = elements(a), y = elements(b);
    return x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// The stored statistics, bit for bit.
inline bool sameStatistics(const cmath_PDFMultivariateNormal &a, const cmath_PDFMultivariateNormal &b)
{
    return a.identifier == b.identifier && a.sampleCount == b.sampleCount && sameMatrix(a.mean, b.mean) &&
           sameMatrix(a.covariance, b.covariance);
}

inline const cmath_PDFMultivariateNormal *densitiesOf(const cmath_categoryModelBayesian &m, int32_t *count)
{
    const void *b = nullptr;
    EXPECT_EQ(0, cstd_vector__getSize32(&m.densities, count));
    EXPECT_EQ(0, cstd_vector__getBeginConst(&m.densities, &b));
    return static_cast<const cmath_PDFMultivariateNormal *>(b);
}

// a written, b read back: equal models, and b's densities carry no cache.
inline bool sameModel(const cmath_categoryModelBayesian &a, const cmath_categoryModelBayesian &b)
{
    int32_t n = 0, m = 0;
    const cmath_PDFMultivariateNormal *x = densitiesOf(a, &n), *y = densitiesOf(b, &m);
    if (a.identifier != b.identifier || Sets::read(a.dependentFeatureSets) != Sets::read(b.dependentFeatureSets) ||
        n != m)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (!sameStatistics(x[i], y[i]) || y[i].inverseValid != 0)
            return false;
    return true;
}

inline const cmath_categoryModelBayesian *modelsOf(const cstd_vector &v, int32_t *count)
{
    const void *b = nullptr;
    EXPECT_EQ(0, cstd_vector__getSize32(&v, count));
    EXPECT_EQ(0, cstd_vector__getBeginConst(&v, &b));
    return static_cast<const cmath_categoryModelBayesian *>(b);
}

} // namespace serialize_test
