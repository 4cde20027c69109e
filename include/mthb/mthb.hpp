/*
 * mthb.hpp - the C++17 layer over the C interface, header-only:
 *  - mthb/records.hpp: mthb::Error and mthb::check, the owners of the records
 *    of mthb.h (Pattern, Density, CategoryModel, ClassifierResult), value
 *    vectors (Vector<T>: Patterns, Densities, CategoryModels), and adapt,
 *    matchScore, prepare, classify, probabilitiesFromLikelihoods;
 *  - mthb/classifier.hpp: mthb::Classifier, the owner of one estimator of
 *    estimator.h (fit, partialFit, merge, predict, predictProba,
 *    predictLogProba, logLikelihoods, save, load), with mthb::MatrixView and
 *    mthb::Matrix.
 * Either may be included on its own.
 */
#ifndef MTHB_HPP
#define MTHB_HPP

#include <mthb/records.hpp>

#include <mthb/classifier.hpp>

#endif // MTHB_HPP
