// An owner of the classifier fields of a version-2 list record, set from and
// read into plain values, for the tests of the record and its golden file.
#pragma once

#include "serialize/classifierRecord.hpp"

#include <mthb/estimator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace serialize_test {

// The fields as plain values.
struct FieldValues {
    // These defaults are also the neutral fields that a version-1 list reads with, which the
    // record test compares against a default FieldValues. Changing one here changes what that test
    // demands.
    int32_t width = 0;
    int32_t featureSetKind = CMATH_FEATURE_SETS_GROUPS;
    int32_t missingPolicy = CMATH_MISSING_MARGINALISE;
    int32_t priorStrength = 0;
    int32_t classPriorKind = CMATH_CLASS_PRIORS_UNIFORM;
    // Holds one prior for each model when the kind is CMATH_CLASS_PRIORS_GIVEN and has to be empty
    // for the other kinds.
    std::vector<double> classPriors;
    // One count for each model, in the order of the models; 0 is allowed, a negative count is not.
    std::vector<int64_t> rows;
    // Strictly ascending feature indices, each at least 0 and below width.
    std::vector<int32_t> leftOut;

    bool operator==(const FieldValues &o) const
    {
        // Doubles are compared exactly, as no rounding is allowed between writing and reading. A
        // NaN prior would make a value unequal even to itself.
        return width == o.width && featureSetKind == o.featureSetKind && missingPolicy == o.missingPolicy &&
               priorStrength == o.priorStrength && classPriorKind == o.classPriorKind &&
               classPriors == o.classPriors && rows == o.rows && leftOut == o.leftOut;
    }
};

inline std::ostream &operator<<(std::ostream &out, const FieldValues &v)
{
    out << "{width " << v.width << ", sets " << v.featureSetKind << ", missing " << v.missingPolicy << ", K "
        << v.priorStrength << ", priors " << v.classPriorKind << " [";
    for (double p : v.classPriors)
        out << p << ' ';
    out << "], rows [";
    for (int64_t r : v.rows)
        out << r << ' ';
    out << "], left out [";
    for (int32_t f : v.leftOut)
        out << f << ' ';
    return out << "]}";
}

struct Fields {
    mthb::format::ClassifierFields f;
    Fields() { EXPECT_EQ(0, mthb::format::constructClassifierFields(&f)); }
    // Delegating first means the vectors exist before set fills them. set is a function of its own
    // because the ASSERT macros return from the function they stand in and cannot be used in a
    // constructor.
    explicit Fields(const FieldValues &v) : Fields() { set(v); }
    ~Fields() { EXPECT_EQ(0, mthb::format::destructClassifierFields(&f)); }
    // A copy would hold the same vectors, and both owners would destruct them.
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;

    void set(const FieldValues &v)
    {
        // Nothing is checked here, so that a test can store fields the writer must refuse.
        f.width = v.width;
        f.featureSetKind = v.featureSetKind;
        f.missingPolicy = v.missingPolicy;
        f.priorStrength = v.priorStrength;
        f.classPriorKind = v.classPriorKind;
        ASSERT_EQ(0, cstd_vectord_assignElements(&f.classPriors, v.classPriors.data(),
                                                 static_cast<intptr_t>(v.classPriors.size())));
        ASSERT_EQ(0, cstd_vector__assignElements(&f.rows, v.rows.data(), static_cast<intptr_t>(v.rows.size())));
        ASSERT_EQ(0, cstd_vector32s_assignElements(&f.leftOut, v.leftOut.data(),
                                                   static_cast<intptr_t>(v.leftOut.size())));
    }

    FieldValues get() const
    {
        FieldValues v;
        v.width = f.width;
        v.featureSetKind = f.featureSetKind;
        v.missingPolicy = f.missingPolicy;
        v.priorStrength = f.priorStrength;
        v.classPriorKind = f.classPriorKind;
        int32_t n = 0;
        const double *priors = nullptr;
        EXPECT_EQ(0, cstd_vectord_getSize(&f.classPriors, &n));
        EXPECT_EQ(0, cstd_vectord_getBeginConst(&f.classPriors, &priors));
        v.classPriors.assign(priors, priors + n);
        const void *rows = nullptr;
        intptr_t elementSize = 0;
        // rows is an untyped vector, so its element size is compared with int64_t before its
        // elements are read as such.
        EXPECT_EQ(0, cstd_vector__getElementSize(&f.rows, &elementSize));
        EXPECT_EQ(static_cast<intptr_t>(sizeof(int64_t)), elementSize);
        EXPECT_EQ(0, cstd_vector__getSize32(&f.rows, &n));
        EXPECT_EQ(0, cstd_vector__getBeginConst(&f.rows, &rows));
        v.rows.assign(static_cast<const int64_t *>(rows), static_cast<const int64_t *>(rows) + n);
        const int32_t *leftOut = nullptr;
        EXPECT_EQ(0, cstd_vector32s_getSize(&f.leftOut, &n));
        EXPECT_EQ(0, cstd_vector32s_getBeginConst(&f.leftOut, &leftOut));
        v.leftOut.assign(leftOut, leftOut + n);
        return v;
    }
};

} // namespace serialize_test
