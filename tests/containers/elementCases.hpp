// The four record types as cases of the typed container tests: how to make a
// distinct sample record, release it, compare two records, and which exported
// family functions belong to the type.
#pragma once

#include <mthb/mthb.h>

#include "frame/vtables.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace containers_test {

// Binds the exported functions of one type's two families to fixed member
// names, so the typed tests call them without naming the type.
#define CONTAINER_CASE_FAMILIES(V, S)                                                              \
    struct Value {                                                                                 \
        static constexpr auto construct = &V##_construct;                                          \
        static constexpr auto constructWithMtable = &V##_constructWithMtable;                      \
        static constexpr auto constructEmpty = &V##_constructEmpty;                                \
        static constexpr auto constructEmptyWithMtable = &V##_constructEmptyWithMtable;            \
        static constexpr auto constructUninit = &V##_constructUninit;                              \
        static constexpr auto constructFill = &V##_constructFill;                                  \
        static constexpr auto constructFromBlock = &V##_constructFromBlock;                        \
        static constexpr auto constructCopy = &V##_constructCopy;                                  \
        static constexpr auto assign = &V##_assign;                                                \
        static constexpr auto assignElements = &V##_assignElements;                                \
        static constexpr auto destruct = &V##_destruct;                                            \
        static constexpr auto resize = &V##_resize;                                                \
        static constexpr auto resizeUninit = &V##_resizeUninit;                                    \
        static constexpr auto resizeFill = &V##_resizeFill;                                        \
        static constexpr auto reserve = &V##_reserve;                                              \
        static constexpr auto getSize = &V##_getSize;                                              \
        static constexpr auto getSizeIntPtr = &V##_getSizeIntPtr;                                  \
        static constexpr auto getSize32 = &V##_getSize32;                                          \
        static constexpr auto getCapacity = &V##_getCapacity;                                      \
        static constexpr auto getElementSize = &V##_getElementSize;                                \
        static constexpr auto getBeginEnd = &V##_getBeginEnd;                                      \
        static constexpr auto getBeginEndConst = &V##_getBeginEndConst;                            \
        static constexpr auto getBegin = &V##_getBegin;                                            \
        static constexpr auto getBeginConst = &V##_getBeginConst;                                  \
        static constexpr auto getBeginSize = &V##_getBeginSize;                                    \
        static constexpr auto getBeginSizeIntPtr = &V##_getBeginSizeIntPtr;                        \
        static constexpr auto getBeginSize32 = &V##_getBeginSize32;                                \
        static constexpr auto getBeginSizeConst = &V##_getBeginSizeConst;                          \
        static constexpr auto getBeginSizeIntPtrConst = &V##_getBeginSizeIntPtrConst;              \
        static constexpr auto getBeginSize32Const = &V##_getBeginSize32Const;                      \
        static constexpr auto getElement = &V##_getElement;                                        \
        static constexpr auto getElementConst = &V##_getElementConst;                              \
        static constexpr auto getNextElement = &V##_getNextElement;                                \
        static constexpr auto getNextElementConst = &V##_getNextElementConst;                      \
        static constexpr auto insert = &V##_insert;                                                \
        static constexpr auto insertElement = &V##_insertElement;                                  \
        static constexpr auto erase = &V##_erase;                                                  \
        static constexpr auto eraseElement = &V##_eraseElement;                                    \
        static constexpr auto pushBack = &V##_pushBack;                                            \
        static constexpr auto popBack = &V##_popBack;                                              \
        static constexpr auto clear = &V##_clear;                                                  \
        static constexpr auto clearAndFreeMemory = &V##_clearAndFreeMemory;                        \
        static constexpr auto append = &V##_append;                                                \
        static constexpr auto swap = &V##_swap;                                                    \
        static constexpr auto newObject = &V##_new;                                                \
        static constexpr auto newClone = &V##_newClone;                                            \
        static constexpr auto deleteObject = &V##_delete;                                          \
        static constexpr auto unused = &V##__unused__;                                             \
    };                                                                                             \
    struct Shareable {                                                                             \
        static constexpr auto construct = &S##_construct;                                          \
        static constexpr auto constructEmpty = &S##_constructEmpty;                                \
        static constexpr auto constructVector = &S##_constructVector;                              \
        static constexpr auto newObject = &S##_new;                                                \
        static constexpr auto newClone = &S##_newClone;                                            \
        static constexpr auto deleteObject = &S##_delete;                                          \
        static constexpr auto query = &S##_queryInterfaceByTypename;                               \
        static constexpr auto queryFinal = &S##_queryInterfaceByTypenameFinal;                     \
        static constexpr auto queryEntry = &S##_queryInterfaceByTypename_;                         \
        static constexpr auto getTypename = &S##_getTypename;                                      \
        static constexpr auto assign = &S##_assign;                                                \
        static constexpr auto assignElements = &S##_assignElements;                                \
        static constexpr auto assignVector = &S##_assignVector;                                    \
        static constexpr auto constructCopy = &S##_constructCopy;                                  \
        static constexpr auto destruct = &S##_destruct;                                            \
        static constexpr auto getBeginEnd = &S##_getBeginEnd;                                      \
        static constexpr auto getBeginEndConst = &S##_getBeginEndConst;                            \
        static constexpr auto getBeginSize = &S##_getBeginSize;                                    \
        static constexpr auto getBeginSizeConst = &S##_getBeginSizeConst;                          \
        static constexpr auto getCapacity = &S##_getCapacity;                                      \
        static constexpr auto getElementSize = &S##_getElementSize;                                \
        static constexpr auto getSize = &S##_getSize;                                              \
        static constexpr auto pushBack = &S##_pushBack;                                            \
        static constexpr auto reserve = &S##_reserve;                                              \
        static constexpr auto reset = &S##_reset;                                                  \
        static constexpr auto resize = &S##_resize;                                                \
    };

