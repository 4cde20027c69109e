/*
 * cmath_nmmatrix.h - dense rows x cols matrices of doubles.
 *
 * Storage. The object is small (32 bytes on 64-bit platforms) and holds no
 * elements itself: a matrix of at least one row keeps its row pointers and
 * its elements together in one block from csys_memory_alloc_internal, taken
 * at the first resize to a shape with rows, then kept and reused by later
 * resizes while it is big enough (an empty matrix, constructed or resized to
 * 0 rows, takes none). Elements that fill a cache line at least start on a
 * 64-byte boundary. So what a matrix costs is proportional to what it
 * holds: an untrained density, whose three matrices are empty, is a few dozen
 * bytes, not the few kilobytes an inline buffer would make of it. No
 * operation allocates a workspace for a square operand of at most
 * CMATH_NMMATRIX_INLINE_ELEMENTS elements: those are factored on the stack.
 *
 * Copy a matrix with cmath_nmmatrix_construct and cmath_nmmatrix_assign, never
 * with memcpy: two objects must not share a block (containers relocate such
 * elements by copy-construct).
 *
 * Element (i, j) is rowPointers[i][j]; each row is a contiguous run of cols
 * doubles. A 0 x n or n x 0 matrix holds no elements; its rowPointers is
 * still valid (rows entries, each pointing at an empty row).
 *
 * Statuses. Every int32_t function returns 0 on success, a negative status on
 * failure, and is a fault-injection point (csys.h): under a positive injected
 * status it does its work and returns that status. Out-parameters are written
 * only on success. Operand shapes are always checked. The result operand of
 * transpose, multiply, multiplyT and inverse is resized to the result's shape
 * and must not be one of the inputs. Out of memory (CSYS_STATUS_OUT_OF_MEMORY)
 * and any other failure of the memory service is returned unchanged. The one
 * exception to "written only on success": when releasing a temporary or a
 * replaced block fails (possible only under release fault injection), that
 * status is returned after the result has been written.
 *
 * Singularity rule and method (inverse, determinant, logDeterminant,
 * isSingular). Whether a matrix A (n x n) is singular does not depend on the
 * units of its rows and columns: the verdict is taken on an equilibrated B.
 *   1. A with a non-finite entry (+-inf, NaN): no rule. A is factored plainly by
 *      LU with partial pivoting, singular only when a pivot is exactly 0, and
 *      the IEEE results stand (the 1 x 1 matrix [+inf] has determinant +inf, is
 *      not singular, and its inverse is [0]).
 *   2. A with a row or a column entirely zero is singular.
 *   3. A symmetric (a_ij and a_ji equal within 4 * DBL_EPSILON * max(|a_ij|,
 *      |a_ji|)) with a positive diagonal: B = D A D with d_i = 1 / sqrt(a_ii),
 *      so B has unit diagonal. B is factored P B P^T = L L^T by Cholesky with
 *      diagonal pivoting (the largest remaining diagonal first) while the
 *      squared pivot exceeds tau = 4 * n * DBL_EPSILON (B's diagonal being 1).
 *      If all n pivots pass, A is symmetric positive definite and not
 *      singular. If the remaining block's largest diagonal is <= tau and every
 *      entry of that block has magnitude <= tau, A is positive semi-definite to
 *      working precision and singular. Otherwise A is indefinite: go to 4.
 *   4. Every other A: B = R A C with R and C diagonal powers of two, rows
 *      scaled first and then columns so that each row's and each column's
 *      largest magnitude lies in [1/2, 1) (powers of two make the scaling
 *      exact). B is factored P B Q = L U by LU with complete pivoting (the
 *      largest remaining entry first, so that a rank deficiency shows in the
 *      last pivots whatever the column order), and A is singular when some
 *      |u_kk| <= tau = 4 * n * DBL_EPSILON.
 * Scaling A by a positive diagonal D (D A D, or D A for the general case) or
 * by a common factor such as 1e-6 or 1e6 changes B only by rounding, so the
 * verdict does not follow the units. The results are recovered from B's
 * factor and the scaling: det A = det B / prod d_i^2 (case 3) or
 * det B * prod 2^(row and column exponents) (case 4); ln|det A| likewise as a
 * sum of logarithms; A^-1 = D B^-1 D (case 3) or C B^-1 R (case 4). Their
 * accuracy therefore does not depend on the features' units either.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef CMATH_NMMATRIX_H
#define CMATH_NMMATRIX_H

#include <mthb/csys.h>

#include <stdint.h>

#if defined(_WIN32)
#define CMATHC_API __declspec(dllexport)
#else
#define CMATHC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ------------------------------------------------------------ */

/** Operands of incompatible shapes, or a non-square matrix where a square one is needed. */
#define CMATH_STATUS_SHAPE_MISMATCH ((int32_t)0x80030001)
/** Inverse of a matrix that is singular by the rule above. */
#define CMATH_STATUS_SINGULAR ((int32_t)0x80030002)
/** A null pointer, a negative dimension, an index out of range, or a result
 *  operand that is also an input. */
