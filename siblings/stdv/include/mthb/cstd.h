/*
 * cstd.h - containers: the generic vector, typed vectors of 32-bit words and
 * doubles, a vector of 32-bit vectors, and the shareable vector base.
 *
 * Records of these types are embedded by value in client records, so their
 * layouts are public; their fields are nevertheless private to this module:
 * read and change them only through the functions below.
 *
 * Every function returns an int32_t status: negative on failure, zero or
 * positive on success (a positive status is a success with information, passed
 * on from a service called inside). Out-parameters are written only on success.
 * Every function is a fault-injection point (see csys.h); the functions that
 * only release (destruct, clear, popBack, erase, ...) are releases.
 * Out of memory is CSYS_STATUS_OUT_OF_MEMORY, passed on from the memory service.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef CSTD_H
#define CSTD_H

#include <mthb/csys.h>

#include <stdint.h>

#if defined(_WIN32)
#define CSTD_API __declspec(dllexport)
#else
#define CSTD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses of the container module ---------------------------------- */

/** An index or position lies outside the vector, or an element pointer does
 *  not designate one of the vector's elements; also popBack of an empty vector. */
#define CSTD_STATUS_INDEX_OUT_OF_RANGE ((int32_t)0x80020001)
/** A required pointer was null, a count or capacity was negative, an element
 *  size was not positive, a vtable lacked a function, or a reserved argument
 *  was not null. */
#define CSTD_STATUS_BAD_ARGUMENT ((int32_t)0x80020002)
/** Two vectors whose element sizes or vtables differ where they must match. */
#define CSTD_STATUS_TYPE_MISMATCH ((int32_t)0x80020003)
/** A count that does not fit: a 32-bit query of a size above INT32_MAX, or a
 *  count times the element size that overflows intptr_t. */
#define CSTD_STATUS_SIZE_OVERFLOW ((int32_t)0x80020004)
/** A type-name query for a name that the object does not answer. */
#define CSTD_STATUS_NO_INTERFACE ((int32_t)0x80020005)

/* ---- Element vtable ------------------------------------------------------ */

/**
 * How a generic vector makes, copies and releases its elements. Every function
 * returns a status (negative: failure, the element is as before the call; for
 * construct and constructCopy, the storage is raw again). When a vector has a
 * vtable all four functions must be present. Elements with a vtable are never
 * moved by memcpy: they may hold pointers into themselves.
 * A null vtable marks plain elements: made as zero bytes, copied by memcpy,
 * released by nothing.
 */
typedef struct cstd_elementVtable {
    int32_t (*construct)(void *element);                         /* builds an empty element in raw storage */
    int32_t (*constructCopy)(void *element, const void *source); /* builds a copy in raw storage */
    int32_t (*assign)(void *element, const void *source);        /* copies into a constructed element */
    int32_t (*destruct)(void *element);                          /* releases a constructed element */
    uint64_t flags; /* 0x00000000FFFFFFFF for every table the library gives; not interpreted */
} cstd_elementVtable;

/* ---- Generic vector ------------------------------------------------------ */

/**
 * A vector of elements of one size, in one heap block obtained from mtable
 * (null: the default memory service). Elements [0, size) are constructed,
 * [size, capacity) are raw. data is null while capacity is 0.
 *
 * Guarantees shared by the operations:
 * - a failing operation leaves the vector as it was (strong guarantee) unless
 *   its description says otherwise;
 * - growth doubles the capacity (at least), so pushBack is amortised O(1);
 * - when storage is replaced, elements with a vtable are relocated by
 *   constructCopy into the new block and destructed in the old one; if a
 *   release of the old block or of an old element fails after the vector has
 *   moved to the new block, the operation has taken effect and that release's
 *   status is returned;
 * - element pointers given as sources (insert, pushBack, assignElements, fill
 *   values, append of the vector to itself) may point into the vector itself;
 * - elements are destructed from the last to the first, one at a time, the
 *   size following each destruct: a failing element destruct is returned at
 *   once and the elements not yet destructed stay in the vector, so a retry
 *   finishes the work.
 */
typedef struct cstd_vector {
    void *data;                         /* first element, or null */
    intptr_t size;                      /* constructed elements */
    intptr_t capacity;                  /* elements the block holds */
    intptr_t elementSize;               /* bytes per element, > 0 */
    const cstd_elementVtable *vtable;   /* null: plain elements */
    const csys_memoryTable *mtable;     /* null: the default memory service */
} cstd_vector;

/** Inline views of a constructed generic vector: its size and its first
 *  element (null when empty), the answers of cstd_vector__getSize and
 *  cstd_vector__getBeginConst without a call, a status, a check or a
 *  fault-injection point; for inner loops. */
static inline intptr_t cstd_vector__sizeOf(const cstd_vector *v) { return v->size; }
static inline void *cstd_vector__elementsOf(const cstd_vector *v) { return v->size == 0 ? (void *)0 : v->data; }

