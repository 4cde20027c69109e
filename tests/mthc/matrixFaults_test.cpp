// Fault injection and allocation counts: every service fails cleanly at each
// of its failure points, and small shapes never allocate.
#include <mthb/cmath_nmmatrix.h>
#include "faultWalk.hpp"
#include "matrixFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using mthc_test::elements;
using mthc_test::Matrix;
using testing_support::allocations;
using testing_support::FaultPoint;
using testing_support::walkFaults;

// A well-conditioned n x n matrix: symmetric positive definite, or not
// symmetric at all.
std::vector<double> testMatrix(int32_t n, bool symmetric)
{
    std::vector<double> v(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            // Entry (0,1) is 0.5 when symmetric; otherwise it is 1.0 above the diagonal and -0.5
            // below. For n = 20 the diagonal is 21, while the doubled off-diagonals of row 0 sum
            // to about 5.2. This strict dominance with a positive diagonal makes the determinant
            // positive in both variants, which the tests below rely on.
            const double off = 1.0 / (1.0 + i + j);
            v[static_cast<size_t>(i) * n + j] =
                i == j ? n + 1.0 : (symmetric ? off : off * (i < j ? 2.0 : -1.0));
        }
    return v;
}

// Expects m to still be the 2 x 2 sentinel {1, 2, 3, 4}.
void expectSentinel(const cmath_nmmatrix &m)
{
    // A 1 x 4 matrix would give the same element list, so the shape has to be checked on its own.
    EXPECT_EQ(2, m.rows);
    EXPECT_EQ(2, m.cols);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), elements(m));
}

TEST(NmmatrixFaults, ResizeWalk)
{
    for (const bool fromHeap : {false, true}) {
        // The lambda builds its matrix afresh on each call, so no run starts from what an earlier
        // failure left behind.
        const int64_t walked = walkFaults([&](FaultPoint &p) {
            Matrix a;
            if (fromHeap) { // a holds heap blocks that the new shape outgrows
                EXPECT_EQ(0, cmath_nmmatrix_resize(&a.m, 40, 40));
            }
            EXPECT_EQ(0, cmath_nmmatrix_assignElements(&a.m, 2, 2, std::vector<double>{1, 2, 3, 4}.data()));
            // Only the call under test lies between arm and disarm. Setup, checks and the
            // fixture's destructor expect status 0 and must not meet the injected fault.
            p.arm();
            const int32_t s = cmath_nmmatrix_resize(&a.m, 50, 60);
            p.disarm();
            if (s < 0) {
                expectSentinel(a.m);
            } else {
                // A successful resize clears the matrix: 50 * 60 = 3000 zeros, with nothing of the
                // old 1, 2, 3, 4 kept.
                EXPECT_EQ(std::vector<double>(3000, 0.0), elements(a.m));
            }
            return s;
        });
        EXPECT_GE(walked, 2); // entry, the block of row pointers and elements
    }
}

