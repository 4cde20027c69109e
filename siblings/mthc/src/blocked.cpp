// Blocked symmetric factorisations (blocked.hpp).
//
// Cholesky: a panel of kPanel columns is factored column by column, each
// column brought up to date with the panel's earlier columns only (the
// trailing block keeps its value from the panel's start), while the remaining
// diagonal is kept up to date step by step, so that every pivot is chosen on
// the same values as in the unblocked form. After the panel the trailing
// block takes the panel's whole update at once: one product. Rows and
// columns are exchanged symmetrically in the lower triangle.
//
// Inverse: X = L^-1 block row by block row (each block row from the rows
// above it, one product, then the diagonal block's own inverse, a second
// product), then L^-T L^-1 = X^T X block row by block row (one product each).
#include "blocked.hpp"

#include "gemm.hpp"
#include "internal.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace cmath_detail {

namespace {

// Columns of the trailing block updated per product.
constexpr int32_t kTrailing = 512;

// Exchanges rows and columns a < b of the symmetric f (lower triangle).
void swapSymmetric(double *f, int32_t n, int32_t a, int32_t b)
{
    double *ra = f + static_cast<std::ptrdiff_t>(a) * n;
    double *rb = f + static_cast<std::ptrdiff_t>(b) * n;
    for (int32_t j = 0; j < a; ++j)
        std::swap(ra[j], rb[j]);
    std::swap(ra[a], rb[b]);
    for (int32_t j = a + 1; j < b; ++j)
        std::swap(f[static_cast<std::ptrdiff_t>(j) * n + a], rb[j]);
    for (int32_t i = b + 1; i < n; ++i) {
        double *ri = f + static_cast<std::ptrdiff_t>(i) * n;
        std::swap(ri[a], ri[b]);
    }
}

// The verdict on the block left at step k of the panel from k0: its entries
// with the panel's pending update, its diagonal as kept.
Definiteness remaining(const double *f, int32_t n, int32_t k0, int32_t k, const double *diagonal, double tau)
{
    for (int32_t i = k; i < n; ++i) {
        const double *ri = f + static_cast<std::ptrdiff_t>(i) * n;
        if (!(std::fabs(diagonal[i]) <= tau))
            return Definiteness::Indefinite;
        for (int32_t j = k; j < i; ++j) {
            const double *rj = f + static_cast<std::ptrdiff_t>(j) * n;
            const double v = ri[j] - dot(ri + k0, rj + k0, k - k0);
            if (!(std::fabs(v) <= tau))
                return Definiteness::Indefinite;
        }
    }
    return Definiteness::Semidefinite;
}

} // namespace

std::size_t choleskyScratch(int32_t n)
{
    return static_cast<std::size_t>(n) + productWorkspace(n);
}

Definiteness choleskyBlocked(double *f, int32_t n, int32_t *perm, double tau, double *scratch)
{
    double *diagonal = scratch;
    double *work = scratch + n;
    for (int32_t i = 0; i < n; ++i) {
        perm[i] = i;
        diagonal[i] = f[static_cast<std::ptrdiff_t>(i) * n + i];
    }
    for (int32_t k0 = 0; k0 < n; k0 += kPanel) {
        const int32_t k1 = k0 + kPanel < n ? k0 + kPanel : n;
        for (int32_t k = k0; k < k1; ++k) {
            int32_t p = k;
            for (int32_t i = k + 1; i < n; ++i)
                if (diagonal[i] > diagonal[p])
                    p = i;
            if (!(diagonal[p] > tau))
                return remaining(f, n, k0, k, diagonal, tau);
            if (p != k) {
                swapSymmetric(f, n, k, p);
                std::swap(diagonal[k], diagonal[p]);
                std::swap(perm[k], perm[p]);
            }
            double *rk = f + static_cast<std::ptrdiff_t>(k) * n;
            const double lkk = std::sqrt(diagonal[k]);
            rk[k] = lkk;
            for (int32_t i = k + 1; i < n; ++i) {
                double *ri = f + static_cast<std::ptrdiff_t>(i) * n;
                ri[k] = (ri[k] - dot(ri + k0, rk + k0, k - k0)) / lkk;
                diagonal[i] -= ri[k] * ri[k];
            }
        }
        // The trailing block, a band of columns at a time, rows from the
        // band's first column down: f(i, j) -= sum_c L(i, c) L(j, c).
        for (int32_t j0 = k1; j0 < n; j0 += kTrailing) {
            const int32_t width = n - j0 < kTrailing ? n - j0 : kTrailing;
            const double *panel = f + static_cast<std::ptrdiff_t>(j0) * n + k0;
            multiplySubtract(n - j0, width, k1 - k0, panel, n, 1, panel, 1, n, f + static_cast<std::ptrdiff_t>(j0) * n + j0,
                             n, work);
        }
    }
    return Definiteness::Definite;
}

