// Matrix storage, element access, elementwise operations and products.
#include <mthb/cmath_nmmatrix.h>

#include "internal.hpp"

#include <cstring>
#include <utility>

namespace cmath_detail {

namespace {

// Releases *block if it is not null; returns the first failure in *status.
// A block replaced by a larger one has no other owner, so a failed release is
// tried once more rather than losing the block; the failure is still reported.
void releaseBlock(void **block, int32_t *status)
{
    if (*block == nullptr)
        return;
    const int32_t freed = csys_memory_free_internal(block);
    if (freed < 0) {
        if (*status >= 0)
            *status = freed;
        csys_memory_free_internal(block);
    }
}

} // namespace

// A cache line.
constexpr uint64_t kLine = 64;

// The row pointers of a matrix without rows: never read, never written, so
// one array serves every such matrix.
double *noRows[1] = {nullptr};

int32_t resizeStorage(cmath_nmmatrix *m, int32_t rows, int32_t cols)
{
    if (rows < 0 || cols < 0)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    // The block: the row pointers, then the elements, which start on a cache
    // line when they fill one at least (the scoring loops read whole rows;
    // rows that straddle lines cost them up to a fifth more at 30 features).
    // The elements follow the row pointers at a multiple of 8 bytes, so a
    // line start is at most kLine - 8 bytes further.
    const uint64_t rowBytes = static_cast<uint64_t>(rows) * sizeof(double *);
    const uint64_t offset = (rowBytes + alignof(double) - 1) / alignof(double) * alignof(double);
    const bool aligned = static_cast<uint64_t>(count) * sizeof(double) >= kLine;
    const uint64_t padding = aligned ? kLine - sizeof(double) : 0;
    if (count > INT32_MAX ||
        static_cast<uint64_t>(count) > (static_cast<uint64_t>(INTPTR_MAX) - offset - padding) / sizeof(double))
        return CMATH_STATUS_SIZE_OVERFLOW;
    const uint64_t need = offset + padding + static_cast<uint64_t>(count) * sizeof(double);

    if (rows == 0) {
        m->rowPointers = noRows;
        m->rows = 0;
        m->cols = cols;
        return 0;
    }
    // A larger block is obtained before anything is changed, so that a
    // failure leaves m as it was; it then replaces the outgrown one.
    int32_t status = 0;
    if (need > static_cast<uint64_t>(m->capacity)) {
        void *larger = nullptr;
        const int32_t s = csys_memory_alloc_internal(static_cast<intptr_t>(need), &larger);
        if (s < 0)
            return s;
        releaseBlock(&m->block, &status);
        m->block = larger;
        m->capacity = static_cast<intptr_t>(need);
    }
    auto *const rowArray = static_cast<double **>(m->block);
    uintptr_t start = reinterpret_cast<uintptr_t>(m->block) + offset;
    if (aligned)
        start = (start + kLine - 1) & ~static_cast<uintptr_t>(kLine - 1);
    auto *const elements = reinterpret_cast<double *>(start);
    if (count > 0)
        std::memset(elements, 0, static_cast<size_t>(count) * sizeof(double));
    for (int32_t i = 0; i < rows; ++i)
        rowArray[i] = elements + static_cast<int64_t>(i) * cols;
    m->rowPointers = rowArray;
    m->rows = rows;
    m->cols = cols;
    return status;
}

} // namespace cmath_detail

using cmath_detail::resizeStorage;

namespace {

// Dot product of two runs of n doubles. Four partial sums break the chain of
// dependent additions, so the loop runs at the multiplier's throughput rather
// than the adder's latency; the sums are combined pairwise at the end.
double dot(const double *x, const double *y, int32_t n)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += x[k] * y[k];
        s1 += x[k + 1] * y[k + 1];
        s2 += x[k + 2] * y[k + 2];
        s3 += x[k + 3] * y[k + 3];
    }
    for (; k < n; ++k)
        s0 += x[k] * y[k];
    return (s0 + s1) + (s2 + s3);
}

bool sameShape(const cmath_nmmatrix *a, const cmath_nmmatrix *b)
{
    return a->rows == b->rows && a->cols == b->cols;
}

// a <- a + sign * b for matching shapes.
int32_t addScaled(cmath_nmmatrix *a, const cmath_nmmatrix *b, bool subtract)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (a == nullptr || b == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    if (!sameShape(a, b))
        return CMATH_STATUS_SHAPE_MISMATCH;
    for (int32_t i = 0; i < a->rows; ++i) {
        double *ra = a->rowPointers[i];
        const double *rb = b->rowPointers[i];
        for (int32_t j = 0; j < a->cols; ++j)
            ra[j] = subtract ? ra[j] - rb[j] : ra[j] + rb[j];
    }
    return csys_faultInjection_result_(inj, 0);
}

} // namespace

extern "C" {

int32_t cmath_nmmatrix_construct(cmath_nmmatrix *m)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    m->rowPointers = cmath_detail::noRows;
    m->rows = 0;
    m->cols = 0;
    m->capacity = 0;
    m->block = nullptr;
    return csys_faultInjection_result_(inj, 0);
}

int32_t cmath_nmmatrix_destruct(cmath_nmmatrix *m)
{
    const int32_t inj = csys_faultInjection_check_(1);
    if (inj < 0)
        return inj;
    if (m == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    // A block whose release fails stays with m, so that destructing m again
    // releases it; m is then no longer usable, only destructible.
    if (m->block != nullptr) {
        const int32_t s = csys_memory_free_internal(&m->block);
        if (s < 0)
            return s;
        m->capacity = 0;
    }
    m->rowPointers = nullptr;
    m->rows = 0;
    m->cols = 0;
    return csys_faultInjection_result_(inj, 0);
}

int32_t cmath_nmmatrix_resize(cmath_nmmatrix *m, int32_t rows, int32_t cols)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    return csys_faultInjection_result_(inj, resizeStorage(m, rows, cols));
}

