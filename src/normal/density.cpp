// The multivariate normal density: lifecycle, element table and the conversions
// of a pattern into a column.
#include "normal/density.hpp"

#include "frame/frame.hpp"
#include "frame/vtables.hpp"

namespace {

// Copies the three matrices in field order, then the scalars. A failing matrix
// copy ends it and clears inverseValid, since the cache may then describe
// another covariance than the one the density holds.
int32_t copyDensity(cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *source)
{
    // The two arrays are matched by index, so their fields must stay in the same order. If the
    // covariance copy fails, for example, mean already comes from source while inverseCovariance
    // and the other scalars are still the old ones; checkShape exists to catch such mixtures when
    // their dimensions disagree.
    cmath_nmmatrix *const targets[] = {&density->mean, &density->covariance,
                                       &density->inverseCovariance};
    const cmath_nmmatrix *const sources[] = {&source->mean, &source->covariance,
                                             &source->inverseCovariance};
    int32_t status = 0;
    for (int i = 0; i < 3; ++i) {
        status = cmath_nmmatrix_assign(targets[i], sources[i]);
        if (status < 0) {
            density->inverseValid = 0;
            return status;
        }
    }
    // The scalars follow only when all three matrices are copied. inverseValid in particular must
    // not become 1 before inverseCovariance holds the matrix it vouches for.
    density->identifier = source->identifier;
    density->sampleCount = source->sampleCount;
    density->logDeterminant = source->logDeterminant;
    density->inverseValid = source->inverseValid;
    return status;
}

// Reads a pattern vector of doubles into a column times 1 / x.
int32_t vectorToColumn(const cstd_vectord *entries, cmath_nmmatrix *column, double x)
{
    mthb::Frame<0> f;
    // With x = 4, s is 0.25 and a value of 10 becomes 2.5. Multiplying by the rounded reciprocal
    // can differ in the last bit from dividing each value by x.
    const double s = 1.0 / x;
    int32_t m = 0;
    const double *v = nullptr;
    MTHB_TRY(f, cstd_vectord_getSize(entries, &m));
    MTHB_TRY(f, cstd_vectord_getBeginConst(entries, &v));
    // The resize must precede the loop, which writes through the row pointers of the m x 1 shape.
    MTHB_TRY(f, cmath_nmmatrix_resize(column, m, 1));
    for (int32_t i = 0; i < m; ++i)
        column->rowPointers[i][0] = s * v[i];
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_construct(cmath_PDFMultivariateNormal *density)
{
    mthb::Frame<3> f;
    MTHB_TRY(f, cmath_nmmatrix_construct(&density->mean));
    // Each matrix is registered right after its own construction, so a failure at the third
    // releases the first two and never touches one that was not built. The frame's size of 3
    // matches these registrations.
    f.onFailure<cmath_nmmatrix_destruct>(&density->mean);
    MTHB_TRY(f, cmath_nmmatrix_construct(&density->covariance));
    f.onFailure<cmath_nmmatrix_destruct>(&density->covariance);
    MTHB_TRY(f, cmath_nmmatrix_construct(&density->inverseCovariance));
    f.onFailure<cmath_nmmatrix_destruct>(&density->inverseCovariance);
    // A sampleCount of 0 marks the density as untrained: checkShape then accepts the empty
    // matrices and the log density refuses to evaluate them. An inverseValid of 0 makes a later
    // full evaluation compute the inverse first.
    density->identifier = 0;
    density->sampleCount = 0;
    density->inverseValid = 0;
    density->logDeterminant = 0.0;
    return f.exit();
}

MTHB_API int32_t cmath_PDFMultivariateNormal_constructCopy(cmath_PDFMultivariateNormal *density,
                                                           const cmath_PDFMultivariateNormal *source)
{
    // copyDensity is passed without the self-test of assign, since a density under construction is
    // not its own source.
    return mthb::constructCopy<cmath_PDFMultivariateNormal, cmath_PDFMultivariateNormal_construct,
                               copyDensity, cmath_PDFMultivariateNormal_destruct>(density, source);
}

MTHB_API int32_t cmath_PDFMultivariateNormal_assign(cmath_PDFMultivariateNormal *density,
                                                    const cmath_PDFMultivariateNormal *source)
{
    // Assigning a density to itself changes nothing, and returning early keeps a valid cache from
    // being cleared by a failing matrix copy.
    if (density == source)
        return 0;
    return copyDensity(density, source);
}

MTHB_API int32_t cmath_PDFMultivariateNormal_destruct(cmath_PDFMultivariateNormal *density)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, cmath_nmmatrix_destruct(&density->mean));
    MTHB_TRY(f, cmath_nmmatrix_destruct(&density->covariance));
    MTHB_TRY(f, cmath_nmmatrix_destruct(&density->inverseCovariance));
    // Reached only when all three matrices were released; the scalars then read as those of a
    // newly constructed, untrained density.
    density->identifier = 0;
    density->sampleCount = 0;
    density->inverseValid = 0;
    density->logDeterminant = 0.0;
    return f.exit();
}

} // extern "C"

namespace mthb {

int32_t patternValuesToColumn(const cmath_featurePattern *pattern, cmath_nmmatrix *column, double x)
{
    return vectorToColumn(&pattern->values, column, x);
}

int32_t patternUncertaintiesToColumn(const cmath_featurePattern *pattern, cmath_nmmatrix *column,
                                     double x)
{
    return vectorToColumn(&pattern->uncertainties, column, x);
}

// The template arguments must keep the order construct, copy, assign, destruct. The extern
// declaration in vtables.hpp gives this const object external linkage; without it the table would
// be local to this source file.
const cstd_elementVtable densityVtable =
    makeElementVtable<cmath_PDFMultivariateNormal, cmath_PDFMultivariateNormal_construct,
                      cmath_PDFMultivariateNormal_constructCopy, cmath_PDFMultivariateNormal_assign,
                      cmath_PDFMultivariateNormal_destruct>();

} // namespace mthb
