// The classes of an estimator being built: the union of what it had with the
// labels of new rows (or of another estimator), their names and the places of
// their statistics.
#pragma once

#include "estimator/estimator.hpp"
#include "estimator/report.hpp"

#include <cstdint>

namespace mthb::est {

// The longest class name, in bytes (the stored format's limit).
inline constexpr std::size_t kMaxNameBytes = 4096;

// Names coming with new classes: count pairs, labels ascending, each label
// once, every name valid (see checkNames).
struct IncomingNames {
    const int32_t *labels = nullptr;
    const char *const *names = nullptr;
    int32_t count = 0;
};

// Checks the class names given with rows and sorts them by label into labels
// and names (count entries each, the caller's room): each name non-null, 1 to
// kMaxNameBytes bytes, valid UTF-8; no label twice. CSTD_STATUS_BAD_ARGUMENT
// with CMATH_CAUSE_BAD_NAME otherwise (CMATH_CAUSE_BAD_ARGUMENT for a negative
// count or null arrays).
int32_t checkNames(const cmath_classNames &given, int32_t *labels, const char **names, Report &report);

// Fills the classes of learnt, whose sets are set and whose class containers
// are empty: the union, in ascending label order, of old's classes (null:
// none) and the ascending labels incoming[0..count). A class of old keeps a
// copy of its rows count and statistics; a new one has 0 rows and a model of
// the sets with untrained densities. Names: a class keeps its name, takes an
// incoming one, or is named by its label in decimal; an incoming name replaces
// a name that is the class's label in decimal, and two other names of one
// class conflict. Every name must be unique, and every incoming name's label
// one of the united classes. Before anything is built, the
// sets are checked against the memory limit for the united classes.
// Statuses: CSTD_STATUS_BAD_ARGUMENT (CMATH_CAUSE_BAD_NAME),
// CSYS_STATUS_OUT_OF_MEMORY (CMATH_CAUSE_TOO_LARGE), memory failures.
int32_t uniteClasses(Learnt *learnt, const Learnt *old, const int32_t *incoming, int32_t count,
                     const IncomingNames &names, int64_t memoryLimit, Report &report);

// Appends the name of a class of label to learnt's names: name, or the label
// in decimal when name is null or empty.
int32_t appendName(Learnt *learnt, int32_t label, const char *name);

// Every class of learnt has a name of its own; else CSTD_STATUS_BAD_ARGUMENT
// (CMATH_CAUSE_BAD_NAME).
int32_t checkUniqueNames(const Learnt &learnt, Report &report);

// Whether the sets of set sizes fit a memory limit for classes classes; else
// CSYS_STATUS_OUT_OF_MEMORY described (CMATH_CAUSE_TOO_LARGE).
int32_t checkMemory(const cstd_vector_vector32 &sets, int64_t classes, int64_t memoryLimit, Report &report);

} // namespace mthb::est
