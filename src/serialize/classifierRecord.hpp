// The list record of version 2: a list of category models with their class
// names, followed by the fields an estimator needs to stand up again exactly
// as it was (docs/format.md). The estimator writes and reads itself through
// these two functions; the plain list readers read the models and names of
// either version.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb::format {

// What version 2 adds to a list of models. Every container is constructed by
// constructClassifierFields and released by destructClassifierFields.
struct ClassifierFields {
    int32_t width;           // values per row the models read, >= every set index + 1
    int32_t featureSetKind;  // CMATH_FEATURE_SETS_* the sets were made by
    int32_t missingPolicy;   // CMATH_MISSING_*
    int32_t priorStrength;   // K >= 0 pseudo-samples per class
    int32_t classPriorKind;  // CMATH_CLASS_PRIORS_*
    cstd_vectord classPriors; // kind GIVEN: one per model, in model order, finite and > 0; else empty
    cstd_vector rows;         // int64_t per model (element size 8): rows learnt, without pseudo-samples
    cstd_vector32s leftOut;   // features left out as constant, ascending, each below width
};

int32_t constructClassifierFields(ClassifierFields *fields);
int32_t destructClassifierFields(ClassifierFields *fields);

// Writes a version-2 list record: models (one per class, identifier the
// label, the statistics of each set without prior), names (one zero-terminated
// UTF-8 name per model, back to back, or null for none) and fields, into
// bytes (a constructed byte vector, contents replaced). Runs every check the
// reader makes. Statuses: those of cmath_categoryModelBayesian_serializeList;
// STATUS_DIMENSION_MISMATCH for fields whose counts do not match the models
// (rows not one int64_t per model, priors not one per model exactly when
// given) or a width not above every set index; STATUS_BAD_FORMAT for a field
// out of its range (an unknown kind or policy, a negative strength or row
// count, a prior not finite and > 0, features left out not ascending in
// [0, width)).
int32_t serializeClassifier(const cstd_vector_cmath_categoryModelBayesian *models, const cstd_vector *names,
                            const ClassifierFields *fields, cstd_vector *bytes);

// Why a reader refused bytes: a CMATH_FORMAT_* reason (serialize.h) and the
// offset of the byte at which the problem was found (-1 when it concerns the
// whole record).
struct FormatProblem {
    int32_t reason;
    int64_t offset;
};

// Reads a list record of version 1 or 2. models: raw storage, constructed as a
// value vector of category models on success; names: a constructed byte
// vector, replaced by the names (empty when the list has none); fields: a
// constructed ClassifierFields, replaced (version 1: width 0, kind groups,
// policy marginalise, K 0, uniform priors, rows empty, no features left out);
// *version receives the record's version. On failure models is unconstructed,
// names and fields hold what they held, and problem (when not null) says why
// (STATUS_BAD_FORMAT); memory failures come back as they are.
int32_t constructClassifierFromBytes(cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names,
                                     ClassifierFields *fields, int32_t *version, const void *data,
                                     intptr_t size, FormatProblem *problem);

// As above, reading no density of more than maxDimension features: 0 is the
// format's limit (46340), a larger bound means it too, a negative one is
// CSTD_STATUS_BAD_ARGUMENT. A density above the bound is refused
// (CMATH_FORMAT_DIMENSION_LIMIT) from its header, before any of its
// statistics is read or checked. version may be null.
int32_t constructClassifierFromBytes(cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names,
                                     ClassifierFields *fields, int32_t *version, const void *data,
                                     intptr_t size, int32_t maxDimension, FormatProblem *problem);

} // namespace mthb::format
