// Storage, element access, elementwise operations, products and their
// failure paths (shapes, arguments, fault injection, allocation counts).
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

// Fills every element with a distinct nonzero value.
void fill(cmath_nmmatrix *m, double base = 1.0)
{
    // Element (i, j) becomes base + 1000 i + j, so (2, 3) holds 2004 with the default base. Values
    // stay distinct while a matrix has at most 1000 columns or only one row. The writes go through
    // the row pointers over the full shape, so filling also exercises the storage a resize claims
    // to provide.
    for (int32_t i = 0; i < m->rows; ++i)
        for (int32_t j = 0; j < m->cols; ++j)
            m->rowPointers[i][j] = base + i * 1000.0 + j;
}

TEST(NmmatrixStorage, ConstructIsEmptyAndAllocatesNothing)
{
    // The count is taken before the fixture exists, so an allocation made during construction
    // would show in the comparison below.
    const int64_t before = allocations();
    Matrix a;
    EXPECT_EQ(0, a.m.rows);
    EXPECT_EQ(0, a.m.cols);
    EXPECT_NE(nullptr, a.m.rowPointers);
    EXPECT_EQ(before, allocations());
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_construct(nullptr));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_destruct(nullptr));
}

// A matrix with rows keeps its row pointers and elements in one block, taken
// only when the shape needs more than the block holds (here 5 x 6: 5 pointers
// and 30 doubles); a matrix without rows needs none.
TEST(NmmatrixStorage, ResizeShapesZeroesAndAllocatesOnlyBeyondItsBlock)
{
    struct Case {
        int32_t rows, cols;
        bool allocates;
    };
    // With 8-byte pointers the 5 x 6 block holds 35 words. 6 x 6 needs 6 + 36 = 42 and allocates,
    // while 7 x 0 needs 7 pointers and fits. 100 x 0 has no elements, yet its 100 pointers alone
    // are too many. 0 x 100000 has no rows and so needs nothing, however many columns it names.
    const Case cases[] = {
        {0, 0, false}, {0, 7, false}, {0, 100000, false}, {1, 1, false},  {5, 6, false},
        {6, 6, true},  {7, 0, false}, {100, 0, true},      {16, 16, true}, {1, 257, true},
    };
    for (const Case &c : cases) {
        // Each case needs its own matrix. A shared one would carry over the larger block of an
        // earlier case: 1 x 257 needs 258 words and would fit in the 16 + 256 = 272 left by 16 x
        // 16, so no allocation would be seen.
        Matrix a;
        // Start from a filled, differently shaped matrix so that "every element
        // 0" is a real requirement, not the state of fresh memory.
        ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 5, 6));
        fill(&a.m);
        // Counted after the first resize, which may allocate itself, so that only the second one
        // is measured.
        const int64_t before = allocations();
        ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, c.rows, c.cols)) << c.rows << "x" << c.cols;
        EXPECT_EQ(c.allocates, allocations() > before) << c.rows << "x" << c.cols;
        EXPECT_EQ(c.rows, a.m.rows);
        EXPECT_EQ(c.cols, a.m.cols);
        ASSERT_NE(nullptr, a.m.rowPointers);
        for (int32_t i = 0; i < c.rows; ++i) {
            if (i > 0) { // rows are consecutive runs of cols doubles
                // With 0 columns the runs have length 0, so the seven row pointers of 7 x 0 must
                // all be equal.
                EXPECT_EQ(a.m.rowPointers[i - 1] + c.cols, a.m.rowPointers[i]);
            }
            for (int32_t j = 0; j < c.cols; ++j)
                ASSERT_EQ(0.0, a.m.rowPointers[i][j]) << i << "," << j;
        }
    }
}

TEST(NmmatrixStorage, AnEmptyMatrixHoldsNoBlock)
{
    const int64_t live = testing_support::liveBlocks(), before = allocations();
    {
        // The inner scope ends the matrix's life before the last check, so the live count there
        // shows whether destruction gave the block back.
        Matrix a;
        ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 0, 100000));
        EXPECT_EQ(before, allocations());
        ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 1, 1));
        // One allocation serves both the row pointer and the element, and the empty shape before
        // it added none.
        EXPECT_EQ(before + 1, allocations());
        EXPECT_EQ(live + 1, testing_support::liveBlocks());
    }
    EXPECT_EQ(live, testing_support::liveBlocks());
}

