// What the program's operator new gave out, for tests that bound the heap a
// call of the C++ layer takes outside the memory service: countingNew.cpp
// replaces the global operator new and delete of a test program.
#pragma once

#include <cstdint>

namespace counting_new {

// Calls of operator new so far.
int64_t calls();
// The most bytes held at once since the last resetPeak (usable sizes).
int64_t peakBytes();
// Starts a new peak at the bytes held now.
void resetPeak();

} // namespace counting_new