// ---- Matrices and sets, for densities and models -------------------------

inline void fillMatrix(cmath_nmmatrix *m, int32_t rows, int32_t cols, double base)
{
    // The resize comes first because the loop writes through rowPointers up to the new dimensions.
    // A failed ASSERT leaves only this helper, so a caller goes on to its next statement with the
    // test already marked as failed.
    ASSERT_EQ(0, cmath_nmmatrix_resize(m, rows, cols));
    // The row adds tens and the column adds ones, so entries differ from each other as long as
    // there are at most ten columns. With base 1.25, entry (0, 1) is 2.25 and entry (1, 0) is
    // 11.25, so a copy that swapped rows and columns or shifted a row would be noticed.
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            m->rowPointers[i][j] = base + 10.0 * i + j;
}

// Compares two matrices entry by entry through their row pointers, so the memory layout behind the
// rows plays no part. The comparison is exact, with no tolerance, because a copy has to reproduce
// the stored doubles and not recompute them.
inline void expectSameMatrix(const cmath_nmmatrix &a, const cmath_nmmatrix &b, const char *what)
{
    // The dimensions are fatal checks because the loops below index both matrices with the bounds
    // of a. If b were smaller, going on would read past its rows.
    ASSERT_EQ(a.rows, b.rows) << what;
    ASSERT_EQ(a.cols, b.cols) << what;
    for (int32_t i = 0; i < a.rows; ++i)
        for (int32_t j = 0; j < a.cols; ++j)
            EXPECT_EQ(a.rowPointers[i][j], b.rowPointers[i][j]) << what << " (" << i << ", " << j << ")";
}

// Copies the entries into a std::vector, so that two sets can be compared with one EXPECT_EQ that
// covers length, order and values and prints both sides on a mismatch. The result no longer
// depends on the set's lifetime.
inline std::vector<uint32_t> setEntries(const cstd_vector32 &set)
{
    int32_t n = 0;
    const uint32_t *b = nullptr;
    // EXPECT is used here because GoogleTest's ASSERT macros contain a plain return and do not
    // compile in a function that returns a value. Execution therefore continues after a failure,
    // which is why n and b start as zero and null.
    EXPECT_EQ(0, cstd_vector32_getSize(&set, &n));
    EXPECT_EQ(0, cstd_vector32_getBeginConst(&set, &b));
    return std::vector<uint32_t>(b, b + n);
}