TEST(NmmatrixStorage, HeapBlocksAreKeptWhileBigEnough)
{
    Matrix a;
    // With 8-byte pointers this takes 40 + 1600 = 1640 words. The shapes below stay within that,
    // the closest being 32 x 50 with 32 + 1600 = 1632, while the final 40 x 41 needs 40 + 1640 =
    // 1680.
    ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 40, 40));
    const int64_t before = allocations();
    // Odd and even numbers of rows: the elements start after the row
    // pointers, on a cache line, wherever that falls in the block.
    const int32_t shapes[][2] = {{30, 30}, {4, 4}, {40, 40}, {31, 41}, {39, 40}, {32, 50}, {1, 1600}, {0, 0}};
    // One matrix passes through the shapes in order. Going back to 40 x 40 after 4 x 4 would
    // allocate if shrinking gave up the block or lost track of its real size.
    for (const auto &s : shapes) {
        ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, s[0], s[1]));
        fill(&a.m);
    }
    EXPECT_EQ(before, allocations());
    ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 40, 41)); // outgrows the block
    EXPECT_EQ(before + 1, allocations());
}

TEST(NmmatrixStorage, ResizeRejectsBadShapesAndKeepsTheMatrix)
{
    Matrix a(2, 2, {1, 2, 3, 4});
    const std::vector<double> kept = {1, 2, 3, 4};
    struct Case {
        int32_t rows, cols, status;
    };
    // A zero column count must not hide the negative row count in {INT32_MIN, 0}. 65536 x 65536 is
    // 2^32 elements, which wraps to 0 in 32 bits and would pass for an empty matrix. INT32_MAX
    // squared still fits in 64 bits as a count, just under 2^62, but not once multiplied by the 8
    // bytes of a double.
    const Case cases[] = {
        {-1, 2, CMATH_STATUS_BAD_ARGUMENT},
        {2, -1, CMATH_STATUS_BAD_ARGUMENT},
        {INT32_MIN, 0, CMATH_STATUS_BAD_ARGUMENT},
        {INT32_MAX, 2, CMATH_STATUS_SIZE_OVERFLOW},
        {65536, 65536, CMATH_STATUS_SIZE_OVERFLOW},
        {INT32_MAX, INT32_MAX, CMATH_STATUS_SIZE_OVERFLOW},
    };
    // The same matrix goes through all the cases, so each failure must leave shape and values
    // intact for the next.
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, cmath_nmmatrix_resize(&a.m, c.rows, c.cols)) << c.rows << "x" << c.cols;
        EXPECT_EQ(2, a.m.rows);
        EXPECT_EQ(2, a.m.cols);
        EXPECT_EQ(kept, elements(a.m));
    }
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_resize(nullptr, 1, 1));
    // The source holds only four values, so the size has to be refused before anything is read
    // from it.
    EXPECT_EQ(CMATH_STATUS_SIZE_OVERFLOW, cmath_nmmatrix_assignElements(&a.m, INT32_MAX, 2, kept.data()));
    EXPECT_EQ(kept, elements(a.m));
}

TEST(NmmatrixStorage, ElementAccessIsChecked)
{
    Matrix a(2, 3, {1, 2, 3, 4, 5, 6});
    double v = -1.0;
    ASSERT_EQ(0, cmath_nmmatrix_getElement(&a.m, 1, 2, &v));
    EXPECT_EQ(6.0, v);
    ASSERT_EQ(0, cmath_nmmatrix_setElement(&a.m, 0, 1, 9.5));
    EXPECT_EQ(9.5, a.at(0, 1));
    // Valid indices are rows 0 to 1 and columns 0 to 2. {0, 3} matters most: rows lie one after
    // another, so without a column check it would quietly reach element (1, 0) instead of leaving
    // the block.
    const int32_t outside[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {INT32_MAX, 0}};
    for (const auto &ij : outside) {
        // -1 does not occur in the matrix, so a rejected read that still wrote its output would be
        // noticed.
        v = -1.0;
        EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_getElement(&a.m, ij[0], ij[1], &v));
        EXPECT_EQ(-1.0, v);
        EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_setElement(&a.m, ij[0], ij[1], 7.0));
    }
    // Only the accepted write to (0, 1) may show; a rejected 7 must not have landed in any
    // element.
    EXPECT_EQ((std::vector<double>{1, 9.5, 3, 4, 5, 6}), elements(a.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_getElement(&a.m, 0, 0, nullptr));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_getElement(nullptr, 0, 0, &v));

    Matrix e;
    EXPECT_EQ(0, cmath_nmmatrix_assignElements(&e.m, 3, 0, nullptr)); // nothing to copy
    EXPECT_EQ(3, e.m.rows);
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_assignElements(&e.m, 1, 1, nullptr));
    // The matrix is still 3 x 0, so not even (0, 0) exists. Had the failed 1 x 1 assignment left
    // its shape behind, this read would succeed.
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_getElement(&e.m, 0, 0, &v));
}