/**
 * Constructs v holding count elements made by vtable->construct (zero bytes
 * for plain elements), storage from the default memory service.
 * v: raw object to construct; count: >= 0; elementSize: bytes per element, > 0;
 * vtable: element functions, or null for plain elements.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_SIZE_OVERFLOW, an out-of-memory
 * status or an element construct's failure. On failure v is left unconstructed
 * and nothing is allocated (elements made so far are destructed).
 */
CSTD_API int32_t cstd_vector__constructWithVtable(cstd_vector *v, intptr_t count,
                                                  intptr_t elementSize,
                                                  const cstd_elementVtable *vtable);

/**
 * As cstd_vector__constructWithVtable, with storage from mtable (null: the
 * default memory service). mtable must outlive the vector; the vector keeps it.
 */
CSTD_API int32_t cstd_vector__constructWithVtableWithMtable(cstd_vector *v, intptr_t count,
                                                            intptr_t elementSize,
                                                            const cstd_elementVtable *vtable,
                                                            const csys_memoryTable *mtable);

/**
 * As cstd_vector__constructWithVtable, but plain elements (null vtable) are
 * left with unspecified bytes. Elements with a vtable are still made by
 * vtable->construct, because the vector destructs every element it holds.
 */
CSTD_API int32_t cstd_vector__constructWithVtableUninit(cstd_vector *v, intptr_t count,
                                                        intptr_t elementSize,
                                                        const cstd_elementVtable *vtable);

/**
 * Constructs v holding count copies of *fill (vtable->constructCopy, or memcpy
 * for plain elements). fill: one element of elementSize bytes, not null.
 * Other arguments and statuses as cstd_vector__constructWithVtable.
 */
CSTD_API int32_t cstd_vector__constructFillWithVtable(cstd_vector *v, intptr_t count,
                                                      intptr_t elementSize, const void *fill,
                                                      const cstd_elementVtable *vtable);

/**
 * Constructs v holding copies of the count elements lying contiguously at
 * block (may be null when count is 0). Other arguments and statuses as
 * cstd_vector__constructWithVtable.
 */
CSTD_API int32_t cstd_vector__constructFromBlockWithVtable(cstd_vector *v, intptr_t elementSize,
                                                           const void *block, intptr_t count,
                                                           const cstd_elementVtable *vtable);

/**
 * Constructs v as a copy of source: same element size, vtable and memory
 * table, copies of its elements; capacity equals source's size.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (a null pointer), an out-of-memory status
 * or an element copy's failure; on failure v is unconstructed, nothing allocated.
 */
CSTD_API int32_t cstd_vector__constructCopy(cstd_vector *v, const cstd_vector *source);

/**
 * Makes v hold copies of source's elements. Plain elements are copied into the
 * present storage when it is large enough; elements with a vtable are copied
 * by constructCopy into a fresh block that replaces the storage on success
 * (capacity is never reduced). assign(v, v) is a success doing nothing.
 * An empty source destructs v's elements and keeps its storage.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_TYPE_MISMATCH (different
 * element size or vtable), an out-of-memory status or an element copy's
 * failure; on failure v is unchanged.
 */
CSTD_API int32_t cstd_vector__assign(cstd_vector *v, const cstd_vector *source);

/**
 * Makes v hold copies of the count elements at block (which may lie inside v).
 * block may be null when count is 0. As cstd_vector__assign otherwise.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_SIZE_OVERFLOW, an
 * out-of-memory status or an element copy's failure; on failure v is unchanged.
 */
CSTD_API int32_t cstd_vector__assignElements(cstd_vector *v, const void *block, intptr_t count);

/**
 * Destructs every element (last first) and releases the storage; v is then
 * unconstructed (all fields zero). A release.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, or the failure of an element destruct
 * or of the storage release: the elements left and the storage stay in v, so a
 * further call finishes the work.
 */
CSTD_API int32_t cstd_vector__destruct(cstd_vector *v);

/**
 * Makes the size count: shrinking destructs the tail (last first, as
 * cstd_vector__destruct: a failure leaves the elements not yet destructed);
 * growing appends elements made by vtable->construct (zero bytes for plain).
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (count < 0), CSTD_STATUS_SIZE_OVERFLOW,
 * an out-of-memory status, or an element construct's or destruct's failure.
 */
CSTD_API int32_t cstd_vector__resize(cstd_vector *v, intptr_t count);

/** As cstd_vector__resize, but new plain elements have unspecified bytes
 *  (elements with a vtable are still made by vtable->construct). */
CSTD_API int32_t cstd_vector__resizeUninit(cstd_vector *v, intptr_t count);

/** As cstd_vector__resize, but new elements are copies of *fill (not null;
 *  it may be an element of v). */
CSTD_API int32_t cstd_vector__resizeFill(cstd_vector *v, intptr_t count, const void *fill);