// The same conversion as setEntries for a vector of doubles. Comparing two results uses == on each
// element, so a NaN would count as different even from itself.
inline std::vector<double> doubles(const cstd_vectord &v)
{
    int32_t n = 0;
    const double *b = nullptr;
    EXPECT_EQ(0, cstd_vectord_getSize(&v, &n));
    EXPECT_EQ(0, cstd_vectord_getBeginConst(&v, &b));
    return std::vector<double>(b, b + n);
}

// The signed counterpart of setEntries, used for the list of invalid feature indices.
inline std::vector<int32_t> ints(const cstd_vector32s &v)
{
    int32_t n = 0;
    const int32_t *b = nullptr;
    EXPECT_EQ(0, cstd_vector32s_getSize(&v, &n));
    EXPECT_EQ(0, cstd_vector32s_getBeginConst(&v, &b));
    return std::vector<int32_t>(b, b + n);
}

// ---- The four cases --------------------------------------------------------

struct PatternCase {
    using Element = cmath_featurePattern;
    // Expands to the nested structs Value and Shareable, whose members are constant pointers to
    // the exported functions. PatternCase::Value::resize, for example, is the address of
    // cstd_vector_cmath_featurePattern_resize. A family that lacks one of the listed functions
    // fails to compile here.
    CONTAINER_CASE_FAMILIES(cstd_vector_cmath_featurePattern, cstd_vector_cmath_featurePatternShareable)
    static const cstd_elementVtable *table() { return &mthb::featurePatternVtable; }
    static constexpr const char16_t *typeName = u"cstd_vector_cmath_featurePatternShareable";
    // The count has to be kept in step with typeName by hand: 32 units for the value type's name
    // plus 9 for "Shareable" give 41. The buffer made by units() from that name has one entry
    // more, for the terminator.
    static constexpr std::size_t typeNameUnits = 41; // units before the terminator
    // This name is the first 32 units of typeName, so the two differ only in the suffix. A
    // comparison that stopped at the end of the shorter name would confuse them.
    static constexpr const char16_t *valueTypeName = u"cstd_vector_cmath_featurePattern";
    // Has the same 41 units as typeName, so its length alone does not tell it apart; the
    // characters in the middle have to be compared.
    static constexpr const char16_t *otherTypeName = u"cstd_vector_cmath_categoryResultShareable";

    // More values than a typed vector keeps inline, so a bytewise copy would
    // share (and free twice) a heap block.
    static void make(Element *e, int seed)
    {
        // The element may be raw storage on entry, so it is constructed before its three vectors
        // are assigned. After a successful make the caller owns the record and has to pass it to
        // release.
        ASSERT_EQ(0, cmath_featurePattern_construct(e));
        std::vector<double> values(40), uncertainties(40);
        for (int i = 0; i < 40; ++i) {
            // Seed 3 gives values 3.0, 3.5 up to 22.5 and uncertainties 0.04, 0.05 up to 0.43. A
            // different seed shifts both lists, so records made from different seeds compare
            // unequal.
            values[i] = seed + 0.5 * i;
            uncertainties[i] = 0.01 * (seed + i + 1);
        }
        // For a seed of zero or more the first index lies in 0 to 4, so it never equals 7 and both
        // indices are valid for 40 features. Seed 8 gives {3, 7}. Seeds five apart share this list
        // and are told apart by the values and uncertainties.
        const int32_t invalid[] = {seed % 5, 7};
        ASSERT_EQ(0, cstd_vectord_assignElements(&e->values, values.data(), 40));
        ASSERT_EQ(0, cstd_vectord_assignElements(&e->uncertainties, uncertainties.data(), 40));
        ASSERT_EQ(0, cstd_vector32s_assignElements(&e->invalidFeatures, invalid, 2));
    }
    // Frees what make allocated. The status check is an EXPECT, so a failing destruct is reported
    // without cutting short the caller's remaining cleanup.
    static void release(Element *e) { EXPECT_EQ(0, cmath_featurePattern_destruct(e)); }
    static void expectEqual(const Element &a, const Element &b)
    {
        // The lists are compared by content and not by address, since an independent copy has its
        // own heap blocks. A difference in length counts as a mismatch as well.
        EXPECT_EQ(doubles(a.values), doubles(b.values));
        EXPECT_EQ(doubles(a.uncertainties), doubles(b.uncertainties));
        EXPECT_EQ(ints(a.invalidFeatures), ints(b.invalidFeatures));
    }
    static void expectEmpty(const Element &a)
    {
        // Empty means that all three vectors have length zero; whatever capacity they may still
        // hold is not looked at.
        EXPECT_TRUE(doubles(a.values).empty());
        EXPECT_TRUE(doubles(a.uncertainties).empty());
        EXPECT_TRUE(ints(a.invalidFeatures).empty());
    }
};