TEST(NmmatrixFaults, AssignAndProductWalks)
{
    // Whole numbers from -8 to 8: a sum of 30 products is at most 1920 in magnitude, so results
    // are exact and can be compared with == in any summation order. The matrix is not symmetric,
    // so a plain copy cannot pass as a transpose: element (3,5) is 2, but (5,3) is -8.
    std::vector<double> big(30 * 30);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<double>(i % 17) - 8.0;

    EXPECT_GE(walkFaults([&](FaultPoint &p) {
                  Matrix src(30, 30, big), dst(2, 2, {1, 2, 3, 4});
                  p.arm();
                  const int32_t s = cmath_nmmatrix_assign(&dst.m, &src.m);
                  p.disarm();
                  if (s < 0) {
                      expectSentinel(dst.m);
                  } else {
                      EXPECT_EQ(big, elements(dst.m));
                  }
                  return s;
              }),
              2);

    // The transpose, a * b and a * b^T of 30 x 30 operands, each with the
    // definition of one element of the result.
    struct Operation {
        const char *name;
        // The lambdas capture nothing, which lets them convert to these plain function pointers;
        // hence the literal 30 in them. Transpose is wrapped to ignore the second operand.
        int32_t (*run)(const cmath_nmmatrix *, const cmath_nmmatrix *, cmath_nmmatrix *);
        double (*element)(const std::vector<double> &, int32_t, int32_t);
    };
    const Operation operations[] = {
        {"transpose",
         [](const cmath_nmmatrix *x, const cmath_nmmatrix *, cmath_nmmatrix *r) {
             return cmath_nmmatrix_transpose(x, r);
         },
         [](const std::vector<double> &v, int32_t i, int32_t j) { return v[j * 30 + i]; }},
        {"multiply", cmath_nmmatrix_multiply,
         [](const std::vector<double> &v, int32_t i, int32_t j) {
             double sum = 0.0;
             for (int32_t k = 0; k < 30; ++k)
                 sum += v[i * 30 + k] * v[k * 30 + j];
             return sum;
         }},
        {"multiplyT", cmath_nmmatrix_multiplyT,
         [](const std::vector<double> &v, int32_t i, int32_t j) {
             double sum = 0.0;
             for (int32_t k = 0; k < 30; ++k)
                 sum += v[i * 30 + k] * v[j * 30 + k];
             return sum;
         }},
    };
    for (const Operation &op : operations) {
        SCOPED_TRACE(op.name);
        EXPECT_GE(walkFaults([&](FaultPoint &p) {
                      // Both operands hold the same values, so one vector is enough for the
                      // element functions. The result starts at 2 x 2 and has to grow, which
                      // brings an allocation into the walk.
                      Matrix a(30, 30, big), b(30, 30, big), r(2, 2, {1, 2, 3, 4});
                      p.arm();
                      const int32_t s = op.run(&a.m, &b.m, &r.m);
                      p.disarm();
                      if (s < 0) {
                          expectSentinel(r.m);
                      } else {
                          EXPECT_EQ(30, r.m.rows);
                          EXPECT_EQ(30, r.m.cols);
                          EXPECT_EQ(op.element(big, 3, 5), r.at(3, 5)); // small integers: exact
                          EXPECT_EQ(op.element(big, 29, 0), r.at(29, 0));
                      }
                      return s;
                  }),
                  2);
    }
}

TEST(NmmatrixFaults, InverseAndDeterminantWalks)
{
    for (const bool symmetric : {true, false}) { // Cholesky and LU paths
        const std::vector<double> values = testMatrix(20, symmetric);
        const int64_t walked = walkFaults([&](FaultPoint &p) {
            Matrix a(20, 20, values), inv(2, 2, {1, 2, 3, 4}), product;
            p.arm();
            const int32_t s = cmath_nmmatrix_inverse(&a.m, &inv.m);
            p.disarm();
            if (s < 0) {
                expectSentinel(inv.m);
            } else {
                // The check multiplies after disarm, so a fault can hit only the inverse itself.
                EXPECT_EQ(0, cmath_nmmatrix_multiply(&inv.m, &a.m, &product.m));
                for (int32_t i = 0; i < 20; ++i) // diagonally dominant: the residual is tiny
                    for (int32_t j = 0; j < 20; ++j)
                        EXPECT_NEAR(i == j ? 1.0 : 0.0, product.at(i, j), 1e-13);
            }
            return s;
        });
        EXPECT_GE(walked, 3); // entry, workspace, result block

        // Three calls share one armed span, with two failure points each: entry and workspace.
        // There is no result block as in the inverse, and 20 x 20 is above the size that needs no
        // workspace.
        EXPECT_GE(walkFaults([&](FaultPoint &p) {
                      Matrix a(20, 20, values);
                      // Start values that no successful call would leave here: the determinant is
                      // positive, its logarithm is large and positive, and the verdict is 0 or 1.
                      double det = -7.0, logDet = -7.0;
                      int32_t sign = 7, singular = 7;
                      p.arm();
                      int32_t s = cmath_nmmatrix_determinant(&a.m, &det);
                      if (s >= 0)
                          s = cmath_nmmatrix_logDeterminant(&a.m, &logDet, &sign);
                      if (s >= 0)
                          s = cmath_nmmatrix_isSingular(&a.m, &singular);
                      p.disarm();
                      if (s >= 0) {
                          EXPECT_GT(det, 0.0);
                          EXPECT_EQ(1, sign);
                          EXPECT_EQ(0, singular);
                      } else {
                          // The chain stops at the first failure, so at least the output of the
                          // failing call still holds its start value. If the second call fails,
                          // det is already set but logDet is still -7.
                          EXPECT_TRUE(det == -7.0 || logDet == -7.0 || singular == 7);
                      }
                      return s;
                  }),
                  6);
    }
}