#define CMATH_STATUS_BAD_ARGUMENT ((int32_t)0x80030003)
/** rows * cols exceeds INT32_MAX elements (or the byte size exceeds INTPTR_MAX). */
#define CMATH_STATUS_SIZE_OVERFLOW ((int32_t)0x80030004)

/* ---- The matrix ---------------------------------------------------------- */

/** Square operands of at most this many elements (16 x 16) are factored in a
 *  workspace on the stack, without an allocation. */
#define CMATH_NMMATRIX_INLINE_ELEMENTS 256

/**
 * A dense matrix. Callers may read rowPointers, rows and cols directly and
 * write elements through rowPointers; every other field is private. Never
 * copy the object with memcpy (see above).
 */
typedef struct cmath_nmmatrix {
    double **rowPointers; /* element (i, j) is rowPointers[i][j] */
    int32_t rows;
    int32_t cols;
    /* private */
    intptr_t capacity; /* bytes of block */
    void *block;       /* null, or the row pointers then the elements; kept for reuse */
} cmath_nmmatrix;

/**
 * Makes m a valid empty 0 x 0 matrix. Allocates nothing.
 * m: the unconstructed object.
 * Returns 0, or CMATH_STATUS_BAD_ARGUMENT when m is null.
 */
CMATHC_API int32_t cmath_nmmatrix_construct(cmath_nmmatrix *m);

/**
 * Releases m's storage; m is unconstructed afterwards.
 * m: a constructed matrix.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT when m is null, or the status of a
 * failed release of a block. A release (fault injection fails it only in
 * CSYS_FAULT_RELEASES mode). After a failure m keeps every block it could not
 * release and is no longer usable, only destructible: destructing it again
 * releases what is left.
 */
CMATHC_API int32_t cmath_nmmatrix_destruct(cmath_nmmatrix *m);

/**
 * Gives m the shape rows x cols with EVERY element 0 (the previous contents
 * are not kept). 0 x n and n x 0 shapes are valid and hold no elements.
 * m:    a constructed matrix; unchanged on failure.
 * rows, cols: the new shape, each >= 0.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (m null, a negative dimension),
 * CMATH_STATUS_SIZE_OVERFLOW (rows * cols too large), or a memory status.
 */
CMATHC_API int32_t cmath_nmmatrix_resize(cmath_nmmatrix *m, int32_t rows, int32_t cols);

/**
 * Copies src into dst, shape included. dst == src is a success that does nothing.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer), or a memory status
 * (dst unchanged).
 */
CMATHC_API int32_t cmath_nmmatrix_assign(cmath_nmmatrix *dst, const cmath_nmmatrix *src);

/**
 * Exchanges the contents (shape and elements) of two constructed matrices.
 * Allocates nothing and cannot fail for constructed matrices, so callers can
 * build results in temporaries and commit them all or nothing. Not a
 * fault-injection point. a == b is a no-op.
 * Returns 0, or CMATH_STATUS_BAD_ARGUMENT when a or b is null.
 */
CMATHC_API int32_t cmath_nmmatrix_swap(cmath_nmmatrix *a, cmath_nmmatrix *b);

/**
 * a <- a + b, elementwise. a and b may be the same object.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer) or
 * CMATH_STATUS_SHAPE_MISMATCH (shapes differ; a unchanged).
 */
CMATHC_API int32_t cmath_nmmatrix_addmat(cmath_nmmatrix *a, const cmath_nmmatrix *b);

/**
 * a <- a - b, elementwise. a and b may be the same object.
 * Statuses as cmath_nmmatrix_addmat.
 */
CMATHC_API int32_t cmath_nmmatrix_submat(cmath_nmmatrix *a, const cmath_nmmatrix *b);

/**
 * a <- s * a.
 * Returns 0, or CMATH_STATUS_BAD_ARGUMENT when a is null.
 */
CMATHC_API int32_t cmath_nmmatrix_scale(cmath_nmmatrix *a, double s);

/**
 * dst <- src^T; dst is resized to src->cols x src->rows.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer, or dst == src), or a
 * memory status (dst unchanged).
 */
CMATHC_API int32_t cmath_nmmatrix_transpose(const cmath_nmmatrix *src, cmath_nmmatrix *dst);

/**
 * r <- a * b; r is resized to a->rows x b->cols. a and b may be the same object.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer, or r is a or b),
 * CMATH_STATUS_SHAPE_MISMATCH (a->cols != b->rows), or a memory status
 * (r unchanged on every failure).
 */
CMATHC_API int32_t cmath_nmmatrix_multiply(const cmath_nmmatrix *a, const cmath_nmmatrix *b,
                                           cmath_nmmatrix *r);

