// Owners and views of estimators for tests: an estimator released at the end
// of a scope, a block of labelled rows, and a snapshot of everything an
// estimator shows (options, classes, its stored form and the log-likelihoods
// of probe rows), bit for bit, to tell an estimator that a failed call left
// alone from one it changed.
#pragma once

#include <mthb/estimator.h>

#include "datasets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

struct Estimator {
    cmath_estimator *e = nullptr;
    Estimator() { EXPECT_EQ(0, cmath_estimator_new(&e)); }
    ~Estimator()
    {
        if (e != nullptr) {
            EXPECT_EQ(0, cmath_estimator_delete(&e));
        }
    }
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;
    operator cmath_estimator *() const { return e; }
};

// rows x cols values, row-major, and a label per row.
struct Rows {
    std::vector<double> values;
    intptr_t rows = 0;
    intptr_t cols = 0;
    std::vector<int32_t> labels;

    cmath_matrixView view() const { return cmath_matrixView{values.data(), rows, cols, cols, 1}; }
    double &at(intptr_t i, intptr_t j) { return values[static_cast<size_t>(i * cols + j)]; }
    // The same block stored column after column in storage.
    cmath_matrixView columnMajor(std::vector<double> &storage) const
    {
        storage.assign(values.size(), 0.0);
        for (intptr_t i = 0; i < rows; ++i)
            for (intptr_t j = 0; j < cols; ++j)
                storage[static_cast<size_t>(j * rows + i)] = values[static_cast<size_t>(i * cols + j)];
        return cmath_matrixView{storage.data(), rows, cols, 1, rows};
    }
    // Rows [first, first + count) as a block of their own.
    Rows slice(intptr_t first, intptr_t count) const
    {
        Rows r;
        r.rows = count;
        r.cols = cols;
        r.values.assign(values.begin() + first * cols, values.begin() + (first + count) * cols);
        r.labels.assign(labels.begin() + first, labels.begin() + first + count);
        return r;
    }
};

// The rows of a labelled data set (datasets.hpp) as one block.
inline Rows rowsOf(const LabelledData &data)
{
    Rows r;
    r.rows = static_cast<intptr_t>(data.rows.size());
    r.cols = data.features;
    for (const std::vector<double> &row : data.rows)
        r.values.insert(r.values.end(), row.begin(), row.end());
    r.labels = data.labels;
    return r;
}

// A byte vector for the stored form, released at the end of the scope.
struct Bytes {
    cstd_vector v;
    Bytes() { EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, 1, nullptr)); }
    ~Bytes() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    std::vector<uint8_t> contents() const
    {
        const auto *b = static_cast<const uint8_t *>(cstd_vector__elementsOf(&v));
        return std::vector<uint8_t>(b, b + cstd_vector__sizeOf(&v));
    }
};

// The bytes of a file.
inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stored form of e, empty for an empty estimator.
inline std::vector<uint8_t> storedForm(const cmath_estimator *e)
{
    int32_t state = -1;
    EXPECT_EQ(0, cmath_estimator_getState(e, &state));
    if (state == CMATH_ESTIMATOR_EMPTY)
        return {};
    Bytes b;
    EXPECT_EQ(0, cmath_estimator_serialize(e, &b.v));
    return b.contents();
}

// The bits of a vector of doubles, so that NaN equals NaN.
inline std::vector<uint64_t> bitsOf(const std::vector<double> &values)
{
    std::vector<uint64_t> bits(values.size());
    if (!values.empty())
        std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
    return bits;
}

struct Snapshot {
    int32_t state = -1, features = -1, classes = -1;
    int32_t setKind = -1, groupCount = -1, prior = -1, priorKind = -1, priorCount = -1, missing = -1;
    int64_t limit = -1;
    std::vector<int32_t> groupSizes, groupIndices, priorLabels, labels, leftOut;
    std::vector<uint64_t> givenPriors, classPriors, logLikelihoods;
    std::vector<int64_t> rows;
    std::vector<std::string> names;
    std::vector<uint8_t> stored;