/**
 * Makes the capacity at least capacity (never shrinks; elements relocate).
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (capacity < 0), CSTD_STATUS_SIZE_OVERFLOW,
 * an out-of-memory status or an element copy's failure.
 */
CSTD_API int32_t cstd_vector__reserve(cstd_vector *v, intptr_t capacity);

/** size receives the number of elements. Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getSize(const cstd_vector *v, intptr_t *size);

/** size receives the number of elements. Returns 0, CSTD_STATUS_BAD_ARGUMENT or
 *  CSTD_STATUS_SIZE_OVERFLOW (size above INT32_MAX). */
CSTD_API int32_t cstd_vector__getSize32(const cstd_vector *v, int32_t *size);

/** capacity receives the number of elements the storage holds.
 *  Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getCapacity(const cstd_vector *v, intptr_t *capacity);

/** elementSize receives the bytes per element. Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getElementSize(const cstd_vector *v, intptr_t *elementSize);

/** begin receives the first element, null when v is empty.
 *  Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getBegin(cstd_vector *v, void **begin);

/** Read-only cstd_vector__getBegin. */
CSTD_API int32_t cstd_vector__getBeginConst(const cstd_vector *v, const void **begin);

/** begin receives the first element and end the place one past the last; both
 *  null when v is empty. Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getBeginEnd(cstd_vector *v, void **begin, void **end);

/** Read-only cstd_vector__getBeginEnd. */
CSTD_API int32_t cstd_vector__getBeginEndConst(const cstd_vector *v, const void **begin,
                                               const void **end);

/** begin receives the first element (null when empty), size the number of
 *  elements. Returns 0 or CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__getBeginSize(cstd_vector *v, void **begin, intptr_t *size);

/** As cstd_vector__getBeginSize with a 32-bit size; CSTD_STATUS_SIZE_OVERFLOW
 *  when the size is above INT32_MAX. */
CSTD_API int32_t cstd_vector__getBeginSize32(cstd_vector *v, void **begin, int32_t *size);

/** Read-only cstd_vector__getBeginSize. */
CSTD_API int32_t cstd_vector__getBeginSizeConst(const cstd_vector *v, const void **begin,
                                                intptr_t *size);

/** Read-only cstd_vector__getBeginSize32. */
CSTD_API int32_t cstd_vector__getBeginSize32Const(const cstd_vector *v, const void **begin,
                                                  int32_t *size);

/** element receives element number index. Returns 0, CSTD_STATUS_BAD_ARGUMENT or
 *  CSTD_STATUS_INDEX_OUT_OF_RANGE (index outside [0, size)). */
CSTD_API int32_t cstd_vector__getElement(cstd_vector *v, intptr_t index, void **element);

/** Read-only cstd_vector__getElement. */
CSTD_API int32_t cstd_vector__getElementConst(const cstd_vector *v, intptr_t index,
                                              const void **element);

/**
 * Iteration: next receives the element after element, or null when element is
 * the last. A null element gives the first element (null when v is empty).
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, or CSTD_STATUS_INDEX_OUT_OF_RANGE when
 * element is not the start of one of v's elements.
 */
CSTD_API int32_t cstd_vector__getNextElement(cstd_vector *v, void *element, void **next);

/** Read-only cstd_vector__getNextElement. */
CSTD_API int32_t cstd_vector__getNextElementConst(const cstd_vector *v, const void *element,
                                                  const void **next);

/**
 * Inserts copies of the count elements at block (may lie inside v; null when
 * count is 0) before position (0..size). Plain elements shift by memmove in
 * place. With a vtable, insertion at the end constructs in place; insertion
 * before the end builds the result in a new block (constructCopy), so that a
 * failure leaves v untouched.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_INDEX_OUT_OF_RANGE,
 * CSTD_STATUS_SIZE_OVERFLOW, an out-of-memory status or an element copy's failure.
 */
CSTD_API int32_t cstd_vector__insert(cstd_vector *v, intptr_t position, const void *block,
                                     intptr_t count);

/** Inserts one copy of *element before position, or an empty element (made by
 *  vtable->construct, or zero bytes) when element is null. As cstd_vector__insert. */
CSTD_API int32_t cstd_vector__insertElement(cstd_vector *v, intptr_t position,
                                            const void *element);

/**
 * Removes the elements [position, position + count). Plain elements shift by
 * memmove. Elements with a vtable shift down by vtable->assign, then the last
 * count are destructed (last first). A release.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (count < 0), CSTD_STATUS_INDEX_OUT_OF_RANGE
 * (the range leaves the vector), or an element assign's or destruct's failure:
 * then every element held is still constructed and the size is unchanged
 * (assign failure: elements from position onwards may already hold their
 * successors' values) or counts the elements not yet destructed (destruct
 * failure; the tail then holds the shifted-out values).
 */
CSTD_API int32_t cstd_vector__erase(cstd_vector *v, intptr_t position, intptr_t count);

/** Removes element position. As cstd_vector__erase with count 1. A release. */
CSTD_API int32_t cstd_vector__eraseElement(cstd_vector *v, intptr_t position);

