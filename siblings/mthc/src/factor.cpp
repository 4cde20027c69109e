// Factorisations behind inverse, determinant, log-determinant and the
// singularity verdict. The rule and the method are described in
// cmath_nmmatrix.h; in short: equilibrate, then pivoted Cholesky for
// symmetric positive (semi-)definite matrices and LU with complete pivoting
// otherwise, judging the pivots of the equilibrated factor.
#include <mthb/cmath_nmmatrix.h>

#include "blocked.hpp"
#include "internal.hpp"

#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// Square operands up to this order are factored in a workspace on the stack.
constexpr int32_t kStackOrder = 16;
static_assert(kStackOrder * kStackOrder <= CMATH_NMMATRIX_INLINE_ELEMENTS,
              "the stack workspace covers every inline square matrix");

// Pivot threshold of the equilibrated factor, relative to its unit scale:
// tau = kPivotFactor * n * DBL_EPSILON (see cmath_nmmatrix.h).
constexpr double kPivotFactor = 4.0;
// Relative tolerance of the symmetry test: a few ulps of the larger of a_ij, a_ji.
constexpr double kSymmetryUlps = 4.0;

// Scratch memory for factoring an n x n matrix: the factor, one column, the
// diagonal scale, the permutation and the row/column exponents.
class Workspace {
public:
    // Room to factor an n x n matrix; from kBlockedOrder on, with the scratch
    // of the blocked forms (of the inverse too when forInverse).
    int32_t init(int32_t n, bool forInverse)
    {
        if (n <= kStackOrder) {
            f = stackF_;
            column = stackColumn_;
            scale = stackScale_;
            perm = stackPerm_;
            rowExp = stackRowExp_;
            colExp = stackColExp_;
            colPerm = stackColPerm_;
            return 0;
        }
        const intptr_t nn = static_cast<intptr_t>(n) * n;
        intptr_t extra = 0;
        if (n >= cmath_detail::kBlockedOrder)
            extra = static_cast<intptr_t>(forInverse ? cmath_detail::inverseScratch(n) : cmath_detail::choleskyScratch(n));
        const intptr_t doubles = nn + 2 * static_cast<intptr_t>(n) + extra;
        const intptr_t ints = 4 * static_cast<intptr_t>(n);
        const int32_t s = csys_memory_alloc_internal(
            doubles * static_cast<intptr_t>(sizeof(double)) +
                ints * static_cast<intptr_t>(sizeof(int32_t)),
            &block_);
        if (s < 0)
            return s;
        f = static_cast<double *>(block_);
        column = f + nn;
        scale = column + n;
        scratch = extra > 0 ? scale + n : nullptr;
        perm = reinterpret_cast<int32_t *>(scale + n + extra);
        rowExp = perm + n;
        colExp = rowExp + n;
        colPerm = colExp + n;
        inverseScratch = forInverse && extra > 0;
        return 0;
    }
    // Releases the heap block, if any; returns the release's status. A failed
    // release is tried once more, since the block has no other owner.
    int32_t release()
    {
        if (block_ == nullptr)
            return 0;
        const int32_t s = csys_memory_free_internal(&block_);
        if (s < 0)
            csys_memory_free_internal(&block_);
        return s;
    }

    double *f = nullptr;      // n x n factor, row-major
    double *column = nullptr; // one column of a solve
    double *scale = nullptr;  // d_i of the symmetric scaling
    int32_t *perm = nullptr;  // permutation of the factor
    int32_t *rowExp = nullptr;
    int32_t *colExp = nullptr;
    int32_t *colPerm = nullptr; // column permutation of the complete-pivoting LU
    double *scratch = nullptr;  // the blocked forms' scratch (null: unblocked)
    bool inverseScratch = false; // scratch enough for the blocked inverse

private:
    void *block_ = nullptr;
    double stackF_[kStackOrder * kStackOrder];
    double stackColumn_[kStackOrder];
    double stackScale_[kStackOrder];
    int32_t stackPerm_[kStackOrder];
    int32_t stackRowExp_[kStackOrder];
    int32_t stackColExp_[kStackOrder];
    int32_t stackColPerm_[kStackOrder];
};

