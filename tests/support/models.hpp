// Small owners of densities, category models and lists of them for tests: each
// constructs its record on creation and destructs it on destruction, checking
// both succeed. The element tables here are built from the exported lifecycle
// operations alone, so tests of the public interface need nothing internal.
#pragma once

#include <mthb/mthb.h>

#include "records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testing_support {

using FeatureSets = std::vector<std::vector<int32_t>>;

// Element operations for vectors of patterns, used by Batch. Each captureless lambda casts the
// untyped element back to its record type and passes the operation's status on unchanged. The
// table is a function-local static, built on the first call, so its address stays valid for
// vectors that outlive the call.
inline const cstd_elementVtable &patternTable()
{
    static const cstd_elementVtable table{
        [](void *e) { return cmath_featurePattern_construct(static_cast<cmath_featurePattern *>(e)); },
        [](void *e, const void *s) {
            return cmath_featurePattern_constructCopy(static_cast<cmath_featurePattern *>(e),
                                                      static_cast<const cmath_featurePattern *>(s));
        },
        [](void *e, const void *s) {
            return cmath_featurePattern_assign(static_cast<cmath_featurePattern *>(e),
                                               static_cast<const cmath_featurePattern *>(s));
        },
        [](void *e) { return cmath_featurePattern_destruct(static_cast<cmath_featurePattern *>(e)); },
        0x00000000FFFFFFFFull,
    };
    return table;
}

// The entries are matched by position: construct, copy-construct, assign, destruct. The two middle
// ones have the same signature, so swapping them would still compile, yet one has to build an
// element in raw storage and the other to overwrite an existing one.
inline const cstd_elementVtable &modelTable()
{
    static const cstd_elementVtable table{
        [](void *e) {
            return cmath_categoryModelBayesian_construct(static_cast<cmath_categoryModelBayesian *>(e));
        },
        [](void *e, const void *s) {
            return cmath_categoryModelBayesian_constructCopy(
                static_cast<cmath_categoryModelBayesian *>(e),
                static_cast<const cmath_categoryModelBayesian *>(s));
        },
        [](void *e, const void *s) {
            return cmath_categoryModelBayesian_assign(static_cast<cmath_categoryModelBayesian *>(e),
                                                      static_cast<const cmath_categoryModelBayesian *>(s));
        },
        [](void *e) {
            return cmath_categoryModelBayesian_destruct(static_cast<cmath_categoryModelBayesian *>(e));
        },
        0x00000000FFFFFFFFull,
    };
    return table;
}

// Elements (i, j) of a matrix, row by row.
inline std::vector<double> elements(const cmath_nmmatrix &m)
{
    std::vector<double> out;
    // Goes through the row pointers, so it does not assume that rows lie next to each other in
    // memory. Element (i, j) lands at index i * cols + j: in a 2 x 3 matrix, (1, 0) becomes
    // out[3]. With no rows or no columns the result is empty.
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j)
            out.push_back(m.rowPointers[i][j]);
    return out;
}

struct Sets {
    cstd_vector_vector32 v;
    // Without an argument this is a valid list of no sets, not an unconstructed record.
    explicit Sets(const FeatureSets &sets = {})
    {
        EXPECT_EQ(0, cstd_vector_vector32_construct(&v, 0));
        for (const std::vector<int32_t> &s : sets) {
            cstd_vector32 set;
            EXPECT_EQ(0, cstd_vector32_construct(&set, 0));
            // The record stores unsigned words, so each index is converted here and converted back
            // in read(); -1 travels as 4294967295 and returns as -1.
            std::vector<uint32_t> words(s.begin(), s.end());
            EXPECT_EQ(0, cstd_vector32_assignElements(&set, words.data(), static_cast<intptr_t>(words.size())));
            EXPECT_EQ(0, cstd_vector_vector32_pushBack(&v, &set));
            // The temporary set is constructed and destructed in each pass, so v must not depend
            // on it after the push.
            EXPECT_EQ(0, cstd_vector32_destruct(&set));
        }
    }
    // Braced lists of sets bind here, not to a conversion to the deleted copy.
    Sets(std::initializer_list<std::vector<int32_t>> sets) : Sets(FeatureSets(sets)) {}
    ~Sets() { EXPECT_EQ(0, cstd_vector_vector32_destruct(&v)); }
    // A memberwise copy would leave two owners that both destruct the same record.
    Sets(const Sets &) = delete;
    Sets &operator=(const Sets &) = delete;

    // Static, so that it can also read a list inside another record, as Model::sets() does,
    // without taking ownership.
    static FeatureSets read(const cstd_vector_vector32 &v)
    {
        int32_t n = 0;
        const cstd_vector32 *b = nullptr;
        EXPECT_EQ(0, cstd_vector_vector32_getSize(&v, &n));
        EXPECT_EQ(0, cstd_vector_vector32_getBeginConst(&v, &b));
        FeatureSets out;
        for (int32_t i = 0; i < n; ++i) {
            int32_t k = 0;
            const uint32_t *w = nullptr;
            EXPECT_EQ(0, cstd_vector32_getSize(&b[i], &k));
            EXPECT_EQ(0, cstd_vector32_getBeginConst(&b[i], &w));
            // The inner vector is added before its values are read, so an empty set keeps its
            // place: {{0, 1}, {}} comes back as two sets.
            out.emplace_back();
            for (int32_t j = 0; j < k; ++j)
                out.back().push_back(static_cast<int32_t>(w[j]));
        }
        return out;
    }
};