int32_t cmath_nmmatrix_assign(cmath_nmmatrix *dst, const cmath_nmmatrix *src)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (dst == nullptr || src == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    if (dst == src)
        return csys_faultInjection_result_(inj, 0);
    const int32_t status = resizeStorage(dst, src->rows, src->cols);
    if (status < 0)
        return status;
    for (int32_t i = 0; i < src->rows && src->cols > 0; ++i)
        std::memcpy(dst->rowPointers[i], src->rowPointers[i],
                    static_cast<size_t>(src->cols) * sizeof(double));
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_addmat(cmath_nmmatrix *a, const cmath_nmmatrix *b)
{
    return addScaled(a, b, false);
}

int32_t cmath_nmmatrix_submat(cmath_nmmatrix *a, const cmath_nmmatrix *b)
{
    return addScaled(a, b, true);
}

int32_t cmath_nmmatrix_scale(cmath_nmmatrix *a, double s)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (a == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    for (int32_t i = 0; i < a->rows; ++i) {
        double *row = a->rowPointers[i];
        for (int32_t j = 0; j < a->cols; ++j)
            row[j] *= s;
    }
    return csys_faultInjection_result_(inj, 0);
}

int32_t cmath_nmmatrix_transpose(const cmath_nmmatrix *src, cmath_nmmatrix *dst)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (src == nullptr || dst == nullptr || src == dst)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int32_t status = resizeStorage(dst, src->cols, src->rows);
    if (status < 0)
        return status;
    for (int32_t i = 0; i < src->rows; ++i)
        for (int32_t j = 0; j < src->cols; ++j)
            dst->rowPointers[j][i] = src->rowPointers[i][j];
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_multiply(const cmath_nmmatrix *a, const cmath_nmmatrix *b,
                                cmath_nmmatrix *r)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (a == nullptr || b == nullptr || r == nullptr || r == a || r == b)
        return CMATH_STATUS_BAD_ARGUMENT;
    if (a->cols != b->rows)
        return CMATH_STATUS_SHAPE_MISMATCH;
    const int32_t status = resizeStorage(r, a->rows, b->cols);
    if (status < 0)
        return status;
    if (b->cols == 1 && b->rows > 0) {
        // Matrix times column, the common case of the log density: each entry is
        // a dot product with the column, whose elements are contiguous.
        const double *column = b->rowPointers[0];
        for (int32_t i = 0; i < a->rows; ++i)
            r->rowPointers[i][0] = dot(a->rowPointers[i], column, a->cols);
        return csys_faultInjection_result_(inj, status);
    }
    // r starts at zero; accumulate row i of r from the rows of b (unit stride).
    for (int32_t i = 0; i < a->rows; ++i) {
        double *__restrict ri = r->rowPointers[i];
        const double *ai = a->rowPointers[i];
        for (int32_t k = 0; k < a->cols; ++k) {
            const double aik = ai[k];
            const double *__restrict bk = b->rowPointers[k];
            for (int32_t j = 0; j < b->cols; ++j)
                ri[j] += aik * bk[j];
        }
    }
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_multiplyT(const cmath_nmmatrix *a, const cmath_nmmatrix *b,
                                 cmath_nmmatrix *r)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (a == nullptr || b == nullptr || r == nullptr || r == a || r == b)
        return CMATH_STATUS_BAD_ARGUMENT;
    if (a->cols != b->cols)
        return CMATH_STATUS_SHAPE_MISMATCH;
    const int32_t status = resizeStorage(r, a->rows, b->rows);
    if (status < 0)
        return status;
    for (int32_t i = 0; i < a->rows; ++i) {
        const double *ai = a->rowPointers[i];
        for (int32_t j = 0; j < b->rows; ++j) {
            // One column each, the outer product of training: a single term.
            r->rowPointers[i][j] = a->cols == 1 ? 0.0 + ai[0] * b->rowPointers[j][0]
                                                : dot(ai, b->rowPointers[j], a->cols);
        }
    }
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_getElement(const cmath_nmmatrix *m, int32_t row, int32_t col,
                                  double *value)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || value == nullptr || row < 0 || col < 0 || row >= m->rows ||
        col >= m->cols)
        return CMATH_STATUS_BAD_ARGUMENT;
    *value = m->rowPointers[row][col];
    return csys_faultInjection_result_(inj, 0);
}

int32_t cmath_nmmatrix_setElement(cmath_nmmatrix *m, int32_t row, int32_t col, double value)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || row < 0 || col < 0 || row >= m->rows || col >= m->cols)
        return CMATH_STATUS_BAD_ARGUMENT;
    m->rowPointers[row][col] = value;
    return csys_faultInjection_result_(inj, 0);
}

int32_t cmath_nmmatrix_assignElements(cmath_nmmatrix *m, int32_t rows, int32_t cols,
                                      const double *rowMajor)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || rows < 0 || cols < 0)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    if (rowMajor == nullptr && count > 0)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int32_t status = resizeStorage(m, rows, cols);
    if (status < 0)
        return status;
    for (int32_t i = 0; i < rows && cols > 0; ++i)
        std::memcpy(m->rowPointers[i], rowMajor + static_cast<int64_t>(i) * cols,
                    static_cast<size_t>(cols) * sizeof(double));
    return csys_faultInjection_result_(inj, status);
}

} // extern "C"

int32_t cmath_nmmatrix_swap(cmath_nmmatrix *a, cmath_nmmatrix *b)
{
    if (a == nullptr || b == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    // The row pointers point into the blocks, which move with them.
    std::swap(*a, *b);
    return 0;
}