/** Appends a copy of *element (may be an element of v), or an empty element
 *  when element is null. Statuses as cstd_vector__insert. */
CSTD_API int32_t cstd_vector__pushBack(cstd_vector *v, const void *element);

/** Removes the last element. A release. Returns 0, CSTD_STATUS_BAD_ARGUMENT,
 *  CSTD_STATUS_INDEX_OUT_OF_RANGE (empty), or the element destruct's failure. */
CSTD_API int32_t cstd_vector__popBack(cstd_vector *v);

/** Destructs every element (last first) and keeps the storage. A release.
 *  Returns 0, CSTD_STATUS_BAD_ARGUMENT or an element destruct's failure
 *  (the elements not yet destructed stay). */
CSTD_API int32_t cstd_vector__clear(cstd_vector *v);

/** As cstd_vector__clear, then releases the storage (capacity 0); v stays
 *  constructed. A release. A failing storage release leaves the storage. */
CSTD_API int32_t cstd_vector__clearAndFreeMemory(cstd_vector *v);

/**
 * Appends copies of other's elements; other may be v. Returns 0,
 * CSTD_STATUS_BAD_ARGUMENT, CSTD_STATUS_TYPE_MISMATCH, CSTD_STATUS_SIZE_OVERFLOW,
 * an out-of-memory status or an element copy's failure.
 */
CSTD_API int32_t cstd_vector__append(cstd_vector *v, const cstd_vector *other);

/** Exchanges the whole contents (elements, element size, vtable, memory table)
 *  of two constructed vectors; no element moves. Returns 0 or
 *  CSTD_STATUS_BAD_ARGUMENT. */
CSTD_API int32_t cstd_vector__swap(cstd_vector *v, cstd_vector *other);

/* ---- Typed vectors --------------------------------------------------------
 *
 * cstd_vectord (double), cstd_vector32s (int32_t) and cstd_vector32 (uint32_t:
 * 32-bit words; clients may read them as signed 32-bit indices) share one set
 * of operations. The first CSTD_VECTOR_INLINE_CAPACITY entries live in a
 * buffer inside the record, so a vector of up to that many entries allocates
 * nothing; beyond it the entries live in a heap block of the default memory
 * service. Entries are in the inline buffer exactly when capacity <=
 * CSTD_VECTOR_INLINE_CAPACITY; no field points into the record, so a
 * constructed typed vector may be moved by memcpy. Once on the heap a vector
 * stays there (capacity never shrinks). begin of an empty vector is null.
 *
 * Operations, X the type and T the entry type (failures leave v unchanged):
 * X_construct(v, count)             count entries of value 0.
 * X_constructCopy(v, source)        copy of source.
 * X_assign(v, source)               v holds source's entries; assign(v, v) does nothing.
 * X_assignElements(v, entries, n)   v holds the n entries at entries (may lie in v;
 *                                   null when n is 0).
 * X_destruct(v)                     releases the storage; v unconstructed. A release.
 * X_resize(v, count)                new entries 0.
 * X_reserve(v, capacity)            capacity at least capacity, never shrinks.
 * X_getSize(v, int32_t *size)       CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX.
 * X_getCapacity(v, intptr_t *cap)
 * X_getBegin(v, T **begin), X_getBeginConst(v, const T **begin)   null when empty.
 * X_getElement(v, index, T *value)  checked: CSTD_STATUS_INDEX_OUT_OF_RANGE.
 * X_setElement(v, index, T value)   checked.
 * X_pushBack(v, const T *value)     appends *value (may be an entry of v), or 0 when
 *                                   value is null; growth doubles the capacity.
 * X_popBack(v)                      CSTD_STATUS_INDEX_OUT_OF_RANGE when empty. A release.
 * X_clear(v)                        size 0, storage kept. A release.
 * Statuses: 0, CSTD_STATUS_BAD_ARGUMENT (null pointer, negative count),
 * CSTD_STATUS_SIZE_OVERFLOW (a count whose bytes overflow), the memory
 * service's statuses, and the ones named above.
 */

/** Entries held inside a typed vector's record before any allocation. */
#define CSTD_VECTOR_INLINE_CAPACITY 32

/** A vector of doubles; see "Typed vectors". */
typedef struct cstd_vectord {
    double inlineEntries[CSTD_VECTOR_INLINE_CAPACITY];
    double *heap;      /* the entries when capacity > CSTD_VECTOR_INLINE_CAPACITY */
    intptr_t size;
    intptr_t capacity;
} cstd_vectord;

/** A vector of signed 32-bit integers; see "Typed vectors". */
typedef struct cstd_vector32s {
    int32_t inlineEntries[CSTD_VECTOR_INLINE_CAPACITY];
    int32_t *heap;
    intptr_t size;
    intptr_t capacity;
} cstd_vector32s;

