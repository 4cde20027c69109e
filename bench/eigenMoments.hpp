// Eigen's batch mean and population covariance of the rows of a block, as a
// competent Eigen user writes them: mean = colwise mean, centred = X minus the
// mean, covariance = centred^T centred / n by a symmetric rank-k update of one
// triangle (half the work of the general product), the other mirrored, the
// covariance being used whole. Storage is sized by the caller, so nothing here
// allocates. A template over the matrix types, so that a file compiled for
// other instruction sets (its Eigen in a namespace of its own) shares it.
#pragma once

namespace bench::eigen {

template <class Samples, class Vector, class Matrix>
void batchMoments(const Samples &samples, Vector &mean, Matrix &centred, Matrix &covariance)
{
    mean = samples.colwise().mean().transpose();
    centred = samples.rowwise() - mean.transpose();
    covariance.setZero();
    const double reciprocal = 1.0 / static_cast<double>(samples.rows());
    covariance.template selfadjointView<Eigen::Lower>().rankUpdate(centred.adjoint(), reciprocal);
    covariance.template triangularView<Eigen::StrictlyUpper>() = covariance.transpose();
}

} // namespace bench::eigen