// A batch of patterns for the training update.
struct Batch {
    cstd_vector_cmath_featurePattern v;
    // The uncertainties may be fewer than the value rows. With three value rows and one
    // uncertainty row, pattern 0 gets that row and patterns 1 and 2 get empty uncertainties.
    explicit Batch(const std::vector<std::vector<double>> &values,
                   const std::vector<std::vector<double>> &uncertainties = {})
    {
        // The element size and the table must describe the same type, because the generic vector
        // sees only untyped memory.
        EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, sizeof(cmath_featurePattern), &patternTable()));
        for (size_t i = 0; i < values.size(); ++i) {
            Pattern p(values[i], i < uncertainties.size() ? uncertainties[i] : std::vector<double>{});
            EXPECT_EQ(0, cstd_vector__pushBack(&v, &p.p));
        }
    }
    ~Batch() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
};

struct Density {
    cmath_PDFMultivariateNormal d;
    Density() { EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d)); }
    ~Density() { EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d)); }
    Density(const Density &) = delete;
    Density &operator=(const Density &) = delete;
    // Returns the status unchecked, so that a test can also expect a failure. The batch lives only
    // for the duration of the call.
    int32_t train(const std::vector<std::vector<double>> &values,
                  const std::vector<std::vector<double>> &uncertainties = {})
    {
        Batch b(values, uncertainties);
        return cmath_PDFMultivariateNormal_updateWithDataNormalize(&d, &b.v, 1.0);
    }
};

struct Model {
    cmath_categoryModelBayesian m;
    Model() { EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&m)); }
    // Delegating to Model() first means that m is constructed before setSets() touches it.
    explicit Model(const FeatureSets &sets, int32_t identifier = 0) : Model()
    {
        setSets(sets);
        m.identifier = identifier;
    }
    // Takes braced lists: Model({{0, 1}, {2}}, 7) has the sets {0, 1} and {2} and the identifier
    // 7.
    Model(std::initializer_list<std::vector<int32_t>> sets, int32_t identifier = 0)
        : Model(FeatureSets(sets), identifier)
    {
    }
    ~Model() { EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&m)); }
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // A failure here is recorded as a test failure rather than returned, unlike in adapt().
    void setSets(const FeatureSets &sets)
    {
        Sets s(sets);
        EXPECT_EQ(0, cmath_categoryModelBayesian_setDependentFeatureSets(&m, &s.v));
    }
    // Reads the sets back from the record, not from what the test passed in.
    FeatureSets sets() const { return Sets::read(m.dependentFeatureSets); }
    // The status goes to the caller unchecked; the pattern is destructed on return.
    int32_t adapt(const std::vector<double> &values, const std::vector<double> &uncertainties = {},
                  const std::vector<int32_t> &invalid = {})
    {
        Pattern p(values, uncertainties, invalid);
        return cmath_categoryModelBayesian_adapt(&m, &p.p);
    }
    int32_t densityCount() const
    {
        // Starts at -1, so that a failed call which writes nothing is not mistaken for a model
        // without densities.
        int32_t n = -1;
        EXPECT_EQ(0, cstd_vector__getSize32(&m.densities, &n));
        return n;
    }
    // There is no bounds check: i must lie in [0, densityCount()). The reference points into the
    // model's own vector, so do not keep it across calls that may change the densities.
    const cmath_PDFMultivariateNormal &density(int32_t i) const
    {
        const void *b = nullptr;
        EXPECT_EQ(0, cstd_vector__getBeginConst(&m.densities, &b));
        return static_cast<const cmath_PDFMultivariateNormal *>(b)[i];
    }
    // Gives write access to the stored density itself, so a test can alter the model in place.
    cmath_PDFMultivariateNormal &density(int32_t i)
    {
        void *b = nullptr;
        EXPECT_EQ(0, cstd_vector__getBegin(&m.densities, &b));
        return static_cast<cmath_PDFMultivariateNormal *>(b)[i];
    }
    std::vector<int32_t> sampleCounts() const
    {
        std::vector<int32_t> out;
        // The counts follow the order of the densities, one for each.
        for (int32_t i = 0; i < densityCount(); ++i)
            out.push_back(density(i).sampleCount);
        return out;
    }
};

// A value vector of category models, as classification takes them.
struct Models {
    cstd_vector_cmath_categoryModelBayesian v;
    Models() { EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, sizeof(cmath_categoryModelBayesian), &modelTable())); }
    ~Models() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Models(const Models &) = delete;
    Models &operator=(const Models &) = delete;
    void add(const cmath_categoryModelBayesian &model) { EXPECT_EQ(0, cstd_vector__pushBack(&v, &model)); }
    // The start of the storage is fetched on every call because add() may move the elements; do
    // not hold the reference across an add(). The index is not checked.
    cmath_categoryModelBayesian &operator[](int32_t i)
    {
        void *b = nullptr;
        EXPECT_EQ(0, cstd_vector__getBegin(&v, &b));
        return static_cast<cmath_categoryModelBayesian *>(b)[i];
    }
};

} // namespace testing_support
