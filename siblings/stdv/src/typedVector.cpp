// Exported typed vectors (thin wrappers over one template) and the vector of
// 32-bit vectors (the generic vector's logic over an element table).
#include "typedVector.hpp"
#include <mthb/cstd.h>
#include "status.hpp"
#include "vectorCore.hpp"

#include <cstdint>

using namespace cstd_internal;

// Every typed vector: record type, entry type.
#define CSTD_TYPED_VECTORS(X)                                                                      \
    X(cstd_vectord, double)                                                                        \
    X(cstd_vector32s, int32_t)                                                                     \
    X(cstd_vector32, uint32_t)

// The exported operations of one typed vector.
#define CSTD_TYPED_VECTOR_WRAPPERS(V, T)                                                           \
    CSTD_API int32_t V##_construct(V *v, intptr_t count)                                           \
    {                                                                                              \
        return operation(                                                                          \
            0, [&](Info &info) { return TypedVector<V, T>::construct(v, count, info); });          \
    }                                                                                              \
    CSTD_API int32_t V##_constructCopy(V *v, const V *source)                                      \
    {                                                                                              \
        return operation(                                                                          \
            0, [&](Info &info) { return TypedVector<V, T>::constructCopy(v, source, info); });     \
    }                                                                                              \
    CSTD_API int32_t V##_assign(V *v, const V *source)                                             \
    {                                                                                              \
        return operation(0, [&](Info &info) -> int32_t {                                           \
            if (v == nullptr || source == nullptr)                                                 \
                return CSTD_STATUS_BAD_ARGUMENT;                                                   \
            if (v == source)                                                                       \
                return 0;                                                                          \
            return TypedVector<V, T>::assignEntries(v, TypedVector<V, T>::entries(source),         \
                                                    source->size, info);                           \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_assignElements(V *v, const T *entries, intptr_t count)                    \
    {                                                                                              \
        return operation(0, [&](Info &info) {                                                      \
            return TypedVector<V, T>::assignEntries(v, entries, count, info);                      \
        });                                                                                        \
    }                                                                                              \
    CSTD_API int32_t V##_destruct(V *v)                                                            \
    {                                                                                              \
        return operation(1, [&](Info &info) { return TypedVector<V, T>::destruct(v, info); });     \
    }                                                                                              \
    CSTD_API int32_t V##_resize(V *v, intptr_t count)                                              \
    {                                                                                              \
        return operation(0,                                                                        \
                         [&](Info &info) { return TypedVector<V, T>::resize(v, count, info); });   \
    }                                                                                              \
    CSTD_API int32_t V##_reserve(V *v, intptr_t capacity)                                          \
    {                                                                                              \
        return operation(                                                                          \
            0, [&](Info &info) { return TypedVector<V, T>::reserve(v, capacity, info); });         \
    }                                                                                              \
    CSTD_API int32_t V##_getSize(const V *v, int32_t *size)                                        \
    {                                                                                              \
        return query(                                                                              \
            v, [&] { return TypedVector<V, T>::size32(v, size); }, size);                          \
    }                                                                                              \
    CSTD_API int32_t V##_getCapacity(const V *v, intptr_t *capacity)                               \
    {                                                                                              \
        return fieldQuery(v, &V::capacity, capacity);                                              \
    }                                                                                              \
    CSTD_API int32_t V##_getBegin(V *v, T **begin)                                                 \
    {                                                                                              \
        return query(                                                                              \
            v, [&] { return TypedVector<V, T>::begin(v, begin); }, begin);                         \
    }                                                                                              \
    CSTD_API int32_t V##_getBeginConst(const V *v, const T **begin)                                \
    {                                                                                              \
        return query(                                                                              \
            v, [&] { return TypedVector<V, T>::begin(v, begin); }, begin);                         \
    }                                                                                              \
    CSTD_API int32_t V##_getElement(const V *v, intptr_t index, T *value)                          \
    {                                                                                              \
        return query(                                                                              \
            v, [&] { return TypedVector<V, T>::get(v, index, value); }, value);                    \
    }                                                                                              \
    CSTD_API int32_t V##_setElement(V *v, intptr_t index, T value)                                 \
    {                                                                                              \
        return operation(0, [&](Info &) { return TypedVector<V, T>::set(v, index, value); });      \
    }                                                                                              \
    CSTD_API int32_t V##_pushBack(V *v, const T *value)                                            \
    {                                                                                              \
        return operation(0,                                                                        \
                         [&](Info &info) { return TypedVector<V, T>::pushBack(v, value, info); }); \
    }                                                                                              \
    CSTD_API int32_t V##_popBack(V *v)                                                             \
    {                                                                                              \
        return operation(1, [&](Info &) { return TypedVector<V, T>::popBack(v); });                \
    }                                                                                              \
    CSTD_API int32_t V##_clear(V *v)                                                               \
    {                                                                                              \
        return operation(1, [&](Info &) { return TypedVector<V, T>::clear(v); });                  \
    }

extern "C" {
// Each record type listed in CSTD_TYPED_VECTORS gets the full set of functions, so an operation
// added to the wrapper macro appears for all three. Destruct, popBack and clear pass isRelease 1
// to the fault-injection check; the others pass 0, either directly or through query().
CSTD_TYPED_VECTORS(CSTD_TYPED_VECTOR_WRAPPERS)
} // extern "C"

// ---- Vector of 32-bit vectors -------------------------------------------------

namespace {

using Set = TypedVector<cstd_vector32, uint32_t>;
using Sets = cstd_vector_vector32;

// The stride between neighbouring sets in v->data. It is signed so that it can serve as
// elementSize in the generic code's intptr_t arithmetic.
constexpr intptr_t kSetSize = static_cast<intptr_t>(sizeof(cstd_vector32));

// The element table passes elements as void pointers. This overload and the const one below
// restore the record type without dropping constness.
cstd_vector32 *asSet(void *element)
{
    return static_cast<cstd_vector32 *>(element);
}

const cstd_vector32 *asSet(const void *element)
{
    return static_cast<const cstd_vector32 *>(element);
}

// Uses withInfo and not operation, so a call through the table adds no fault-injection point of
// its own. The table's signature has no Info parameter, so a positive status travels in the return
// value, and the generic code records it in its own Info.
int32_t constructSet(void *element)
{
    return withInfo([&](Info &info) { return Set::construct(asSet(element), 0, info); });
}

// The element must be raw storage: its old fields are overwritten without being released. The
// copy's capacity follows the source's size, not its capacity, so a source that has grown far
// beyond its entries yields a compact copy.
int32_t constructSetCopy(void *element, const void *source)
{
    return withInfo(
        [&](Info &info) { return Set::constructCopy(asSet(element), asSet(source), info); });
}

// Unlike constructSetCopy, this needs a constructed element. Its storage is reused when the
// source's entries fit into the present capacity; otherwise a block of exactly the source's size
// replaces it. The generic erase shifts elements down with this function.
int32_t assignSet(void *element, const void *source)
{
    return withInfo([&](Info &info) {
        // The entries are looked up through Set::entries because a short source keeps them inside
        // its own record and a long one on the heap; reading source->heap directly would be wrong
        // for short sets.
        return Set::assignEntries(asSet(element), Set::entries(asSet(source)), asSet(source)->size,
                                  info);
    });
}

// When releasing the heap block fails, the set keeps its fields, so the call can be repeated on
// the same element; commit() in the generic code relies on this for its second attempt.
int32_t destructSet(void *element)
{
    return withInfo([&](Info &info) { return Set::destruct(asSet(element), info); });
}

// The generic vector that describes v's sets: default memory service.
cstd_vector viewOf(const Sets *v)
{
    // The view is a copy of the three fields, so whatever an operation changes in it reaches v
    // only if it is written back, as setsOperation does. The table's address matters too: the
    // generic code recognises it and moves sets by memcpy.
    return cstd_vector{v->data, v->size, v->capacity, kSetSize, &vector32Table, nullptr};
}

// An exported operation on a constructed v: op(cstd_vector *, Info &) works on
// the generic vector describing v, whose storage is then v's again.
template <class Op>
int32_t setsOperation(int32_t isRelease, Sets *v, Op &&op)
{
    // The order here is fixed: check v, describe it, run op on the description, then store the
    // description back. The callbacks therefore needn't check v for null themselves.
    return operation(isRelease, [&](Info &info) -> int32_t {
        // Must come before viewOf, which reads v's fields.
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        cstd_vector view = viewOf(v);
        // The status is held back until v has been updated, because a failing op may still have
        // changed the storage. Say a push grows v from 4 to 8 sets and the release of the old
        // block fails: the view already holds the new block, and returning early would leave v
        // pointing at the replaced one.
        const int32_t st = op(&view, info);
        *v = Sets{asSet(view.data), view.size, view.capacity};
        // Positive statuses from services are already in info, so withInfo can still report them
        // when st is 0.
        return st;
    });
}

// *element = set index of v (checked), for the mutable and read-only getters.
template <class Element>
int32_t setAt(const Sets *v, intptr_t index, Element **element)
{
    // query() has rejected a null v or element before the lambda runs, so the lambda may use both
    // freely.
    return query(
        v,
        [&]() -> int32_t {
            // A const view is enough, since a lookup changes nothing and there is nothing to write
            // back.
            const cstd_vector view = viewOf(v);
            void *found = nullptr;
            // The bounds check is against size, not capacity: with size 2 and capacity 8, index 2
            // is refused. On refusal *element keeps its previous value.
            const int32_t st = elementAt(&view, index, &found);
            if (st < 0)
                return st;
            *element = asSet(found);
            return 0;
        },
        element);
}

// One template serves both getters: Element is deduced as the plain or the const record type. A
// const Sets still holds a pointer to mutable sets, so the mutable getter needs no cast.
template <class Element>
int32_t setsBegin(const Sets *v, Element **begin)
{
    // The result is null for an empty vector even when it has reserved storage, so callers can't
    // use a non-null pointer as a test for capacity.
    return query(
        v,
        [&] {
            *begin = v->size > 0 ? v->data : nullptr;
            return 0;
        },
        begin);
}

} // namespace

namespace cstd_internal {

// The address of this object acts as the type's identity. relocatesByMemcpy and sameType in the
// generic code compare table pointers, so a second table with the same functions would count as
// another type and its elements would be copied instead of moved.
const cstd_elementVtable vector32Table = {constructSet, constructSetCopy, assignSet, destructSet,
                                          0x00000000FFFFFFFFu};

} // namespace cstd_internal

extern "C" {

// The record may hold anything on entry, which is why this does not go through setsOperation: that
// would read the fields before they have been set.
CSTD_API int32_t cstd_vector_vector32_construct(cstd_vector_vector32 *v, intptr_t count)
{
    return operation(0, [&](Info &info) -> int32_t {
        // A count of 0 is accepted and gives a vector with no storage at all.
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Storage for exactly count empty sets, made in one block: there is
        // no old storage, so nothing is released on the way and a failure
        // leaves nothing behind.
        cstd_vector made;
        // For a count of 3 this asks for 3 * kSetSize bytes and constructs three sets in place. If
        // the third fails, the first two are destructed in reverse order and the block is
        // released.
        const int32_t st =
            constructElements(&made, count, kSetSize, &vector32Table, nullptr, Source::empty(), info);
        // Returning before the assignment below keeps the caller's record untouched on failure.
        if (st < 0)
            return st;
        *v = Sets{asSet(made.data), made.size, made.capacity};
        // A positive status from the memory service isn't lost by returning 0: info kept it, and
        // withInfo returns it in place of the 0.
        return 0;
    });
}

// Makes a deep copy: each set is copied through the table, so the two vectors share no heap
// blocks. The new capacity equals source->size, whatever source had reserved.
CSTD_API int32_t cstd_vector_vector32_constructCopy(cstd_vector_vector32 *v,
                                                    const cstd_vector_vector32 *source)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        cstd_vector made;
        // An empty source may have null data; constructElements accepts a null block when the
        // count is 0.
        const int32_t st = constructElements(&made, source->size, kSetSize, &vector32Table, nullptr,
                                             Source{Source::Block, source->data}, info);
        if (st < 0)
            return st;
        *v = Sets{asSet(made.data), made.size, made.capacity};
        return 0;
    });
}

// The copies are complete before the old sets are destructed, so a failed allocation or copy
// leaves v with its old contents.
CSTD_API int32_t cstd_vector_vector32_assign(cstd_vector_vector32 *v,
                                             const cstd_vector_vector32 *source)
{
    // setsOperation has checked v already, so only source remains to be checked here.
    return setsOperation(0, v, [&](cstd_vector *sets, Info &info) -> int32_t {
        if (source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Compares the public records. The view in sets has its own address and would never equal
        // source.
        if (source == v)
            return 0;
        // Fresh storage of at least the present capacity, swapped in whole.
        const intptr_t capacity = source->size > sets->capacity ? source->size : sets->capacity;
        // The capacity never shrinks: a vector with capacity 8 that receives 5 sets gets a new
        // block for 8. A negative status can also mean that the swap succeeded but releasing the
        // old storage did not.
        return replaceWithCopies(sets, source->data, source->size, capacity, info);
    });
}

// On success the view comes back zeroed, so v ends up with null data, size 0 and capacity 0.
CSTD_API int32_t cstd_vector_vector32_destruct(cstd_vector_vector32 *v)
{
    // If a set can't be destructed, the sets after it are already gone and the reduced size is
    // written back to v. A repeated call then continues with the remaining sets instead of
    // destructing some twice.
    return setsOperation(1, v, destructElements);
}

// Shrinking destructs the surplus sets from the end and keeps the block; growing appends empty
// sets.
CSTD_API int32_t cstd_vector_vector32_resize(cstd_vector_vector32 *v, intptr_t count)
{
    return setsOperation(0, v, [&](cstd_vector *sets, Info &info) -> int32_t {
        // Checked here because resizeElements would take a negative count for a request to shrink.
        if (count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Growth past the capacity at least doubles it: going from capacity 4 to 5 sets allocates
        // room for 8, while going to 20 allocates exactly 20.
        return resizeElements(sets, count, Source::empty(), info);
    });
}

// Growing moves the set records to another block, so set pointers handed out earlier become stale,
// and so do pointers to entries stored inline in those sets.
CSTD_API int32_t cstd_vector_vector32_reserve(cstd_vector_vector32 *v, intptr_t capacity)
{
    return setsOperation(0, v, [&](cstd_vector *sets, Info &info) -> int32_t {
        if (capacity < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Allocates exactly the requested capacity without doubling, and does nothing when the
        // present one suffices.
        return reserveElements(sets, capacity, info);
    });
}

// The count is kept as intptr_t but reported in 32 bits; a larger one fails with
// CSTD_STATUS_SIZE_OVERFLOW and leaves *size unwritten.
CSTD_API int32_t cstd_vector_vector32_getSize(const cstd_vector_vector32 *v, int32_t *size)
{
    return query(
        v,
        [&] {
            // Built only so that the generic size32 can be reused; it is dropped afterwards.
            const cstd_vector view = viewOf(v);
            return size32(&view, size);
        },
        size);
}

// The pointer refers to v's own storage and holds until an operation replaces or releases that
// storage.
CSTD_API int32_t cstd_vector_vector32_getBegin(cstd_vector_vector32 *v, cstd_vector32 **begin)
{
    return setsBegin(v, begin);
}

CSTD_API int32_t cstd_vector_vector32_getBeginConst(const cstd_vector_vector32 *v,
                                                    const cstd_vector32 **begin)
{
    return setsBegin(v, begin);
}

// Hands out the set itself, not a copy, so the caller can change it in place with the
// cstd_vector32 functions.
CSTD_API int32_t cstd_vector_vector32_getElement(cstd_vector_vector32 *v, intptr_t index,
                                                 cstd_vector32 **element)
{
    return setAt(v, index, element);
}

// Shares setAt with the mutable getter and so has the same range check; only the deduced pointer
// type differs.
CSTD_API int32_t cstd_vector_vector32_getElementConst(const cstd_vector_vector32 *v, intptr_t index,
                                                      const cstd_vector32 **element)
{
    return setAt(v, index, element);
}

// Stores a copy of the set. When v is full, say 4 of 4, a block for 8 is allocated, the new set is
// made in slot 4 first, and then the four old records are moved over.
CSTD_API int32_t cstd_vector_vector32_pushBack(cstd_vector_vector32 *v, const cstd_vector32 *set)
{
    // A set inside v is copied before growth moves it (see insertElements).
    return setsOperation(0, v, [&](cstd_vector *sets, Info &info) {
        // Inserting at the current size is the append case, which needs no shifting and leaves v's
        // sets as they were if making the copy fails.
        return insertElements(sets, sets->size, 1, Source::element(set), info);
    });
}

// The popped set's heap block, if it has one, is released as well, and the vector keeps its
// capacity.
CSTD_API int32_t cstd_vector_vector32_popBack(cstd_vector_vector32 *v)
{
    // popBackElement answers an empty vector with CSTD_STATUS_INDEX_OUT_OF_RANGE.
    return setsOperation(1, v, popBackElement);
}

// Destructs the sets from last to first but keeps the block for reuse. If one fails, v's size
// counts the sets that are still constructed.
CSTD_API int32_t cstd_vector_vector32_clear(cstd_vector_vector32 *v)
{
    return setsOperation(1, v,
                         [](cstd_vector *sets, Info &info) { return destructTail(sets, 0, info); });
}

} // extern "C"
