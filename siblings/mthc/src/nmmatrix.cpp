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

int32_t resizeStorage(cmath_nmmatrix *m, int32_t rows, int32_t cols)
{
    if (rows < 0 || cols < 0)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    if (count > INT32_MAX ||
        static_cast<uint64_t>(count) > static_cast<uint64_t>(INTPTR_MAX) / sizeof(double) ||
        static_cast<uint64_t>(rows) > static_cast<uint64_t>(INTPTR_MAX) / sizeof(double *))
        return CMATH_STATUS_SIZE_OVERFLOW;

    // Pick the element and row-pointer storage; new heap blocks are obtained
    // before anything is changed, so that a failure leaves m as it was.
    double *elements = m->inlineElements;
    void *newElements = nullptr;
    if (count > CMATH_NMMATRIX_INLINE_ELEMENTS) {
        if (count <= m->heapElementCapacity) {
            elements = m->heapElements;
        } else {
            const int32_t s = csys_memory_alloc_internal(
                static_cast<intptr_t>(count * static_cast<int64_t>(sizeof(double))), &newElements);
            if (s < 0)
                return s;
            elements = static_cast<double *>(newElements);
        }
    }
    double **rowArray = m->inlineRows;
    void *newRows = nullptr;
    if (rows > CMATH_NMMATRIX_INLINE_ROWS) {
        if (rows <= m->heapRowCapacity) {
            rowArray = m->heapRows;
        } else {
            const int32_t s = csys_memory_alloc_internal(
                static_cast<intptr_t>(rows) * static_cast<intptr_t>(sizeof(double *)), &newRows);
            if (s < 0) {
                int32_t ignored = 0;
                releaseBlock(&newElements, &ignored);
                return s;
            }
            rowArray = static_cast<double **>(newRows);
        }
    }

    // Replace the outgrown blocks by the new ones.
    int32_t status = 0;
    if (newElements != nullptr) {
        void *old = m->heapElements;
        releaseBlock(&old, &status);
        m->heapElements = elements;
        m->heapElementCapacity = static_cast<int32_t>(count);
    }
    if (newRows != nullptr) {
        void *old = m->heapRows;
        releaseBlock(&old, &status);
        m->heapRows = rowArray;
        m->heapRowCapacity = rows;
    }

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
    m->rows = 0;
    m->cols = 0;
    m->heapElementCapacity = 0;
    m->heapRowCapacity = 0;
    m->heapElements = nullptr;
    m->heapRows = nullptr;
    m->rowPointers = m->inlineRows;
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
    if (m->heapElements != nullptr) {
        void *elements = m->heapElements;
        const int32_t s = csys_memory_free_internal(&elements);
        if (s < 0)
            return s;
        m->heapElements = nullptr;
        m->heapElementCapacity = 0;
        m->rowPointers = m->inlineRows;
        m->rows = 0;
        m->cols = 0;
    }
    if (m->heapRows != nullptr) {
        void *rowArray = m->heapRows;
        const int32_t s = csys_memory_free_internal(&rowArray);
        if (s < 0)
            return s;
        m->heapRows = nullptr;
        m->heapRowCapacity = 0;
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
            r->rowPointers[i][0] = cmath_detail::dot(a->rowPointers[i], column, a->cols);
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
                                                : cmath_detail::dot(ai, b->rowPointers[j], a->cols);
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

namespace {

// Points m's rows at its elements, inline or on the heap by the rule of
// resizeStorage: inline storage serves every shape that fits it.
void bindRows(cmath_nmmatrix *m)
{
    const int64_t count = static_cast<int64_t>(m->rows) * m->cols;
    double *elements = count > CMATH_NMMATRIX_INLINE_ELEMENTS ? m->heapElements : m->inlineElements;
    double **rowArray = m->rows > CMATH_NMMATRIX_INLINE_ROWS ? m->heapRows : m->inlineRows;
    for (int32_t i = 0; i < m->rows; ++i)
        rowArray[i] = elements + static_cast<int64_t>(i) * m->cols;
    m->rowPointers = rowArray;
}

} // namespace

int32_t cmath_nmmatrix_swap(cmath_nmmatrix *a, cmath_nmmatrix *b)
{
    if (a == nullptr || b == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    if (a == b)
        return 0;
    const int64_t countA = static_cast<int64_t>(a->rows) * a->cols;
    const int64_t countB = static_cast<int64_t>(b->rows) * b->cols;
    int64_t inlineUsed = 0;
    if (countA <= CMATH_NMMATRIX_INLINE_ELEMENTS)
        inlineUsed = countA;
    if (countB <= CMATH_NMMATRIX_INLINE_ELEMENTS && countB > inlineUsed)
        inlineUsed = countB;
    for (int64_t i = 0; i < inlineUsed; ++i)
        std::swap(a->inlineElements[i], b->inlineElements[i]);
    std::swap(a->rows, b->rows);
    std::swap(a->cols, b->cols);
    std::swap(a->heapElementCapacity, b->heapElementCapacity);
    std::swap(a->heapRowCapacity, b->heapRowCapacity);
    std::swap(a->heapElements, b->heapElements);
    std::swap(a->heapRows, b->heapRows);
    bindRows(a);
    bindRows(b);
    return 0;
}