std::size_t inverseScratch(int32_t n)
{
    const std::size_t order = static_cast<std::size_t>(n);
    return order * order + static_cast<std::size_t>(kPanel) * order + static_cast<std::size_t>(kPanel) * kPanel +
           productWorkspace(n);
}

void inverseFromFactor(double *f, int32_t n, double *scratch)
{
    const std::ptrdiff_t N = n;
    double *x = scratch;                                      // L^-1, lower; zero above
    double *t = x + N * N;                                    // kPanel x n, rows n apart
    double *negated = t + static_cast<std::ptrdiff_t>(kPanel) * N; // -X_II, kPanel x kPanel
    double *work = negated + static_cast<std::ptrdiff_t>(kPanel) * kPanel;
    std::memset(x, 0, sizeof(double) * static_cast<std::size_t>(N * N));
    for (int32_t i0 = 0; i0 < n; i0 += kPanel) {
        const int32_t i1 = i0 + kPanel < n ? i0 + kPanel : n;
        const int32_t b = i1 - i0;
        // The diagonal block: X_II = L_II^-1, row by row.
        for (int32_t i = i0; i < i1; ++i) {
            const double *li = f + i * N;
            double *xi = x + i * N;
            xi[i] = 1.0 / li[i];
            for (int32_t j = i0; j < i; ++j) {
                double v = 0.0;
                for (int32_t k = j; k < i; ++k)
                    v += li[k] * x[k * N + j];
                xi[j] = -v / li[i];
            }
        }
        if (i0 == 0)
            continue;
        // X(I, 0:i0) = -X_II L(I, 0:i0) X(0:i0, 0:i0): t = -L(I, 0:i0) X, then
        // X(I, 0:i0) = 0 - (-X_II) t.
        for (int32_t r = 0; r < b; ++r) {
            std::memset(t + r * N, 0, sizeof(double) * static_cast<std::size_t>(i0));
            for (int32_t c = 0; c < b; ++c)
                negated[r * kPanel + c] = c <= r ? -x[(i0 + r) * N + i0 + c] : 0.0;
        }
        // Band by band of kPanel columns of X: X(K, J) is zero for K above J.
        for (int32_t j0 = 0; j0 < i0; j0 += kPanel) {
            const int32_t width = i0 - j0 < kPanel ? i0 - j0 : kPanel;
            multiplySubtract(b, width, i0 - j0, f + i0 * N + j0, N, 1, x + j0 * N + j0, N, 1, t + j0, N, work);
        }
        multiplySubtract(b, i0, b, negated, kPanel, 1, t, N, 1, x + i0 * N, N, work);
    }
    // S = X^T X, lower: S(I, 0:i1) = sum over k >= i0 of X(k, I)^T X(k, 0:i1),
    // formed negated into f (L is no longer needed) and turned.
    for (int32_t i0 = 0; i0 < n; i0 += kPanel) {
        const int32_t i1 = i0 + kPanel < n ? i0 + kPanel : n;
        const int32_t b = i1 - i0;
        for (int32_t r = i0; r < i1; ++r)
            std::memset(f + r * N, 0, sizeof(double) * static_cast<std::size_t>(i1));
        multiplySubtract(b, i1, n - i0, x + i0 * N + i0, 1, N, x + i0 * N, N, 1, f + i0 * N, N, work);
        for (int32_t r = i0; r < i1; ++r)
            for (int32_t c = 0; c <= r; ++c)
                f[r * N + c] = -f[r * N + c];
    }
}

} // namespace cmath_detail
