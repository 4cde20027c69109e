// Blocked forms of the symmetric factorisations for large orders: pivoted
// Cholesky, the inverse of its factor, and the product that gives the inverse
// of the matrix. The arithmetic is that of the unblocked forms in factor.cpp,
// regrouped so that most of it is one matrix-product kernel (gemm.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmath_detail {

// Orders from which the blocked forms are used.
inline constexpr int32_t kBlockedOrder = 96;
// Columns of a panel.
inline constexpr int32_t kPanel = 64;

enum class Definiteness { Definite, Semidefinite, Indefinite };

// Doubles of scratch the blocked Cholesky needs for order n (besides f).
std::size_t choleskyScratch(int32_t n);

// Cholesky with diagonal pivoting of the symmetric n x n matrix in f
// (row-major, rows n apart; only the lower triangle is read and written):
// step k takes the largest remaining diagonal (the first of equal ones) and
// stops when its square is not above tau; the remaining block then decides:
// every entry within tau of zero is positive semi-definite, anything else
// indefinite. Afterwards the lower triangle holds L with P f P^T = L L^T and
// perm[k] is the row of the input in position k (for a stopped factorisation,
// up to the step that stopped). scratch: choleskyScratch(n) doubles.
Definiteness choleskyBlocked(double *f, int32_t n, int32_t *perm, double tau, double *scratch);

// The unblocked form (factor.cpp): the same steps on a full symmetric f (both
// triangles kept, rows and columns exchanged whole), the trailing block
// updated after every step. The reference of the blocked form.
Definiteness choleskyUnblocked(double *f, int32_t n, int32_t *perm, double tau);

// choleskyBlocked when scratch is not null, else choleskyUnblocked.
Definiteness cholesky(double *f, int32_t n, int32_t *perm, double tau, double *scratch);

// Doubles of scratch the inverse needs for order n.
std::size_t inverseScratch(int32_t n);

// From the lower factor L in f (as choleskyBlocked leaves it): the lower
// triangle of (L L^T)^-1 = L^-T L^-1 into f, row-major. scratch:
// inverseScratch(n) doubles.
void inverseFromFactor(double *f, int32_t n, double *scratch);

} // namespace cmath_detail