// The plain case among the four: the record consists of two scalar fields and owns no memory. That
// is why table() returns null, make needs no construct call and release has nothing to do.
struct ResultCase {
    using Element = cmath_categoryResult;
    CONTAINER_CASE_FAMILIES(cstd_vector_cmath_categoryResult, cstd_vector_cmath_categoryResultShareable)
    static const cstd_elementVtable *table() { return nullptr; }
    static constexpr const char16_t *typeName = u"cstd_vector_cmath_categoryResultShareable";
    // Counted as 32 units for the value type's name plus 9 for the suffix, the same total as for
    // the pattern type. otherTypeName thus matches typeName in length here too.
    static constexpr std::size_t typeNameUnits = 41; // units before the terminator
    static constexpr const char16_t *valueTypeName = u"cstd_vector_cmath_categoryResult";
    static constexpr const char16_t *otherTypeName = u"cstd_vector_cmath_featurePatternShareable";

    static void make(Element *e, int seed)
    {
        // For seeds of zero or more both fields are nonzero, so a made record cannot pass
        // expectEmpty. Seed 0 gives category 100 with probability 0.5, and seed 2 gives 102 with
        // 0.25. The seed must stay above -2, where the divisor reaches zero.
        e->category = 100 + seed;
        e->probability = 1.0 / (seed + 2);
    }
    static void release(Element *) {}
    static void expectEqual(const Element &a, const Element &b)
    {
        // Exact comparison is right even for a probability such as 1.0 / 3, which is rounded once
        // in make: a copy carries the same rounded double.
        EXPECT_EQ(a.category, b.category);
        EXPECT_EQ(a.probability, b.probability);
    }
    static void expectEmpty(const Element &a)
    {
        // An empty result is one with both fields zero, the state expected of elements that were
        // created but not filled.
        EXPECT_EQ(0, a.category);
        EXPECT_EQ(0.0, a.probability);
    }
};

// The case with nested ownership: each record holds three matrices besides its scalar fields.
// ModelCase builds on make, release and expectEqual here for the densities inside a model.
struct DensityCase {
    using Element = cmath_PDFMultivariateNormal;
    CONTAINER_CASE_FAMILIES(cstd_vector_cmath_PDFMultivariateNormal,
                            cstd_vector_cmath_PDFMultivariateNormalShareable)
    static const cstd_elementVtable *table() { return &mthb::densityVtable; }
    static constexpr const char16_t *typeName = u"cstd_vector_cmath_PDFMultivariateNormalShareable";
    // 39 units for the value type's name plus 9 for the suffix. The name of the model type in
    // otherTypeName also comes to 48, so again only the characters distinguish the two.
    static constexpr std::size_t typeNameUnits = 48; // units before the terminator
    static constexpr const char16_t *valueTypeName = u"cstd_vector_cmath_PDFMultivariateNormal";
    static constexpr const char16_t *otherTypeName = u"cstd_vector_cmath_categoryModelBayesianShareable";