/** A vector of 32-bit words (uint32_t; clients may read them as signed 32-bit
 *  feature indices); see "Typed vectors". */
typedef struct cstd_vector32 {
    uint32_t inlineEntries[CSTD_VECTOR_INLINE_CAPACITY];
    uint32_t *heap;
    intptr_t size;
    intptr_t capacity;
} cstd_vector32;

/* cstd_vectord */
/** Constructs v with count zero entries (no allocation up to the inline capacity). */
CSTD_API int32_t cstd_vectord_construct(cstd_vectord *v, intptr_t count);
/** Constructs v as a copy of source. */
CSTD_API int32_t cstd_vectord_constructCopy(cstd_vectord *v, const cstd_vectord *source);
/** v holds copies of source's entries (strong guarantee). */
CSTD_API int32_t cstd_vectord_assign(cstd_vectord *v, const cstd_vectord *source);
/** v holds the count entries at entries (may lie in v). */
CSTD_API int32_t cstd_vectord_assignElements(cstd_vectord *v, const double *entries,
                                             intptr_t count);
/** Releases v's storage; v is then unconstructed. A release. */
CSTD_API int32_t cstd_vectord_destruct(cstd_vectord *v);
/** Makes the size count; new entries are 0. */
CSTD_API int32_t cstd_vectord_resize(cstd_vectord *v, intptr_t count);
/** Makes the capacity at least capacity. */
CSTD_API int32_t cstd_vectord_reserve(cstd_vectord *v, intptr_t capacity);
/** size receives the number of entries (CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX). */
CSTD_API int32_t cstd_vectord_getSize(const cstd_vectord *v, int32_t *size);
/** capacity receives the number of entries the storage holds. */
CSTD_API int32_t cstd_vectord_getCapacity(const cstd_vectord *v, intptr_t *capacity);
/** begin receives the first entry, null when empty. */
CSTD_API int32_t cstd_vectord_getBegin(cstd_vectord *v, double **begin);
/** Read-only cstd_vectord_getBegin. */
CSTD_API int32_t cstd_vectord_getBeginConst(const cstd_vectord *v, const double **begin);
/** value receives entry index (checked). */
CSTD_API int32_t cstd_vectord_getElement(const cstd_vectord *v, intptr_t index, double *value);
/** Entry index becomes value (checked). */
CSTD_API int32_t cstd_vectord_setElement(cstd_vectord *v, intptr_t index, double value);
/** Appends *value, or 0 when value is null. */
CSTD_API int32_t cstd_vectord_pushBack(cstd_vectord *v, const double *value);
/** Removes the last entry (CSTD_STATUS_INDEX_OUT_OF_RANGE when empty). A release. */
CSTD_API int32_t cstd_vectord_popBack(cstd_vectord *v);
/** Size 0, storage kept. A release. */
CSTD_API int32_t cstd_vectord_clear(cstd_vectord *v);

/* cstd_vector32s */
/** Constructs v with count zero entries (no allocation up to the inline capacity). */
CSTD_API int32_t cstd_vector32s_construct(cstd_vector32s *v, intptr_t count);
/** Constructs v as a copy of source. */
CSTD_API int32_t cstd_vector32s_constructCopy(cstd_vector32s *v, const cstd_vector32s *source);
/** v holds copies of source's entries (strong guarantee). */
CSTD_API int32_t cstd_vector32s_assign(cstd_vector32s *v, const cstd_vector32s *source);
/** v holds the count entries at entries (may lie in v). */
CSTD_API int32_t cstd_vector32s_assignElements(cstd_vector32s *v, const int32_t *entries,
                                               intptr_t count);
/** Releases v's storage; v is then unconstructed. A release. */
CSTD_API int32_t cstd_vector32s_destruct(cstd_vector32s *v);
/** Makes the size count; new entries are 0. */
CSTD_API int32_t cstd_vector32s_resize(cstd_vector32s *v, intptr_t count);
/** Makes the capacity at least capacity. */
CSTD_API int32_t cstd_vector32s_reserve(cstd_vector32s *v, intptr_t capacity);
/** size receives the number of entries (CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX). */
CSTD_API int32_t cstd_vector32s_getSize(const cstd_vector32s *v, int32_t *size);
/** capacity receives the number of entries the storage holds. */
CSTD_API int32_t cstd_vector32s_getCapacity(const cstd_vector32s *v, intptr_t *capacity);
/** begin receives the first entry, null when empty. */
CSTD_API int32_t cstd_vector32s_getBegin(cstd_vector32s *v, int32_t **begin);
/** Read-only cstd_vector32s_getBegin. */
CSTD_API int32_t cstd_vector32s_getBeginConst(const cstd_vector32s *v, const int32_t **begin);
/** value receives entry index (checked). */
CSTD_API int32_t cstd_vector32s_getElement(const cstd_vector32s *v, intptr_t index,
                                           int32_t *value);