enum class Kind {
    Empty,    // 0 x 0
    Plain,    // non-finite entries: LU of A itself
    Zero,     // a zero row or column: singular, no factor
    Cholesky, // P (D A D) P^T = L L^T, lower triangle of f, perm = P
    Lu        // P (R A C) Q = L U, unit-lower L and U in f, perm = P, colPerm = Q
};

struct Factor {
    Kind kind = Kind::Empty;
    int32_t n = 0;
    bool singular = false;
    int32_t permSign = 1; // sign of the permutation of the LU factors
};

inline double &at(double *f, int32_t n, int32_t i, int32_t j)
{
    return f[static_cast<intptr_t>(i) * n + j];
}

// LU of f in place, P f Q = L U. With colPerm null the pivoting is partial
// (Q = I), else complete: the largest remaining entry is the pivot, which
// reveals a rank deficiency whatever the column order. perm[k] (colPerm[k])
// is the row (column) of the input in position k. Returns the smallest pivot
// magnitude (NaN pivots are not counted as small).
double luFactor(double *f, int32_t n, int32_t *perm, int32_t *colPerm, int32_t *permSign)
{
    *permSign = 1;
    for (int32_t i = 0; i < n; ++i) {
        perm[i] = i;
        if (colPerm != nullptr)
            colPerm[i] = i;
    }
    double smallest = HUGE_VAL;
    for (int32_t k = 0; k < n; ++k) {
        int32_t p = k;
        int32_t q = k;
        double best = std::fabs(at(f, n, k, k));
        const int32_t lastColumn = colPerm != nullptr ? n - 1 : k;
        for (int32_t j = k; j <= lastColumn; ++j)
            for (int32_t i = k; i < n; ++i) {
                const double v = std::fabs(at(f, n, i, j));
                if (v > best) {
                    best = v;
                    p = i;
                    q = j;
                }
            }
        if (p != k) {
            for (int32_t j = 0; j < n; ++j)
                std::swap(at(f, n, k, j), at(f, n, p, j));
            std::swap(perm[k], perm[p]);
            *permSign = -*permSign;
        }
        if (q != k) {
            for (int32_t i = 0; i < n; ++i)
                std::swap(at(f, n, i, k), at(f, n, i, q));
            std::swap(colPerm[k], colPerm[q]);
            *permSign = -*permSign;
        }
        const double pivot = at(f, n, k, k);
        if (std::fabs(pivot) < smallest)
            smallest = std::fabs(pivot);
        if (pivot == 0.0)
            continue; // nothing to eliminate with; the matrix is singular anyway
        for (int32_t i = k + 1; i < n; ++i) {
            const double l = at(f, n, i, k) / pivot;
            at(f, n, i, k) = l;
            for (int32_t j = k + 1; j < n; ++j)
                at(f, n, i, j) -= l * at(f, n, k, j);
        }
    }
    return smallest;
}

} // namespace

