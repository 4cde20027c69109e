// Small helpers shared by the matrix tests.
#pragma once

#include <mthb/cmath_nmmatrix.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mthc_test {

// A constructed matrix released at scope exit. Not copyable: the object holds
// pointers into itself.
struct Matrix {
    cmath_nmmatrix m;
    Matrix() { EXPECT_EQ(0, cmath_nmmatrix_construct(&m)); }
    Matrix(int32_t rows, int32_t cols, const std::vector<double> &values) : Matrix()
    {
        EXPECT_EQ(0, cmath_nmmatrix_assignElements(&m, rows, cols, values.data()));
    }
    ~Matrix() { EXPECT_EQ(0, cmath_nmmatrix_destruct(&m)); }
    Matrix(const Matrix &) = delete;
    Matrix &operator=(const Matrix &) = delete;
    double at(int32_t i, int32_t j) const { return m.rowPointers[i][j]; }
};

inline std::vector<double> elements(const cmath_nmmatrix &m)
{
    std::vector<double> out;
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j)
            out.push_back(m.rowPointers[i][j]);
    return out;
}

} // namespace mthc_test