/**
 * r <- a * b^T; r is resized to a->rows x b->rows. a and b may be the same
 * object (with a column vector v, multiplyT(v, v, r) is its outer product).
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer, or r is a or b),
 * CMATH_STATUS_SHAPE_MISMATCH (a->cols != b->cols), or a memory status
 * (r unchanged on every failure).
 */
CMATHC_API int32_t cmath_nmmatrix_multiplyT(const cmath_nmmatrix *a, const cmath_nmmatrix *b,
                                            cmath_nmmatrix *r);

/**
 * dst <- src^-1 by the method above; dst is resized to src's shape. The
 * inverse of a 0 x 0 matrix is 0 x 0. The inverse of a symmetric positive
 * definite matrix is exactly symmetric.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer, or dst == src),
 * CMATH_STATUS_SHAPE_MISMATCH (src not square), CMATH_STATUS_SINGULAR (src
 * singular by the rule above), or a memory status (dst unchanged on every
 * failure).
 */
CMATHC_API int32_t cmath_nmmatrix_inverse(const cmath_nmmatrix *src, cmath_nmmatrix *dst);

/**
 * Determinant of m. Exactly 0.0 when m is singular by the rule above;
 * otherwise the product of the factor's pivots and scales, which under- or
 * overflows only when det m itself is outside the range of double (use
 * cmath_nmmatrix_logDeterminant then). The determinant of 0 x 0 is 1.0.
 * determinant: receives the value.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer),
 * CMATH_STATUS_SHAPE_MISMATCH (m not square), or a memory status.
 */
CMATHC_API int32_t cmath_nmmatrix_determinant(const cmath_nmmatrix *m, double *determinant);

/**
 * ln|det m| and the sign of det m, summed from the factors' logarithms so that
 * it neither under- nor overflows. Singular by the rule above: -infinity and
 * sign 0. 0 x 0: 0.0 and +1. With non-finite entries the IEEE results of the
 * plain factor stand (a NaN pivot gives NaN and contributes no sign).
 * logAbsDeterminant: receives ln|det m|.
 * sign:              receives +1, -1 or 0.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer),
 * CMATH_STATUS_SHAPE_MISMATCH (m not square), or a memory status.
 */
CMATHC_API int32_t cmath_nmmatrix_logDeterminant(const cmath_nmmatrix *m,
                                                 double *logAbsDeterminant, int32_t *sign);

/**
 * The inverse and the log-determinant of src from one factorisation: what
 * cmath_nmmatrix_inverse and cmath_nmmatrix_logDeterminant give, for the price
 * of one. When src is singular by the rule above, *sign is 0, *logAbsDeterminant
 * -infinity and dst is left unchanged; the call still succeeds, so the caller
 * decides what a singular matrix means to it.
 * dst: receives src^-1 (resized to n x n); must not be src.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer, or dst == src),
 * CMATH_STATUS_SHAPE_MISMATCH (src not square), or a memory status.
 */
CMATHC_API int32_t cmath_nmmatrix_inverseLogDeterminant(const cmath_nmmatrix *src,
                                                        cmath_nmmatrix *dst,
                                                        double *logAbsDeterminant,
                                                        int32_t *sign);

/**
 * The verdict of the singularity rule above.
 * singular: receives 1 when m is singular, else 0 (0 x 0 is not singular).
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (a null pointer),
 * CMATH_STATUS_SHAPE_MISMATCH (m not square), or a memory status.
 */
CMATHC_API int32_t cmath_nmmatrix_isSingular(const cmath_nmmatrix *m, int32_t *singular);

/**
 * Reads element (row, col) into *value.
 * Returns 0, or CMATH_STATUS_BAD_ARGUMENT (a null pointer, or the index out
 * of range).
 */
CMATHC_API int32_t cmath_nmmatrix_getElement(const cmath_nmmatrix *m, int32_t row, int32_t col,
                                             double *value);

/**
 * Writes value into element (row, col).
 * Returns 0, or CMATH_STATUS_BAD_ARGUMENT (m null, or the index out of range).
 */
CMATHC_API int32_t cmath_nmmatrix_setElement(cmath_nmmatrix *m, int32_t row, int32_t col,
                                             double value);

/**
 * Gives m the shape rows x cols and the elements of rowMajor (rows * cols
 * doubles, row after row). rowMajor may be null only when rows * cols is 0,
 * and must not point into m's own elements.
 * Returns 0, CMATH_STATUS_BAD_ARGUMENT (m null, rowMajor null with elements
 * to copy, a negative dimension), CMATH_STATUS_SIZE_OVERFLOW, or a memory
 * status (m unchanged on every failure).
 */
CMATHC_API int32_t cmath_nmmatrix_assignElements(cmath_nmmatrix *m, int32_t rows, int32_t cols,
                                                 const double *rowMajor);

#ifdef __cplusplus
}
#endif

#endif /* CMATH_NMMATRIX_H */
