// The generic vector's operations without their fault-injection point, for
// the exported wrappers of vector.cpp and for containers built on the same
// storage logic (the vector of 32-bit vectors). Each takes a constructed
// vector unless it says otherwise, reports positive statuses of the services
// it calls into info, and returns 0 or a failure.
#pragma once

#include <mthb/cstd.h>
#include "status.hpp"

#include <cstdint>

namespace cstd_internal {

// Where the elements an operation adds come from.
struct Source {
    enum Kind { Empty, Raw, Fill, Block } kind;
    const void *pointer; // the fill element or the first block element

    static Source empty() { return Source{Empty, nullptr}; }
    // One copy of element, or an empty element when element is null.
    static Source element(const void *element)
    {
        return element == nullptr ? empty() : Source{Fill, element};
    }
};

// Element table of cstd_vector32 records. Their elements own storage but hold
// no pointer into themselves, so the vector relocates them by memcpy.
extern const cstd_elementVtable vector32Table;

// Constructs *v (unconstructed) with count elements made from source.
int32_t constructElements(cstd_vector *v, intptr_t count, intptr_t elementSize,
                          const cstd_elementVtable *vtable, const csys_memoryTable *mtable,
                          const Source &source, Info &info);

// Destructs every element and releases the storage; v is then unconstructed.
int32_t destructElements(cstd_vector *v, Info &info);

// Destructs the elements from the last down to index newSize, the size
// following each destruct, so a failure leaves the rest in place for a retry.
int32_t destructTail(cstd_vector *v, intptr_t newSize, Info &info);

// v holds copies of the count elements at block (which may lie inside v).
int32_t assignBlock(cstd_vector *v, const void *block, intptr_t count, Info &info);

// Copies the count elements at block into fresh storage of capacity elements
// (capacity >= count; none for 0), then swaps it in and releases the old
// elements and storage. A failure before the swap leaves v untouched.
int32_t replaceWithCopies(cstd_vector *v, const void *block, intptr_t count, intptr_t capacity,
                          Info &info);

// Inserts count elements made from source before position.
int32_t insertElements(cstd_vector *v, intptr_t position, intptr_t count, const Source &source,
                       Info &info);

// Shrinks by destructing the tail or grows with elements made from source.
int32_t resizeElements(cstd_vector *v, intptr_t count, const Source &source, Info &info);

// Makes the capacity at least capacity; never shrinks.
int32_t reserveElements(cstd_vector *v, intptr_t capacity, Info &info);

// Removes the last element; CSTD_STATUS_INDEX_OUT_OF_RANGE when empty.
int32_t popBackElement(cstd_vector *v, Info &info);

// *size = the number of elements; CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX.
int32_t size32(const cstd_vector *v, int32_t *size);

// The first element, null when empty.
void *beginOf(const cstd_vector *v);

// *element = element index; CSTD_STATUS_INDEX_OUT_OF_RANGE outside [0, size).
int32_t elementAt(const cstd_vector *v, intptr_t index, void **element);

} // namespace cstd_internal