TEST(NmmatrixFaults, FailureAtEntryDoesNothingAndPositiveStatusesPassThrough)
{
    Matrix a(2, 2, {1, 2, 3, 4});
    // The count 1 picks the first failure point, which for scale is its entry, before any element
    // is multiplied.
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_nmmatrix_scale(&a.m, 10.0));
    csys_faultInjection_disarm();
    expectSentinel(a.m);

    // A positive injected status does not stop the call: the elements are scaled and 5 is
    // returned. Callers must therefore test for s < 0, not s != 0.
    csys_faultInjection_arm(1, 5, CSYS_FAULT_TRANSIENT);
    EXPECT_EQ(5, cmath_nmmatrix_scale(&a.m, 10.0)); // a success with information
    csys_faultInjection_disarm();
    EXPECT_EQ((std::vector<double>{10, 20, 30, 40}), elements(a.m));

    // A destruct fails only when releases are targeted, and then keeps the matrix.
    Matrix big;
    ASSERT_EQ(0, cmath_nmmatrix_resize(&big.m, 40, 40));
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
    const int64_t live = testing_support::liveBlocks();
    // This must succeed before the matrix is constructed again below, since constructing over a
    // live one would lose its blocks. The drop in live blocks then shows that memory was really
    // released.
    ASSERT_EQ(0, cmath_nmmatrix_destruct(&big.m)); // not counted in the ordinary mode
    csys_faultInjection_disarm();
    EXPECT_LT(testing_support::liveBlocks(), live);
    // The fixture destructs big at scope exit, so it has to be a constructed matrix again by then.
    ASSERT_EQ(0, cmath_nmmatrix_construct(&big.m));
    ASSERT_EQ(0, cmath_nmmatrix_resize(&big.m, 40, 40));
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_RELEASES);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_nmmatrix_destruct(&big.m));
    // Disarming before scope exit matters here, as the fixture's own destruct would otherwise run
    // with releases still targeted.
    csys_faultInjection_disarm();
    EXPECT_EQ(40, big.m.rows);
    EXPECT_EQ(0.0, big.at(39, 39)); // still a valid matrix, released by the fixture
}

// Up to 16 x 16 no operation takes a workspace: once the results hold
// blocks of their size (the first pass), a second pass allocates nothing.
TEST(NmmatrixFaults, SmallShapesTakeNoWorkspace)
{
    for (const bool symmetric : {true, false}) {
        // The results live outside the pass loop, so the blocks they gain in the first pass are
        // there for the second.
        Matrix a(16, 16, testMatrix(16, symmetric)), r, s;
        Matrix column(32, 1, std::vector<double>(32, 1.5));
        for (int pass = 0; pass < 2; ++pass) {
            const int64_t before = allocations();
            double det = 0.0, logDet = 0.0;
            // Each output starts at a value the checks below reject, so a call that wrote nothing
            // would be noticed.
            int32_t sign = 0, singular = 1;
            EXPECT_EQ(0, cmath_nmmatrix_inverse(&a.m, &r.m));
            EXPECT_EQ(0, cmath_nmmatrix_determinant(&a.m, &det));
            EXPECT_EQ(0, cmath_nmmatrix_logDeterminant(&a.m, &logDet, &sign));
            EXPECT_EQ(0, cmath_nmmatrix_isSingular(&a.m, &singular));
            EXPECT_EQ(0, cmath_nmmatrix_multiply(&a.m, &r.m, &s.m));
            EXPECT_EQ(0, cmath_nmmatrix_multiplyT(&a.m, &r.m, &s.m));
            EXPECT_EQ(0, cmath_nmmatrix_transpose(&a.m, &s.m));
            EXPECT_EQ(0, cmath_nmmatrix_assign(&s.m, &a.m));
            // Here s goes from 16 x 16 to 1 x 32, then to 32 x 1, and back to 16 x 16 in the
            // second pass. It can do so without allocating only if a smaller shape keeps the
            // larger block.
            EXPECT_EQ(0, cmath_nmmatrix_transpose(&column.m, &s.m));
            EXPECT_EQ(0, cmath_nmmatrix_assign(&s.m, &column.m));
            if (pass == 1) {
                EXPECT_EQ(before, allocations());
            }
            EXPECT_EQ(0, singular);
            EXPECT_EQ(1, sign);
            EXPECT_GT(det, 0.0);
        }
    }
}

} // namespace