TEST(NmmatrixStorage, AssignCopiesShapeAndValues)
{
    Matrix big;
    ASSERT_EQ(0, cmath_nmmatrix_resize(&big.m, 20, 30));
    fill(&big.m);
    Matrix small(1, 2, {5, 6});
    Matrix dst(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});

    // The destination first grows from 3 x 3 to 20 x 30 and then shrinks to 1 x 2, so its shape
    // has to follow the source in both directions.
    ASSERT_EQ(0, cmath_nmmatrix_assign(&dst.m, &big.m));
    EXPECT_EQ(20, dst.m.rows);
    EXPECT_EQ(30, dst.m.cols);
    EXPECT_EQ(elements(big.m), elements(dst.m));
    ASSERT_EQ(0, cmath_nmmatrix_assign(&dst.m, &small.m));
    EXPECT_EQ((std::vector<double>{5, 6}), elements(dst.m));
    EXPECT_EQ(1, dst.m.rows);

    ASSERT_EQ(0, cmath_nmmatrix_assign(&dst.m, &dst.m)); // self-assignment changes nothing
    EXPECT_EQ((std::vector<double>{5, 6}), elements(dst.m));

    Matrix empty;
    // Assigning an empty matrix must clear both dimensions, even though the destination held
    // elements before.
    ASSERT_EQ(0, cmath_nmmatrix_assign(&dst.m, &empty.m));
    EXPECT_EQ(0, dst.m.rows);
    EXPECT_EQ(0, dst.m.cols);
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_assign(nullptr, &small.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_assign(&dst.m, nullptr));
}

TEST(NmmatrixStorage, ElementwiseOperations)
{
    Matrix a(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix b(2, 3, {0.5, -2, 10, 0, 1e300, -6});
    ASSERT_EQ(0, cmath_nmmatrix_addmat(&a.m, &b.m));
    EXPECT_EQ((std::vector<double>{1.5, 0, 13, 4, 1e300, 0}), elements(a.m));
    ASSERT_EQ(0, cmath_nmmatrix_submat(&a.m, &b.m));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 0, 6}), elements(a.m)); // 5 absorbed by 1e300
    ASSERT_EQ(0, cmath_nmmatrix_scale(&a.m, -0.5));
    // Scaling turns the 0 into -0.0. The comparison uses ==, under which both zeros are equal, so
    // the sign of a zero is not checked here or below.
    EXPECT_EQ((std::vector<double>{-0.5, -1, -1.5, -2, -0.0, -3}), elements(a.m));
    ASSERT_EQ(0, cmath_nmmatrix_addmat(&a.m, &a.m)); // a + a with a aliased
    EXPECT_EQ((std::vector<double>{-1, -2, -3, -4, 0, -6}), elements(a.m));
    ASSERT_EQ(0, cmath_nmmatrix_submat(&a.m, &a.m));
    EXPECT_EQ((std::vector<double>(6, 0.0)), elements(a.m));

    // 3 x 2 has the same six elements as 2 x 3, so comparing element counts alone would let this
    // pair through.
    Matrix wrongShape(3, 2, {1, 2, 3, 4, 5, 6});
    Matrix c(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_addmat(&c.m, &wrongShape.m));
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_submat(&c.m, &wrongShape.m));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), elements(c.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_addmat(&c.m, nullptr));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_scale(nullptr, 2.0));

    Matrix e1, e2; // 0 x n shapes combine consistently
    ASSERT_EQ(0, cmath_nmmatrix_resize(&e1.m, 0, 4));
    ASSERT_EQ(0, cmath_nmmatrix_resize(&e2.m, 0, 4));
    EXPECT_EQ(0, cmath_nmmatrix_addmat(&e1.m, &e2.m));
    // 0 x 4 and 4 x 0 both hold no elements, yet they must still count as different shapes.
    ASSERT_EQ(0, cmath_nmmatrix_resize(&e2.m, 4, 0));
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_addmat(&e1.m, &e2.m));
}