/** Entry index becomes value (checked). */
CSTD_API int32_t cstd_vector32s_setElement(cstd_vector32s *v, intptr_t index, int32_t value);
/** Appends *value, or 0 when value is null. */
CSTD_API int32_t cstd_vector32s_pushBack(cstd_vector32s *v, const int32_t *value);
/** Removes the last entry (CSTD_STATUS_INDEX_OUT_OF_RANGE when empty). A release. */
CSTD_API int32_t cstd_vector32s_popBack(cstd_vector32s *v);
/** Size 0, storage kept. A release. */
CSTD_API int32_t cstd_vector32s_clear(cstd_vector32s *v);

/* cstd_vector32 */
/** Constructs v with count zero entries (no allocation up to the inline capacity). */
CSTD_API int32_t cstd_vector32_construct(cstd_vector32 *v, intptr_t count);
/** Constructs v as a copy of source. */
CSTD_API int32_t cstd_vector32_constructCopy(cstd_vector32 *v, const cstd_vector32 *source);
/** v holds copies of source's entries (strong guarantee). */
CSTD_API int32_t cstd_vector32_assign(cstd_vector32 *v, const cstd_vector32 *source);
/** v holds the count entries at entries (may lie in v). */
CSTD_API int32_t cstd_vector32_assignElements(cstd_vector32 *v, const uint32_t *entries,
                                              intptr_t count);
/** Releases v's storage; v is then unconstructed. A release. */
CSTD_API int32_t cstd_vector32_destruct(cstd_vector32 *v);
/** Makes the size count; new entries are 0. */
CSTD_API int32_t cstd_vector32_resize(cstd_vector32 *v, intptr_t count);
/** Makes the capacity at least capacity. */
CSTD_API int32_t cstd_vector32_reserve(cstd_vector32 *v, intptr_t capacity);
/** size receives the number of entries (CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX). */
CSTD_API int32_t cstd_vector32_getSize(const cstd_vector32 *v, int32_t *size);
/** capacity receives the number of entries the storage holds. */
CSTD_API int32_t cstd_vector32_getCapacity(const cstd_vector32 *v, intptr_t *capacity);
/** begin receives the first entry, null when empty. */
CSTD_API int32_t cstd_vector32_getBegin(cstd_vector32 *v, uint32_t **begin);
/** Read-only cstd_vector32_getBegin. */
CSTD_API int32_t cstd_vector32_getBeginConst(const cstd_vector32 *v, const uint32_t **begin);
/** value receives entry index (checked). */
CSTD_API int32_t cstd_vector32_getElement(const cstd_vector32 *v, intptr_t index,
                                          uint32_t *value);
/** Entry index becomes value (checked). */
CSTD_API int32_t cstd_vector32_setElement(cstd_vector32 *v, intptr_t index, uint32_t value);
/** Appends *value, or 0 when value is null. */
CSTD_API int32_t cstd_vector32_pushBack(cstd_vector32 *v, const uint32_t *value);
/** Removes the last entry (CSTD_STATUS_INDEX_OUT_OF_RANGE when empty). A release. */
CSTD_API int32_t cstd_vector32_popBack(cstd_vector32 *v);
/** Size 0, storage kept. A release. */
CSTD_API int32_t cstd_vector32_clear(cstd_vector32 *v);

/* ---- Inline views of typed vectors ----------------------------------------
 *
 * The size and the start of a constructed typed vector read straight from its
 * record, for inner loops where a call per query would cost more than the
 * work itself: the answers of X_getSize and X_getBeginConst (null when empty),
 * the size as intptr_t, without a status, a check or a fault-injection point.
 */
static inline intptr_t cstd_vectord_sizeOf(const cstd_vectord *v) { return v->size; }
static inline const double *cstd_vectord_entriesOf(const cstd_vectord *v)
{
    return v->size == 0 ? (const double *)0
                        : (v->capacity > CSTD_VECTOR_INLINE_CAPACITY ? v->heap : v->inlineEntries);
}
static inline intptr_t cstd_vector32s_sizeOf(const cstd_vector32s *v) { return v->size; }
static inline const int32_t *cstd_vector32s_entriesOf(const cstd_vector32s *v)
{
    return v->size == 0 ? (const int32_t *)0
                        : (v->capacity > CSTD_VECTOR_INLINE_CAPACITY ? v->heap : v->inlineEntries);
}
static inline intptr_t cstd_vector32_sizeOf(const cstd_vector32 *v) { return v->size; }
static inline const uint32_t *cstd_vector32_entriesOf(const cstd_vector32 *v)
{
    return v->size == 0 ? (const uint32_t *)0
                        : (v->capacity > CSTD_VECTOR_INLINE_CAPACITY ? v->heap : v->inlineEntries);
}

/* ---- Vector of 32-bit vectors ------------------------------------------- */

/**
 * A vector of cstd_vector32 records (sets of 32-bit words), in one heap block
 * of the default memory service; the records relocate by memcpy. Every copy
 * is deep. Failures leave the vector unchanged. Statuses as for typed vectors.
 */
