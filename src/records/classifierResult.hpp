// Internal pieces of the classification records shared by both classifications.
#pragma once

#include <mthb/mthb.h>

namespace mthb {

// qsort order of result entries: descending probability; 0 for equal
// probabilities and for any pair involving a NaN.
int compareCategoryResults(const void *a, const void *b);

} // namespace mthb
