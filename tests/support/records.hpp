// Small owners of mthb records for tests: each constructs its record on creation
// and destructs it on destruction, asserting both succeed.
#pragma once

#include <mthb/mthb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testing_support {

// Copies the values out, so the result does not follow later changes to v. An empty record gives
// an empty vector, even if its begin pointer is null, since b + 0 is then still a valid end.
inline std::vector<double> toVector(const cstd_vectord &v)
{
    int32_t n = 0;
    const double *b = nullptr;
    EXPECT_EQ(0, cstd_vectord_getSize(&v, &n));
    EXPECT_EQ(0, cstd_vectord_getBeginConst(&v, &b));
    return std::vector<double>(b, b + n);
}

inline std::vector<int32_t> toVector(const cstd_vector32s &v)
{
    int32_t n = 0;
    const int32_t *b = nullptr;
    EXPECT_EQ(0, cstd_vector32s_getSize(&v, &n));
    EXPECT_EQ(0, cstd_vector32s_getBeginConst(&v, &b));
    return std::vector<int32_t>(b, b + n);
}

// ASSERT_EQ returns from this function only, which is why it must return void; the caller carries
// on after a failure.
inline void fill(cstd_vectord &v, const std::vector<double> &values)
{
    ASSERT_EQ(0, cstd_vectord_assignElements(&v, values.data(), static_cast<intptr_t>(values.size())));
}

inline void fill(cstd_vector32s &v, const std::vector<int32_t> &values)
{
    ASSERT_EQ(0, cstd_vector32s_assignElements(&v, values.data(), static_cast<intptr_t>(values.size())));
}

struct Pattern {
    cmath_featurePattern p;
    // Uses EXPECT because the return inside a fatal ASSERT does not compile in a constructor.
    Pattern() { EXPECT_EQ(0, cmath_featurePattern_construct(&p)); }
    // Delegation constructs the record before the fills assign to its vectors. Omitted lists are
    // assigned as empty ones.
    explicit Pattern(const std::vector<double> &values, const std::vector<double> &uncertainties = {},
                     const std::vector<int32_t> &invalid = {})
        : Pattern()
    {
        fill(p.values, values);
        fill(p.uncertainties, uncertainties);
        fill(p.invalidFeatures, invalid);
    }
    ~Pattern() { EXPECT_EQ(0, cmath_featurePattern_destruct(&p)); }
    // Copying the raw record would make two destructors release the same contents.
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    // Lets &pattern be passed straight to functions that take the record. The address of the owner
    // itself needs std::addressof.
    cmath_featurePattern *operator&() { return &p; }
    std::vector<double> values() const { return toVector(p.values); }
    std::vector<double> uncertainties() const { return toVector(p.uncertainties); }
    std::vector<int32_t> invalid() const { return toVector(p.invalidFeatures); }
};

struct Doubles {
    cstd_vectord v;
    explicit Doubles(const std::vector<double> &values = {})
    {
        // Must come before fill(), which assigns to an already constructed vector.
        EXPECT_EQ(0, cstd_vectord_construct(&v, 0));
        fill(v, values);
    }
    ~Doubles() { EXPECT_EQ(0, cstd_vectord_destruct(&v)); }
    Doubles(const Doubles &) = delete;
    Doubles &operator=(const Doubles &) = delete;
    std::vector<double> values() const { return toVector(v); }
};

struct Result {
    cmath_classifierResult r;
    Result() { EXPECT_EQ(0, cmath_classifierResult_construct(&r)); }
    ~Result() { EXPECT_EQ(0, cmath_classifierResult_destruct(&r)); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    std::vector<cmath_categoryResult> entries() const
    {
        int32_t n = 0;
        const void *b = nullptr;
        // The result record is itself passed to the generic vector calls, so the element type is
        // not checked by the compiler; the cast below has to name the type that is really stored.
        EXPECT_EQ(0, cstd_vector__getSize32(&r, &n));
        EXPECT_EQ(0, cstd_vector__getBeginConst(&r, &b));
        const auto *e = static_cast<const cmath_categoryResult *>(b);
        return std::vector<cmath_categoryResult>(e, e + n);
    }
};

} // namespace testing_support