typedef struct cstd_vector_vector32 {
    cstd_vector32 *data; /* first set, or null */
    intptr_t size;
    intptr_t capacity;
} cstd_vector_vector32;

/** Inline views, as for the typed vectors above: the number of sets and the
 *  first set (null when empty), without a call. */
static inline intptr_t cstd_vector_vector32_sizeOf(const cstd_vector_vector32 *v) { return v->size; }
static inline const cstd_vector32 *cstd_vector_vector32_setsOf(const cstd_vector_vector32 *v)
{
    return v->size == 0 ? (const cstd_vector32 *)0 : v->data;
}

/** Constructs v holding count empty sets. */
CSTD_API int32_t cstd_vector_vector32_construct(cstd_vector_vector32 *v, intptr_t count);
/** Constructs v as a deep copy of source. */
CSTD_API int32_t cstd_vector_vector32_constructCopy(cstd_vector_vector32 *v,
                                                    const cstd_vector_vector32 *source);
/** v becomes a deep copy of source, built apart and swapped in on success;
 *  assign(v, v) does nothing. */
CSTD_API int32_t cstd_vector_vector32_assign(cstd_vector_vector32 *v,
                                             const cstd_vector_vector32 *source);
/** Destructs every set and releases the storage; v is then unconstructed. A
 *  release; a failing set release stops it with the sets not yet released
 *  left in place (last first), so a retry finishes. */
CSTD_API int32_t cstd_vector_vector32_destruct(cstd_vector_vector32 *v);
/** Makes the size count: shrinking destructs the tail sets, growing appends
 *  empty sets. */
CSTD_API int32_t cstd_vector_vector32_resize(cstd_vector_vector32 *v, intptr_t count);
/** Makes the capacity at least capacity (never shrinks). */
CSTD_API int32_t cstd_vector_vector32_reserve(cstd_vector_vector32 *v, intptr_t capacity);
/** size receives the number of sets (CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX). */
CSTD_API int32_t cstd_vector_vector32_getSize(const cstd_vector_vector32 *v, int32_t *size);
/** begin receives the first set, null when empty. */
CSTD_API int32_t cstd_vector_vector32_getBegin(cstd_vector_vector32 *v, cstd_vector32 **begin);
/** Read-only cstd_vector_vector32_getBegin. */
CSTD_API int32_t cstd_vector_vector32_getBeginConst(const cstd_vector_vector32 *v,
                                                    const cstd_vector32 **begin);
/** element receives set index (checked: CSTD_STATUS_INDEX_OUT_OF_RANGE). */
CSTD_API int32_t cstd_vector_vector32_getElement(cstd_vector_vector32 *v, intptr_t index,
                                                 cstd_vector32 **element);
/** Read-only cstd_vector_vector32_getElement. */
CSTD_API int32_t cstd_vector_vector32_getElementConst(const cstd_vector_vector32 *v,
                                                      intptr_t index,
                                                      const cstd_vector32 **element);
/** Appends a deep copy of *set (may be a set of v), or an empty set when set is null. */
CSTD_API int32_t cstd_vector_vector32_pushBack(cstd_vector_vector32 *v, const cstd_vector32 *set);
/** Destructs the last set (CSTD_STATUS_INDEX_OUT_OF_RANGE when empty). A release. */
CSTD_API int32_t cstd_vector_vector32_popBack(cstd_vector_vector32 *v);
/** Destructs every set (last first), storage kept. A release. */
CSTD_API int32_t cstd_vector_vector32_clear(cstd_vector_vector32 *v);

/* ---- Shareable vector base ----------------------------------------------- */

/**
 * The functions of a type derived from cstd_vectorShareable. Type names are
 * zero-terminated strings of 16-bit units. A derived query answers its own
 * name and hands every other name to cstd_vectorShareable_queryInterfaceByTypenameFinal.
 * Either function may be null: the base's behaviour is used then.
 */
typedef struct cstd_vectorShareableInterface {
    int32_t (*queryInterfaceByTypename_)(void *object, const uint16_t *name,
                                         void **result); /* the most-derived query */
    int32_t (*getTypename)(void *object, const uint16_t **name);
} cstd_vectorShareableInterface;

/**
 * Base of typed shareable vectors: the most-derived type's functions (null:
 * the base alone) and the elements. The base's type name is
 * "cstd_vectorShareable", reached through cstd_vectorShareable_getTypename.
 */
typedef struct cstd_vectorShareable {
    const cstd_vectorShareableInterface *interface;
    cstd_vector vector;
} cstd_vectorShareable;

/**
 * Constructs object holding copies of vector's elements (same element size,
 * vtable and memory table); vector stays the caller's.
 * interface: the derived type's functions, or null; stored, must outlive object.
 * reserved: must be null.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (null object or vector, non-null
 * reserved), or cstd_vector__constructCopy's failures; on failure object is
 * unconstructed.
 */