namespace cmath_detail {

// Cholesky with diagonal pivoting of the symmetric f (full storage) in place:
// step k takes the largest remaining diagonal. Stops at the first squared
// pivot <= tau and classifies the remaining block. perm[k] is the row/column
// of the input that ended in position k.
Definiteness choleskyUnblocked(double *f, int32_t n, int32_t *perm, double tau)
{
    for (int32_t i = 0; i < n; ++i)
        perm[i] = i;
    for (int32_t k = 0; k < n; ++k) {
        int32_t p = k;
        for (int32_t i = k + 1; i < n; ++i)
            if (at(f, n, i, i) > at(f, n, p, p))
                p = i;
        if (!(at(f, n, p, p) > tau)) {
            // The remaining block: all within tau of zero means positive
            // semi-definite of rank k to working precision.
            for (int32_t i = k; i < n; ++i)
                for (int32_t j = k; j < n; ++j)
                    if (!(std::fabs(at(f, n, i, j)) <= tau))
                        return Definiteness::Indefinite;
            return Definiteness::Semidefinite;
        }
        if (p != k) {
            for (int32_t j = 0; j < n; ++j)
                std::swap(at(f, n, k, j), at(f, n, p, j));
            for (int32_t i = 0; i < n; ++i)
                std::swap(at(f, n, i, k), at(f, n, i, p));
            std::swap(perm[k], perm[p]);
        }
        const double lkk = std::sqrt(at(f, n, k, k));
        at(f, n, k, k) = lkk;
        for (int32_t i = k + 1; i < n; ++i)
            at(f, n, i, k) /= lkk;
        // Update the trailing block in full, keeping it exactly symmetric.
        for (int32_t i = k + 1; i < n; ++i) {
            const double lik = at(f, n, i, k);
            for (int32_t j = k + 1; j < n; ++j)
                at(f, n, i, j) -= lik * at(f, n, j, k);
        }
    }
    return Definiteness::Definite;
}

// Either form of pivoted Cholesky: the blocked one when w holds its scratch.
Definiteness cholesky(double *f, int32_t n, int32_t *perm, double tau, double *scratch)
{
    return scratch != nullptr ? choleskyBlocked(f, n, perm, tau, scratch) : choleskyUnblocked(f, n, perm, tau);
}

} // namespace cmath_detail

namespace {

using cmath_detail::Definiteness;

// Factors the square matrix a into w as described in cmath_nmmatrix.h.
Factor factorize(const cmath_nmmatrix *a, Workspace &w)
{
    Factor out;
    const int32_t n = a->rows;
    out.n = n;
    if (n == 0)
        return out;
    const double tau = kPivotFactor * n * DBL_EPSILON;
    double *const *rows = a->rowPointers;

    bool finite = true;
    for (int32_t i = 0; i < n && finite; ++i)
        for (int32_t j = 0; j < n; ++j)
            if (!std::isfinite(rows[i][j])) {
                finite = false;
                break;
            }
    if (!finite) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                at(w.f, n, i, j) = rows[i][j];
        out.kind = Kind::Plain;
        int32_t sign = 1;
        out.singular = luFactor(w.f, n, w.perm, nullptr, &sign) == 0.0;
        out.permSign = sign;
        return out;
    }

    // A zero row or column is singular in any units.
    for (int32_t i = 0; i < n; ++i) {
        bool rowZero = true;
        bool colZero = true;
        for (int32_t j = 0; j < n; ++j) {
            rowZero = rowZero && rows[i][j] == 0.0;
            colZero = colZero && rows[j][i] == 0.0;
        }
        if (rowZero || colZero) {
            out.kind = Kind::Zero;
            out.singular = true;
            return out;
        }
    }

    bool symmetricPositive = true;
    for (int32_t i = 0; i < n && symmetricPositive; ++i) {
        if (!(rows[i][i] > 0.0)) {
            symmetricPositive = false;
            break;
        }
        for (int32_t j = 0; j < i; ++j) {
            const double x = rows[i][j];
            const double y = rows[j][i];
            const double tolerance =
                kSymmetryUlps * DBL_EPSILON * std::fmax(std::fabs(x), std::fabs(y));
            if (!(std::fabs(x - y) <= tolerance)) {
                symmetricPositive = false;
                break;
            }
        }
    }
    if (symmetricPositive) {
        // B = D A D with unit diagonal; the mean of a_ij and a_ji keeps B symmetric.
        for (int32_t i = 0; i < n; ++i)
            w.scale[i] = 1.0 / std::sqrt(rows[i][i]);
        bool scaledFinite = true;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                const double aij = i == j ? rows[i][i] : 0.5 * rows[i][j] + 0.5 * rows[j][i];
                const double b = (w.scale[i] * aij) * w.scale[j];
                scaledFinite = scaledFinite && std::isfinite(b);
                at(w.f, n, i, j) = b;
                at(w.f, n, j, i) = b;
            }
        if (scaledFinite) {
            const Definiteness c = cmath_detail::cholesky(w.f, n, w.perm, tau, w.scratch);
            if (c != Definiteness::Indefinite) {
                out.kind = Kind::Cholesky;
                out.singular = c == Definiteness::Semidefinite;
                return out;
            }
        }
    }

    // General case: rows, then columns, to a largest magnitude in [1/2, 1).
    for (int32_t i = 0; i < n; ++i) {
        double largest = 0.0;
        for (int32_t j = 0; j < n; ++j)
            largest = std::fmax(largest, std::fabs(rows[i][j]));
        int e = 0;
        std::frexp(largest, &e);
        w.rowExp[i] = e;
        for (int32_t j = 0; j < n; ++j)
            at(w.f, n, i, j) = std::ldexp(rows[i][j], -e);
    }
    for (int32_t j = 0; j < n; ++j) {
        double largest = 0.0;
        for (int32_t i = 0; i < n; ++i)
            largest = std::fmax(largest, std::fabs(at(w.f, n, i, j)));
        int e = 0;
        std::frexp(largest, &e);
        w.colExp[j] = e;
        for (int32_t i = 0; i < n; ++i)
            at(w.f, n, i, j) = std::ldexp(at(w.f, n, i, j), -e);
    }
    out.kind = Kind::Lu;
    int32_t sign = 1;
    out.singular = luFactor(w.f, n, w.perm, w.colPerm, &sign) <= tau;
    out.permSign = sign;
    return out;
}

