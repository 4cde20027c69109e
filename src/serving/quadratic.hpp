// The quadratic forms of a block of deviations under one symmetric matrix:
// the arithmetic kernel of block scoring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mthb {

// Rows of a block are handled in groups of this many; a block's deviations are
// padded with zeros to a multiple of it, so that every row takes the same
// arithmetic wherever it stands in a block.
inline constexpr int32_t kQuadraticTile = 8;

// q[r] = delta_r^T A delta_r for the rows r < rows of a block, A (p x p,
// symmetric) read from its upper triangle through its row pointers. The
// deviations are stored feature by feature: delta[k * stride + r] is feature
// k of row r, stride a multiple of kQuadraticTile and at least rows rounded
// up to it, the padding zero.
void quadraticForms(double *const *a, int32_t p, const double *delta, std::size_t stride, int32_t rows,
                    double *q);

} // namespace mthb