CSTD_API int32_t cstd_vectorShareable_construct(cstd_vectorShareable *object,
                                                const cstd_vector *vector,
                                                const cstd_vectorShareableInterface *interface,
                                                void *reserved);
/** Constructs object with copies of source's elements and source's interface.
 *  Statuses as cstd_vector__constructCopy. */
CSTD_API int32_t cstd_vectorShareable_constructCopy(cstd_vectorShareable *object,
                                                    const cstd_vectorShareable *source);
/** Releases the elements and their storage (the object's own storage is the
 *  caller's); object is then unconstructed. A release; statuses as
 *  cstd_vector__destruct (a failure leaves object constructed for a retry). */
CSTD_API int32_t cstd_vectorShareable_destruct(cstd_vectorShareable *object);
/** object's elements become copies of source's; object keeps its interface.
 *  Statuses as cstd_vector__assign. */
CSTD_API int32_t cstd_vectorShareable_assign(cstd_vectorShareable *object,
                                             const cstd_vectorShareable *source);
/** object holds copies of the count elements at block. As cstd_vector__assignElements. */
CSTD_API int32_t cstd_vectorShareable_assignElements(cstd_vectorShareable *object,
                                                     const void *block, intptr_t count);
/** object holds copies of vector's elements (type must match). As cstd_vector__assign. */
CSTD_API int32_t cstd_vectorShareable_assignVector(cstd_vectorShareable *object,
                                                   const cstd_vector *vector);
/** As cstd_vector__getBeginEnd on the elements. */
CSTD_API int32_t cstd_vectorShareable_getBeginEnd(cstd_vectorShareable *object, void **begin,
                                                  void **end);
/** As cstd_vector__getBeginEndConst on the elements. */
CSTD_API int32_t cstd_vectorShareable_getBeginEndConst(const cstd_vectorShareable *object,
                                                       const void **begin, const void **end);
/** As cstd_vector__getBeginSize32 on the elements. */
CSTD_API int32_t cstd_vectorShareable_getBeginSize32(cstd_vectorShareable *object, void **begin,
                                                     int32_t *size);
/** As cstd_vector__getBeginSize32Const on the elements. */
CSTD_API int32_t cstd_vectorShareable_getBeginSize32Const(const cstd_vectorShareable *object,
                                                          const void **begin, int32_t *size);
/** As cstd_vector__getCapacity on the elements. */
CSTD_API int32_t cstd_vectorShareable_getCapacity(const cstd_vectorShareable *object,
                                                  intptr_t *capacity);
/** As cstd_vector__getElementSize on the elements. */
CSTD_API int32_t cstd_vectorShareable_getElementSize(const cstd_vectorShareable *object,
                                                     intptr_t *elementSize);
/** As cstd_vector__getSize32 on the elements. */
CSTD_API int32_t cstd_vectorShareable_getSize32(const cstd_vectorShareable *object,
                                                int32_t *size);
/** As cstd_vector__pushBack on the elements. */
CSTD_API int32_t cstd_vectorShareable_pushBack(cstd_vectorShareable *object,
                                               const void *element);
/** As cstd_vector__reserve on the elements. */
CSTD_API int32_t cstd_vectorShareable_reserve(cstd_vectorShareable *object, intptr_t capacity);
/** Removes all elements and releases their storage; object stays constructed.
 *  As cstd_vector__clearAndFreeMemory (a release). */
CSTD_API int32_t cstd_vectorShareable_reset(cstd_vectorShareable *object);
/** As cstd_vector__resize on the elements. */
CSTD_API int32_t cstd_vectorShareable_resize(cstd_vectorShareable *object, intptr_t count);

/**
 * The base's own query, never dispatched: stores null into *result, then, when
 * name equals "cstd_vectorShareable" (unit by unit, terminator included),
 * stores object into *result and returns 0.
 * object: the object queried; name: a zero-terminated 16-bit string;
 * result: receives the answer.
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT (a null pointer; *result is nulled when
 * result is not null) or CSTD_STATUS_NO_INTERFACE.
 */
CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypenameFinal(void *object,
                                                                    const uint16_t *name,
                                                                    void **result);
/**
 * The dispatched query: what the object's interface's queryInterfaceByTypename_
 * answers when there is one, else the base's Final query. object must be a
 * constructed cstd_vectorShareable (or a record that begins with one).
 * Arguments and statuses as the Final query, plus whatever the derived query returns.
 */
CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypename(void *object, const uint16_t *name,
                                                               void **result);
/**
 * name receives the object's type name: the interface's getTypename answer
 * when there is one, else "cstd_vectorShareable" (a static string).
 * Returns 0, CSTD_STATUS_BAD_ARGUMENT, or whatever the derived getTypename returns.
 */
CSTD_API int32_t cstd_vectorShareable_getTypename(void *object, const uint16_t **name);

#ifdef __cplusplus
}
#endif

#endif /* CSTD_H */