// A product kept as mantissa * 2^exponent, so that it neither under- nor
// overflows while it is formed.
struct ScaledProduct {
    double mantissa = 1.0;
    int64_t exponent = 0;
    void multiply(double v)
    {
        int e = 0;
        const double m = std::frexp(v, &e);
        mantissa *= m;
        exponent += e;
        mantissa = std::frexp(mantissa, &e);
        exponent += e;
    }
    double value() const
    {
        const int64_t limit = 1 << 20; // far beyond the range of double
        const int64_t e = exponent < -limit ? -limit : (exponent > limit ? limit : exponent);
        return std::ldexp(mantissa, static_cast<int>(e));
    }
};

double determinantOf(const Factor &fac, const Workspace &w)
{
    const int32_t n = fac.n;
    switch (fac.kind) {
    case Kind::Empty:
        return 1.0;
    case Kind::Zero:
        return 0.0;
    case Kind::Plain: {
        double det = fac.permSign;
        for (int32_t k = 0; k < n; ++k)
            det *= at(w.f, n, k, k);
        return det;
    }
    case Kind::Cholesky: {
        if (fac.singular)
            return 0.0;
        // det A = prod l_kk^2 / prod d_k^2
        ScaledProduct p;
        for (int32_t k = 0; k < n; ++k) {
            const double l = at(w.f, n, k, k);
            const double inverseScale = 1.0 / w.scale[k];
            p.multiply(l);
            p.multiply(l);
            p.multiply(inverseScale);
            p.multiply(inverseScale);
        }
        return p.value();
    }
    case Kind::Lu: {
        if (fac.singular)
            return 0.0;
        ScaledProduct p;
        p.mantissa = fac.permSign;
        for (int32_t k = 0; k < n; ++k) {
            p.multiply(at(w.f, n, k, k));
            p.exponent += w.rowExp[k] + w.colExp[k];
        }
        return p.value();
    }
    }
    return 0.0;
}

void logDeterminantOf(const Factor &fac, const Workspace &w, double *logAbs, int32_t *sign)
{
    const int32_t n = fac.n;
    if (fac.kind == Kind::Empty) {
        *logAbs = 0.0;
        *sign = 1;
        return;
    }
    if (fac.singular) {
        *logAbs = -HUGE_VAL;
        *sign = 0;
        return;
    }
    double sum = 0.0;
    int32_t s = fac.permSign;
    if (fac.kind == Kind::Cholesky) {
        s = 1;
        for (int32_t k = 0; k < n; ++k)
            sum += 2.0 * (std::log(at(w.f, n, k, k)) - std::log(w.scale[k]));
    } else {
        int64_t exponents = 0;
        for (int32_t k = 0; k < n; ++k) {
            const double u = at(w.f, n, k, k);
            sum += std::log(std::fabs(u));
            if (!std::isnan(u) && std::signbit(u))
                s = -s;
            if (fac.kind == Kind::Lu)
                exponents += w.rowExp[k] + w.colExp[k];
        }
        sum += static_cast<double>(exponents) * 0.69314718055994530941723212145817656807550013436;
    }
    *logAbs = sum;
    *sign = s;
}