TEST(NmmatrixStorage, TransposeAndProducts)
{
    Matrix a(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix b(3, 2, {7, 8, 9, 10, 11, 12});
    // One result matrix is reused for every call below, so each must reshape it and replace what
    // the previous one left, starting with the 99.
    Matrix r(1, 1, {99});

    ASSERT_EQ(0, cmath_nmmatrix_transpose(&a.m, &r.m));
    EXPECT_EQ(3, r.m.rows);
    EXPECT_EQ((std::vector<double>{1, 4, 2, 5, 3, 6}), elements(r.m));

    ASSERT_EQ(0, cmath_nmmatrix_multiply(&a.m, &b.m, &r.m));
    EXPECT_EQ(2, r.m.rows);
    EXPECT_EQ(2, r.m.cols);
    // The first entry is 1*7 + 2*9 + 3*11 = 58, the second 1*8 + 2*10 + 3*12 = 64.
    EXPECT_EQ((std::vector<double>{58, 64, 139, 154}), elements(r.m));

    ASSERT_EQ(0, cmath_nmmatrix_multiply(&b.m, &a.m, &r.m));
    EXPECT_EQ((std::vector<double>{39, 54, 69, 49, 68, 87, 59, 82, 105}), elements(r.m));

    // multiplyT pairs rows with rows, so the operands need equal column counts: 14 = 1 + 4 + 9 and
    // 32 = 4 + 10 + 18.
    ASSERT_EQ(0, cmath_nmmatrix_multiplyT(&a.m, &a.m, &r.m)); // a a^T, a aliased
    EXPECT_EQ((std::vector<double>{14, 32, 32, 77}), elements(r.m));

    Matrix v(3, 1, {1, -2, 3}); // outer product of a column
    ASSERT_EQ(0, cmath_nmmatrix_multiplyT(&v.m, &v.m, &r.m));
    EXPECT_EQ((std::vector<double>{1, -2, 3, -2, 4, -6, 3, -6, 9}), elements(r.m));

    Matrix s(2, 2, {1, 2, 3, 4}); // a square multiplied by itself
    // The operands may be the same matrix as long as the result is a separate one: 7 = 1*1 + 2*3.
    ASSERT_EQ(0, cmath_nmmatrix_multiply(&s.m, &s.m, &r.m));
    EXPECT_EQ((std::vector<double>{7, 10, 15, 22}), elements(r.m));
}

TEST(NmmatrixStorage, ProductsCheckShapesAndAliasing)
{
    Matrix a(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix b(2, 2, {1, 2, 3, 4});
    Matrix r(1, 1, {99});
    // Each of the next three calls fails on 3 against 2: multiply compares the left columns with
    // the right rows, multiplyT compares the columns of both.
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_multiply(&a.m, &b.m, &r.m));
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_multiplyT(&a.m, &b.m, &r.m));
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_multiply(&a.m, &a.m, &r.m));
    // In these four calls the shapes are compatible, so the refusal can only come from the result
    // being one of the operands. Both the left and the right position are covered.
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_multiply(&b.m, &b.m, &b.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_multiply(&b.m, &a.m, &a.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_multiplyT(&a.m, &a.m, &a.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_transpose(&a.m, &a.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_multiply(&a.m, nullptr, &r.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_transpose(nullptr, &r.m));
    // Failed products leave their result and operands as they were.
    EXPECT_EQ((std::vector<double>{99}), elements(r.m));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), elements(b.m));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), elements(a.m));
}