    // Statistics and a valid cache filled by hand, so a copy must carry all of
    // them (the values need not be a consistent density for that).
    static void make(Element *e, int seed)
    {
        // Construction has to come first, because fillMatrix resizes matrices that must already be
        // in a valid state.
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_construct(e));
        e->identifier = 200 + seed;
        // The three matrices start from different bases so that a copy which mixed them up would
        // show. With seed 1 the mean column is 1, 11, 21, the covariance starts at 1.25 and the
        // inverse at -1.5.
        fillMatrix(&e->mean, 3, 1, seed);
        fillMatrix(&e->covariance, 3, 3, seed + 0.25);
        e->sampleCount = 5 + seed;
        // The flag is set by hand and no inversion is run. It marks the two cache fields written
        // below as valid, so a copy that dropped the flag or recomputed the cache from the
        // covariance would differ in expectEqual.
        e->inverseValid = 1;
        fillMatrix(&e->inverseCovariance, 3, 3, -seed - 0.5);
        // Multiples of 0.125 are exact in binary, so seed 1 gives precisely -2.875.
        e->logDeterminant = 0.125 * seed - 3.0;
    }
    static void release(Element *e) { EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(e)); }
    static void expectEqual(const Element &a, const Element &b)
    {
        EXPECT_EQ(a.identifier, b.identifier);
        // The label names the matrix in the failure message, since all three go through the same
        // helper. A size mismatch ends only that helper, and the remaining fields are still
        // compared.
        expectSameMatrix(a.mean, b.mean, "mean");
        expectSameMatrix(a.covariance, b.covariance, "covariance");
        EXPECT_EQ(a.sampleCount, b.sampleCount);
        EXPECT_EQ(a.inverseValid, b.inverseValid);
        expectSameMatrix(a.inverseCovariance, b.inverseCovariance, "inverse covariance");
        EXPECT_EQ(a.logDeterminant, b.logDeterminant);
    }
    static void expectEmpty(const Element &a)
    {
        EXPECT_EQ(0, a.identifier);
        EXPECT_EQ(0, a.sampleCount);
        EXPECT_EQ(0, a.inverseValid);
        // The product is zero as soon as either dimension is, so a matrix with no rows but a
        // column count still passes as empty. With inverseValid at 0, the cached inverse and log
        // determinant are left out of the check.
        EXPECT_EQ(0, a.mean.rows * a.mean.cols);
        EXPECT_EQ(0, a.covariance.rows * a.covariance.cols);
    }
};

// The deepest case: a model owns a vector of sets, each with its own storage, and a vector of
// densities, each with its own matrices. A copy that stops at any of these levels would share
// memory with its source.
struct ModelCase {
    using Element = cmath_categoryModelBayesian;
    CONTAINER_CASE_FAMILIES(cstd_vector_cmath_categoryModelBayesian,
                            cstd_vector_cmath_categoryModelBayesianShareable)
    static const cstd_elementVtable *table() { return &mthb::categoryModelVtable; }
    static constexpr const char16_t *typeName = u"cstd_vector_cmath_categoryModelBayesianShareable";
    // 39 units for the value type's name plus 9 for the suffix, equal in length to the density
    // type's name in otherTypeName.
    static constexpr std::size_t typeNameUnits = 48; // units before the terminator
    static constexpr const char16_t *valueTypeName = u"cstd_vector_cmath_categoryModelBayesian";
    static constexpr const char16_t *otherTypeName = u"cstd_vector_cmath_PDFMultivariateNormalShareable";