// Writes A^-1 into dst (already shaped n x n) from a non-singular factor.
void inverseOf(const Factor &fac, Workspace &w, cmath_nmmatrix *dst)
{
    const int32_t n = fac.n;
    double *x = w.column;
    double **out = dst->rowPointers;
    if (fac.kind == Kind::Cholesky && w.inverseScratch) {
        // (L L^T)^-1 blocked, lower triangle, then A^-1 = D P^T (L L^T)^-1 P D.
        cmath_detail::inverseFromFactor(w.f, n, w.scratch);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t pi = w.perm[i];
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t pj = w.perm[j];
                const double v = (w.scale[pi] * at(w.f, n, i, j)) * w.scale[pj];
                out[pi][pj] = v;
                out[pj][pi] = v;
            }
        }
        return;
    }
    if (fac.kind == Kind::Cholesky) {
        // Column j of (L L^T)^-1, then A^-1 = D P^T (L L^T)^-1 P D; only the
        // lower part of each column is kept and mirrored, so A^-1 is symmetric.
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < j; ++i)
                x[i] = 0.0;
            for (int32_t i = j; i < n; ++i) {
                double v = i == j ? 1.0 : 0.0;
                for (int32_t k = j; k < i; ++k)
                    v -= at(w.f, n, i, k) * x[k];
                x[i] = v / at(w.f, n, i, i);
            }
            for (int32_t i = n - 1; i >= j; --i) {
                double v = x[i];
                for (int32_t k = i + 1; k < n; ++k)
                    v -= at(w.f, n, k, i) * x[k];
                x[i] = v / at(w.f, n, i, i);
            }
            const int32_t pj = w.perm[j];
            for (int32_t i = j; i < n; ++i) {
                const int32_t pi = w.perm[i];
                const double v = (w.scale[pi] * x[i]) * w.scale[pj];
                out[pi][pj] = v;
                out[pj][pi] = v;
            }
        }
        return;
    }
    // LU: B = P^T L U Q^T, so column j of B^-1 is Q U^-1 L^-1 P e_j; then
    // A^-1 = C B^-1 R, i.e. element (i, j) scaled by 2^(-colExp_i - rowExp_j).
    // The plain factor has no column permutation and no scaling.
    const bool scaled = fac.kind == Kind::Lu;
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            double v = w.perm[i] == j ? 1.0 : 0.0;
            for (int32_t k = 0; k < i; ++k)
                v -= at(w.f, n, i, k) * x[k];
            x[i] = v;
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            double v = x[i];
            for (int32_t k = i + 1; k < n; ++k)
                v -= at(w.f, n, i, k) * x[k];
            x[i] = v / at(w.f, n, i, i);
        }
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = scaled ? w.colPerm[k] : k;
            out[i][j] = scaled ? std::ldexp(x[k], -w.colExp[i] - w.rowExp[j]) : x[k];
        }
    }
}

// Checks a square operand and factors it; on success the caller owns w's block.
int32_t prepare(const cmath_nmmatrix *m, Workspace &w, Factor *fac, bool forInverse = false)
{
    if (m->rows != m->cols)
        return CMATH_STATUS_SHAPE_MISMATCH;
    const int32_t s = w.init(m->rows, forInverse);
    if (s < 0)
        return s;
    *fac = factorize(m, w);
    return 0;
}

// Folds the release of the workspace into status.
int32_t finish(Workspace &w, int32_t status)
{
    const int32_t released = w.release();
    return status >= 0 && released < 0 ? released : status;
}

// Factors the square m and hands the factor to read, which writes the caller's
// out-parameters; read runs only when the factorisation succeeded.
template <class Read>
int32_t withFactor(const cmath_nmmatrix *m, Read read)
{
    Workspace w;
    Factor fac;
    const int32_t status = prepare(m, w, &fac);
    if (status < 0)
        return finish(w, status);
    read(fac, w);
    return finish(w, 0);
}

