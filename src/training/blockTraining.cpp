// Training from a block of rows read in place: a density learns every column
// of the rows, or a list of category models learns labelled rows, each
// model's sets their columns; both through foldRows, all or nothing.
#include "training/foldRows.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"

namespace {

using mthb::Buffer;
using mthb::Frame;

// A block view and flags the calls accept.
int32_t checkBlock(const cmath_matrixView *X, int32_t flags)
{
    if (X == nullptr || X->rows < 0 || X->cols < 0 || (flags & ~CMATH_BLOCK_SKIP_NAN) != 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    if (X->data == nullptr && X->rows > 0 && X->cols > 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    return 0;
}

int32_t releaseLabels(mthb::LabelMap *map)
{
    return map->release();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithBlock(cmath_PDFMultivariateNormal *density,
                                                             const cmath_matrixView *X, int32_t flags)
{
    Frame<1> f;
    MTHB_TRY(f, checkBlock(X, flags));
    if (X->cols > INT32_MAX)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    const auto d = static_cast<int32_t>(X->cols);
    if (density->sampleCount != 0 && density->mean.rows != d)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    if (X->rows == 0)
        return f.exit();
    Buffer<uint32_t, 64> columns;
    MTHB_TRY(f, columns.obtain(f, static_cast<std::size_t>(d)));
    for (int32_t k = 0; k < d; ++k)
        columns.data[k] = static_cast<uint32_t>(k);
    const uint32_t *every = columns.data;
    const mthb::FoldSets sets{1, &every, &d};
    cmath_PDFMultivariateNormal *const targets[] = {density};
    MTHB_TRY(f,
             mthb::foldRows(*X, nullptr, nullptr, targets, &sets, false, (flags & CMATH_BLOCK_SKIP_NAN) != 0, nullptr));
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_adaptBlock(cstd_vector_cmath_categoryModelBayesian *models,
                                                        const cmath_matrixView *X, const int32_t *labels, int32_t flags)
{
    Frame<9> f;
    MTHB_TRY(f, checkBlock(X, flags));
    if (X->rows > 0 && labels == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (X->rows == 0)
        return f.exit();
    int32_t K = 0;
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(models, &K));
    MTHB_TRY(f, cstd_vector__getBegin(models, &begin));
    auto *model = static_cast<cmath_categoryModelBayesian *>(begin);

    // The models by identifier, and those that rows have.
    Buffer<int32_t, 16> identifiers;
    Buffer<char, 16> hasRows;
    MTHB_TRY(f, identifiers.obtain(f, static_cast<std::size_t>(K)));
    MTHB_TRY(f, hasRows.obtain(f, static_cast<std::size_t>(K)));
    for (int32_t i = 0; i < K; ++i) {
        identifiers.data[i] = model[i].identifier;
        hasRows.data[i] = 0;
    }
    mthb::LabelMap byIdentifier;
    f.always<releaseLabels>(&byIdentifier);
    int32_t duplicate = -1;
    MTHB_TRY(f, byIdentifier.ofKeys(identifiers.data, K, &duplicate));
    if (duplicate >= 0)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    for (intptr_t r = 0; r < X->rows; ++r) {
        const int32_t i = byIdentifier.find(labels[r]);
        if (i < 0)
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        hasRows.data[i] = 1;
    }

    // The sets of each model that rows have, checked against its densities
    // and the block's columns.
    std::size_t setTotal = 0;
    for (int32_t i = 0; i < K; ++i) {
        int32_t sets = 0;
        if (hasRows.data[i] != 0)
            MTHB_TRY(f, cstd_vector_vector32_getSize(&model[i].dependentFeatureSets, &sets));
        setTotal += static_cast<std::size_t>(sets);
    }
    Buffer<mthb::FoldSets, 8> sets;
    Buffer<const uint32_t *, 16> columns;
    Buffer<int32_t, 16> sizes;
    Buffer<cmath_PDFMultivariateNormal *, 8> targets;
    MTHB_TRY(f, sets.obtain(f, static_cast<std::size_t>(K)));
    MTHB_TRY(f, columns.obtain(f, setTotal));
    MTHB_TRY(f, sizes.obtain(f, setTotal));
    MTHB_TRY(f, targets.obtain(f, static_cast<std::size_t>(K)));
    cmath_PDFMultivariateNormal none; // the densities of a model without sets: never read
    std::size_t used = 0;
    for (int32_t i = 0; i < K; ++i) {
        mthb::FoldSets &s = sets.data[i];
        s = mthb::FoldSets{0, columns.data + used, sizes.data + used};
        targets.data[i] = nullptr;
        if (hasRows.data[i] == 0)
            continue;
        int32_t densities = 0;
        const cstd_vector32 *set = nullptr;
        MTHB_TRY(f, cstd_vector_vector32_getSize(&model[i].dependentFeatureSets, &s.count));
        MTHB_TRY(f, cstd_vector__getSize32(&model[i].densities, &densities));
        if (densities != 0 && densities != s.count)
            MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
        if (s.count > 0)
            MTHB_TRY(f, cstd_vector_vector32_getBeginConst(&model[i].dependentFeatureSets, &set));
        for (int32_t j = 0; j < s.count; ++j) {
            int32_t n = 0;
            const uint32_t *indices = nullptr;
            MTHB_TRY(f, cstd_vector32_getSize(&set[j], &n));
            MTHB_TRY(f, cstd_vector32_getBeginConst(&set[j], &indices));
            for (int32_t q = 0; q < n; ++q)
                if (static_cast<int32_t>(indices[q]) < 0 || static_cast<int32_t>(indices[q]) >= X->cols)
                    MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            columns.data[used + static_cast<std::size_t>(j)] = indices;
            sizes.data[used + static_cast<std::size_t>(j)] = n;
        }
        used += static_cast<std::size_t>(s.count);
        targets.data[i] = &none;
    }

    // A model not adapted yet gets one untrained density per set (marked 2
    // in hasRows), taken away again should the call fail.
    int32_t status = 0;
    for (int32_t i = 0; i < K && status >= 0; ++i) {
        if (targets.data[i] == nullptr || sets.data[i].count == 0)
            continue;
        int32_t densities = 0;
        void *start = nullptr;
        status = cstd_vector__getSize32(&model[i].densities, &densities);
        if (status >= 0 && densities == 0) {
            status = cstd_vector__resize(&model[i].densities, sets.data[i].count);
            if (status >= 0)
                hasRows.data[i] = 2;
        }
        if (status >= 0)
            status = cstd_vector__getBegin(&model[i].densities, &start);
        targets.data[i] = static_cast<cmath_PDFMultivariateNormal *>(start);
    }
    if (status >= 0)
        status = mthb::foldRows(*X, labels, &byIdentifier, targets.data, sets.data, true,
                                (flags & CMATH_BLOCK_SKIP_NAN) != 0, nullptr);
    if (status < 0) {
        // The densities made here go again while they have learnt nothing
        // (the fold is all or nothing, but for a release failing at its very
        // end); a release failing here leaves them, untrained.
        for (int32_t i = 0; i < K; ++i) {
            bool learnt = false;
            for (int32_t j = 0; hasRows.data[i] == 2 && targets.data[i] != nullptr && j < sets.data[i].count; ++j)
                learnt = learnt || targets.data[i][j].sampleCount != 0;
            if (hasRows.data[i] == 2 && !learnt)
                cstd_vector__resize(&model[i].densities, 0);
        }
        MTHB_FAIL(f, status);
    }
    return f.exit();
}

} // extern "C"