    bool operator==(const Snapshot &o) const
    {
        return state == o.state && features == o.features && classes == o.classes && setKind == o.setKind &&
               groupCount == o.groupCount && prior == o.prior && priorKind == o.priorKind &&
               priorCount == o.priorCount && missing == o.missing && limit == o.limit &&
               groupSizes == o.groupSizes && groupIndices == o.groupIndices && priorLabels == o.priorLabels &&
               labels == o.labels && leftOut == o.leftOut && givenPriors == o.givenPriors &&
               classPriors == o.classPriors && logLikelihoods == o.logLikelihoods && rows == o.rows &&
               names == o.names && stored == o.stored;
    }
};

// Everything e shows; the log-likelihoods of probe when it is ready and the
// probe has its width.
inline Snapshot snapshot(const cmath_estimator *e, const Rows *probe = nullptr)
{
    Snapshot s;
    EXPECT_EQ(0, cmath_estimator_getState(e, &s.state));
    EXPECT_EQ(0, cmath_estimator_getFeatureCount(e, &s.features));
    EXPECT_EQ(0, cmath_estimator_getClassCount(e, &s.classes));
    EXPECT_EQ(0, cmath_estimator_getFeatureSetsOption(e, &s.setKind, &s.groupCount, nullptr, nullptr));
    s.groupSizes.assign(static_cast<size_t>(s.groupCount), 0);
    EXPECT_EQ(0, cmath_estimator_getFeatureSetsOption(e, nullptr, nullptr, s.groupSizes.data(), nullptr));
    size_t total = 0;
    for (int32_t n : s.groupSizes)
        total += static_cast<size_t>(n);
    s.groupIndices.assign(total, 0);
    EXPECT_EQ(0, cmath_estimator_getFeatureSetsOption(e, nullptr, nullptr, s.groupSizes.data(), s.groupIndices.data()));
    EXPECT_EQ(0, cmath_estimator_getPriorStrength(e, &s.prior));
    EXPECT_EQ(0, cmath_estimator_getClassPriorsOption(e, &s.priorKind, &s.priorCount, nullptr, nullptr));
    s.priorLabels.assign(static_cast<size_t>(s.priorCount), 0);
    std::vector<double> given(static_cast<size_t>(s.priorCount));
    EXPECT_EQ(0, cmath_estimator_getClassPriorsOption(e, nullptr, nullptr, s.priorLabels.data(), given.data()));
    s.givenPriors = bitsOf(given);
    EXPECT_EQ(0, cmath_estimator_getMissingValues(e, &s.missing));
    EXPECT_EQ(0, cmath_estimator_getMemoryLimit(e, &s.limit));
    const auto K = static_cast<size_t>(s.classes);
    s.labels.assign(K, 0);
    s.rows.assign(K, 0);
    std::vector<double> priors(K);
    EXPECT_EQ(0, cmath_estimator_getClasses(e, s.labels.data(), s.rows.data(), priors.data()));
    s.classPriors = bitsOf(priors);
    for (int32_t k = 0; k < s.classes; ++k) {
        const char *name = nullptr;
        EXPECT_EQ(0, cmath_estimator_getClassName(e, k, &name));
        s.names.push_back(name != nullptr ? name : "");
    }
    int32_t left = 0;
    EXPECT_EQ(0, cmath_estimator_getLeftOut(e, &left, nullptr));
    s.leftOut.assign(static_cast<size_t>(left), 0);
    EXPECT_EQ(0, cmath_estimator_getLeftOut(e, &left, s.leftOut.data()));
    s.stored = storedForm(e);
    if (probe != nullptr && s.state == CMATH_ESTIMATOR_READY && probe->cols == s.features) {
        std::vector<double> l(static_cast<size_t>(probe->rows) * K);
        const cmath_matrixView v = probe->view();
        EXPECT_EQ(0, cmath_estimator_logLikelihoods(e, &v, l.data(), nullptr));
        s.logLikelihoods = bitsOf(l);
    }
    return s;
}

} // namespace testing_support