// Factors src once; when it is regular writes its inverse into dst, and always
// reports ln|det| and the sign (sign 0: singular by the rule, dst untouched).
int32_t invertAndMeasure(const cmath_nmmatrix *src, cmath_nmmatrix *dst, double *logAbs,
                         int32_t *sign)
{
    Workspace w;
    Factor fac;
    int32_t status = prepare(src, w, &fac, true);
    if (status < 0)
        return finish(w, status);
    logDeterminantOf(fac, w, logAbs, sign); // sign 0 exactly when fac is singular
    if (fac.singular)
        return finish(w, 0);
    status = cmath_detail::resizeStorage(dst, fac.n, fac.n);
    if (status < 0)
        return finish(w, status);
    inverseOf(fac, w, dst);
    return finish(w, status);
}

} // namespace

extern "C" {

int32_t cmath_nmmatrix_inverse(const cmath_nmmatrix *src, cmath_nmmatrix *dst)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (src == nullptr || dst == nullptr || src == dst)
        return CMATH_STATUS_BAD_ARGUMENT;
    double logAbs = 0.0;
    int32_t sign = 0;
    const int32_t status = invertAndMeasure(src, dst, &logAbs, &sign);
    if (status >= 0 && sign == 0)
        return CMATH_STATUS_SINGULAR;
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_determinant(const cmath_nmmatrix *m, double *determinant)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || determinant == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    return csys_faultInjection_result_(
        inj, withFactor(m, [&](const Factor &fac, const Workspace &w) { *determinant = determinantOf(fac, w); }));
}

int32_t cmath_nmmatrix_logDeterminant(const cmath_nmmatrix *m, double *logAbsDeterminant,
                                      int32_t *sign)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || logAbsDeterminant == nullptr || sign == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    return csys_faultInjection_result_(inj, withFactor(m, [&](const Factor &fac, const Workspace &w) {
        logDeterminantOf(fac, w, logAbsDeterminant, sign);
    }));
}

int32_t cmath_nmmatrix_inverseLogDeterminant(const cmath_nmmatrix *src, cmath_nmmatrix *dst,
                                             double *logAbsDeterminant, int32_t *sign)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (src == nullptr || dst == nullptr || src == dst || logAbsDeterminant == nullptr ||
        sign == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    double logAbs = 0.0;
    int32_t s = 0;
    const int32_t status = invertAndMeasure(src, dst, &logAbs, &s);
    if (status < 0)
        return status;
    *logAbsDeterminant = logAbs;
    *sign = s;
    return csys_faultInjection_result_(inj, status);
}

int32_t cmath_nmmatrix_definiteness(const cmath_nmmatrix *m, double tau, int32_t *definiteness)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || definiteness == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    const int32_t n = m->rows;
    if (m->cols != n)
        return CMATH_STATUS_SHAPE_MISMATCH;
    Workspace w;
    const int32_t status = w.init(n, false);
    if (status < 0)
        return finish(w, status);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            at(w.f, n, i, j) = m->rowPointers[i][j];
    const Definiteness c = cmath_detail::cholesky(w.f, n, w.perm, tau, w.scratch);
    *definiteness = c == Definiteness::Definite       ? CMATH_DEFINITE
                    : c == Definiteness::Semidefinite ? CMATH_SEMIDEFINITE
                                                         : CMATH_INDEFINITE;
    return csys_faultInjection_result_(inj, finish(w, 0));
}

int32_t cmath_nmmatrix_isSingular(const cmath_nmmatrix *m, int32_t *singular)
{
    const int32_t inj = csys_faultInjection_check_(0);
    if (inj < 0)
        return inj;
    if (m == nullptr || singular == nullptr)
        return CMATH_STATUS_BAD_ARGUMENT;
    return csys_faultInjection_result_(
        inj, withFactor(m, [&](const Factor &fac, const Workspace &) { *singular = fac.singular ? 1 : 0; }));
}

} // extern "C"