    // Two feature sets and one hand-filled density per set.
    static void make(Element *e, int seed)
    {
        ASSERT_EQ(0, cmath_categoryModelBayesian_construct(e));
        e->identifier = 300 + seed;
        const uint32_t first[] = {0, 1, 2};
        // For seeds of zero or more this entry is at least 3, so it never repeats a feature of the
        // first set. Seed 2 gives the sets {0, 1, 2} and {5}, which also differ in length.
        const uint32_t second[] = {static_cast<uint32_t>(3 + seed)};
        cstd_vector32 set;
        ASSERT_EQ(0, cstd_vector32_construct(&set, 0));
        ASSERT_EQ(0, cstd_vector32_assignElements(&set, first, 3));
        ASSERT_EQ(0, cstd_vector_vector32_pushBack(&e->dependentFeatureSets, &set));
        // The same local set is refilled after the first push and destroyed after the second, so
        // the model's vector has to hold copies of its own. If it merely referred to the local
        // storage, both entries would be wrong when read back.
        ASSERT_EQ(0, cstd_vector32_assignElements(&set, second, 1));
        ASSERT_EQ(0, cstd_vector_vector32_pushBack(&e->dependentFeatureSets, &set));
        ASSERT_EQ(0, cstd_vector32_destruct(&set));
        // The densities come from neighbouring seeds, so they differ: seed 2 gives identifiers 202
        // and 203. Both are three-dimensional although the second set names one feature, which is
        // enough for copying and comparing but not meant for classification.
        for (int k = 0; k < 2; ++k) {
            cmath_PDFMultivariateNormal d;
            DensityCase::make(&d, seed + k);
            ASSERT_EQ(0, cstd_vector__pushBack(&e->densities, &d));
            // The local density is released after each push, so the model must not depend on its
            // matrices. Construct and destruct stay paired within one pass of the loop.
            DensityCase::release(&d);
        }
    }
    static void release(Element *e) { EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(e)); }
    static void expectEqual(const Element &a, const Element &b)
    {
        EXPECT_EQ(a.identifier, b.identifier);
        int32_t na = 0, nb = 0;
        const cstd_vector32 *sa = nullptr, *sb = nullptr;
        ASSERT_EQ(0, cstd_vector_vector32_getSize(&a.dependentFeatureSets, &na));
        ASSERT_EQ(0, cstd_vector_vector32_getSize(&b.dependentFeatureSets, &nb));
        // The counts must agree before the loop, which indexes both arrays with na. Both variables
        // are then used again for the densities further down.
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, cstd_vector_vector32_getBeginConst(&a.dependentFeatureSets, &sa));
        ASSERT_EQ(0, cstd_vector_vector32_getBeginConst(&b.dependentFeatureSets, &sb));
        for (int32_t i = 0; i < na; ++i)
            EXPECT_EQ(setEntries(sa[i]), setEntries(sb[i])) << "set " << i;
        const void *da = nullptr, *db = nullptr;
        // The densities sit in the untyped vector, which hands out void pointers. The elements are
        // therefore cast to the density type before indexing, so that the step from one to the
        // next is the size of a density.
        ASSERT_EQ(0, cstd_vector__getBeginSize32Const(&a.densities, &da, &na));
        ASSERT_EQ(0, cstd_vector__getBeginSize32Const(&b.densities, &db, &nb));
        ASSERT_EQ(na, nb);
        // Order matters in this comparison. A model from seed 2 holds densities 202 and 203 and
        // one from seed 3 holds 203 and 204, so checking only that some density is shared would
        // not tell them apart.
        for (int32_t i = 0; i < na; ++i)
            DensityCase::expectEqual(static_cast<const cmath_PDFMultivariateNormal *>(da)[i],
                                     static_cast<const cmath_PDFMultivariateNormal *>(db)[i]);
    }
    static void expectEmpty(const Element &a)
    {
        EXPECT_EQ(0, a.identifier);
        // Starts at -1 so that a size call that reports success without writing its result fails
        // the first zero check.
        int32_t n = -1;
        EXPECT_EQ(0, cstd_vector_vector32_getSize(&a.dependentFeatureSets, &n));
        EXPECT_EQ(0, n);
        EXPECT_EQ(0, cstd_vector__getSize32(&a.densities, &n));
        EXPECT_EQ(0, n);
    }
};

// A zero-terminated 16-bit name from a literal; extra units are appended
// before the terminator.
inline std::vector<uint16_t> units(const char16_t *text, const std::u16string &extra = u"")
{
    // A copy is needed because char16_t and uint16_t are distinct types, and a pointer to one does
    // not convert to a pointer to the other. The returned vector owns the characters, so it must
    // outlive any pointer taken from data().
    std::vector<uint16_t> out;
    // Reads up to the first zero unit, so text must be non-null and terminated.
    for (const char16_t *c = text; *c != 0; ++c)
        out.push_back(static_cast<uint16_t>(*c));
    // These units are copied by the string's own length and not up to a zero. With text u"ab" and
    // extra u"c" the result is a, b, c, 0, a name that begins like the original but is one unit
    // longer.
    for (char16_t c : extra)
        out.push_back(static_cast<uint16_t>(c));
    // The terminator is part of the vector, so its size is one more than the length of the name:
    // 42 for a name of 41 units.
    out.push_back(0);
    return out;
}

} // namespace containers_test