TEST(NmmatrixStorage, EmptyShapesAreConsistent)
{
    Matrix a, b, r;
    ASSERT_EQ(0, cmath_nmmatrix_resize(&a.m, 3, 0));
    ASSERT_EQ(0, cmath_nmmatrix_resize(&b.m, 0, 4));
    // (3 x 0)(0 x 4) is a 3 x 4 matrix whose elements are empty sums, so all twelve must be
    // written as 0.
    ASSERT_EQ(0, cmath_nmmatrix_multiply(&a.m, &b.m, &r.m)); // empty inner dimension
    EXPECT_EQ(3, r.m.rows);
    EXPECT_EQ(4, r.m.cols);
    EXPECT_EQ(std::vector<double>(12, 0.0), elements(r.m));
    // 4 columns meet 3 rows here. The result argument, a, must keep its 3 x 0 shape after the
    // failure.
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_multiply(&b.m, &r.m, &a.m));
    EXPECT_EQ(3, a.m.rows);
    EXPECT_EQ(0, a.m.cols);

    Matrix t, c(3, 2, {1, 2, 3, 4, 5, 6});
    // The transpose has no elements but must keep its 3 columns, because the next product matches
    // them against the 3 rows of c.
    ASSERT_EQ(0, cmath_nmmatrix_transpose(&a.m, &t.m));
    EXPECT_EQ(0, t.m.rows);
    EXPECT_EQ(3, t.m.cols);
    ASSERT_EQ(0, cmath_nmmatrix_multiply(&t.m, &c.m, &r.m)); // (0x3)(3x2)
    EXPECT_EQ(0, r.m.rows);
    EXPECT_EQ(2, r.m.cols);
    Matrix d;
    ASSERT_EQ(0, cmath_nmmatrix_resize(&d.m, 2, 0));
    // The result was 0 x 2 and becomes 3 x 2, so its six elements have to be set to 0 rather than
    // left as found.
    ASSERT_EQ(0, cmath_nmmatrix_multiplyT(&a.m, &d.m, &r.m)); // (3x0)(2x0)^T
    EXPECT_EQ(std::vector<double>(6, 0.0), elements(r.m));
    EXPECT_EQ(2, r.m.cols);
}

} // namespace

TEST(NmmatrixStorage, SwapExchangesContentsWithoutAllocating)
{
    // Small, tall, square and empty shapes.
    struct Shape {
        int32_t rows, cols;
    } shapes[] = {{2, 3}, {40, 1}, {20, 20}, {0, 0}};
    // All ordered pairs are tried, including two separate matrices of equal shape, so either side
    // can be the larger or the empty one.
    for (const Shape &sa : shapes) {
        for (const Shape &sb : shapes) {
            std::vector<double> va(static_cast<size_t>(sa.rows * sa.cols)), vb(static_cast<size_t>(sb.rows * sb.cols));
            // One side gets positive values and the other negative ones, so no element of one can
            // be mistaken for an element of the other.
            for (size_t i = 0; i < va.size(); ++i)
                va[i] = static_cast<double>(i) + 0.5;
            for (size_t i = 0; i < vb.size(); ++i)
                vb[i] = -static_cast<double>(i) - 0.25;
            mthc_test::Matrix a(sa.rows, sa.cols, va), b(sb.rows, sb.cols, vb);
            const int64_t before = testing_support::allocations();
            ASSERT_EQ(0, cmath_nmmatrix_swap(&a.m, &b.m));
            EXPECT_EQ(before, testing_support::allocations());
            EXPECT_EQ(sb.rows, a.m.rows);
            EXPECT_EQ(sa.cols, b.m.cols);
            EXPECT_EQ(vb, mthc_test::elements(a.m));
            EXPECT_EQ(va, mthc_test::elements(b.m));
            // Both stay usable: a resize and an assign go through their storage.
            ASSERT_EQ(0, cmath_nmmatrix_assign(&a.m, &b.m));
            EXPECT_EQ(va, mthc_test::elements(a.m));
        }
    }
    mthc_test::Matrix c(1, 1, {3.0});
    // Swapping a matrix with itself must succeed and keep its value.
    EXPECT_EQ(0, cmath_nmmatrix_swap(&c.m, &c.m));
    EXPECT_EQ(3.0, c.at(0, 0));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_swap(&c.m, nullptr));
}
