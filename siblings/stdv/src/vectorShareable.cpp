// The shareable vector base: a generic vector plus the most-derived type's
// functions, answering type-name queries for itself and dispatching them.
#include <mthb/cstd.h>
#include "status.hpp"

#include <cstdint>

using cstd_internal::guarded;

namespace {

// "cstd_vectorShareable" as 16-bit units.
const uint16_t kBaseTypename[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r',
                                  'S', 'h', 'a', 'r', 'e', 'a', 'b', 'l', 'e', 0};

// Both strings must be non-null and end in a zero unit; queryFinal checks its name for null before
// calling. The comparison is exact, so case matters and a prefix does not match.
bool sameName(const uint16_t *a, const uint16_t *b)
{
    for (;; ++a, ++b) {
        // Testing for a difference before testing for the end keeps the loop inside the shorter
        // string. Comparing "cstd" with "cstd_v" stops at index 4, where 0 differs from '_', and
        // nothing beyond that terminator is read.
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}

// Answers for the base type alone, without looking at the object's interface. Success hands back
// the same object pointer and changes nothing in the object.
int32_t queryFinal(void *object, const uint16_t *name, void **result)
{
    if (result == nullptr)
        return CSTD_STATUS_BAD_ARGUMENT;
    *result = nullptr;
    // *result is already null here, so a caller that passed a valid result sees null after either
    // failure below.
    if (object == nullptr || name == nullptr)
        return CSTD_STATUS_BAD_ARGUMENT;
    if (!sameName(name, kBaseTypename))
        return CSTD_STATUS_NO_INTERFACE;
    *result = object;
    return 0;
}

// An exported operation on object's elements: call(cstd_vector *) or
// call(const cstd_vector *), whose status is returned; a null object is
// CSTD_STATUS_BAD_ARGUMENT.
template <class Object, class Call>
int32_t onVector(int32_t isRelease, Object *object, Call &&call)
{
    // The null test runs inside the guarded call, so a bad argument takes the same way out as any
    // other status. isRelease is 1 for destruct and reset and 0 for the other operations.
    return guarded(isRelease, [&]() -> int32_t {
        if (object == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // The constness of Object carries over to the member, which is why the lambdas of the
        // const getters take a const cstd_vector pointer.
        return call(&object->vector);
    });
}

} // namespace

extern "C" {

CSTD_API int32_t cstd_vectorShareable_construct(cstd_vectorShareable *object,
                                                const cstd_vector *vector,
                                                const cstd_vectorShareableInterface *interface,
                                                void *reserved)
{
    // The object's storage is still unconstructed here, so neither its vector nor its interface
    // may be read before the copy succeeds.
    return onVector(0, object, [&](cstd_vector *elements) -> int32_t {
        if (vector == nullptr || reserved != nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = cstd_vector__constructCopy(elements, vector);
        // Positive statuses count as success and still reach the caller. The interface is stored
        // as a pointer, so its table must outlive the object; null is accepted and makes the
        // type-name queries answer as the base type.
        if (st >= 0)
            object->interface = interface;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_constructCopy(cstd_vectorShareable *object,
                                                    const cstd_vectorShareable *source)
{
    return onVector(0, object, [&](cstd_vector *elements) -> int32_t {
        if (source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = cstd_vector__constructCopy(elements, &source->vector);
        // The copy shares the source's interface table, so it answers type-name queries through
        // the same functions as the source.
        if (st >= 0)
            object->interface = source->interface;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_destruct(cstd_vectorShareable *object)
{
    return onVector(1, object, [&](cstd_vector *elements) {
        const int32_t st = cstd_vector__destruct(elements);
        // The interface is dropped only once the vector is destructed. After a failure it stays in
        // place, so type-name queries still dispatch as before and the call can be repeated.
        if (st >= 0)
            object->interface = nullptr;
        return st;
    });
}

CSTD_API int32_t cstd_vectorShareable_assign(cstd_vectorShareable *object,
                                             const cstd_vectorShareable *source)
{
    return onVector(0, object, [&](cstd_vector *elements) -> int32_t {
        if (source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Only the elements change: unlike constructCopy, assignment leaves the object's own
        // interface as it was, because the object keeps its type.
        return cstd_vector__assign(elements, &source->vector);
    });
}

CSTD_API int32_t cstd_vectorShareable_assignElements(cstd_vectorShareable *object,
                                                     const void *block, intptr_t count)
{
    return onVector(0, object, [&](cstd_vector *elements) {
        return cstd_vector__assignElements(elements, block, count);
    });
}

CSTD_API int32_t cstd_vectorShareable_assignVector(cstd_vectorShareable *object,
                                                   const cstd_vector *vector)
{
    // A null vector is not caught here but passed on, so its status comes from
    // cstd_vector__assign.
    return onVector(0, object,
                    [&](cstd_vector *elements) { return cstd_vector__assign(elements, vector); });
}

CSTD_API int32_t cstd_vectorShareable_getBeginEnd(cstd_vectorShareable *object, void **begin,
                                                  void **end)
{
    return onVector(0, object, [&](cstd_vector *elements) {
        return cstd_vector__getBeginEnd(elements, begin, end);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginEndConst(const cstd_vectorShareable *object,
                                                       const void **begin, const void **end)
{
    return onVector(0, object, [&](const cstd_vector *elements) {
        return cstd_vector__getBeginEndConst(elements, begin, end);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginSize32(cstd_vectorShareable *object, void **begin,
                                                     int32_t *size)
{
    return onVector(0, object, [&](cstd_vector *elements) {
        return cstd_vector__getBeginSize32(elements, begin, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_getBeginSize32Const(const cstd_vectorShareable *object,
                                                          const void **begin, int32_t *size)
{
    return onVector(0, object, [&](const cstd_vector *elements) {
        return cstd_vector__getBeginSize32Const(elements, begin, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_getCapacity(const cstd_vectorShareable *object,
                                                  intptr_t *capacity)
{
    return onVector(0, object, [&](const cstd_vector *elements) {
        return cstd_vector__getCapacity(elements, capacity);
    });
}

CSTD_API int32_t cstd_vectorShareable_getElementSize(const cstd_vectorShareable *object,
                                                     intptr_t *elementSize)
{
    return onVector(0, object, [&](const cstd_vector *elements) {
        return cstd_vector__getElementSize(elements, elementSize);
    });
}

CSTD_API int32_t cstd_vectorShareable_getSize32(const cstd_vectorShareable *object, int32_t *size)
{
    return onVector(0, object, [&](const cstd_vector *elements) {
        return cstd_vector__getSize32(elements, size);
    });
}

CSTD_API int32_t cstd_vectorShareable_pushBack(cstd_vectorShareable *object, const void *element)
{
    return onVector(
        0, object, [&](cstd_vector *elements) { return cstd_vector__pushBack(elements, element); });
}

CSTD_API int32_t cstd_vectorShareable_reserve(cstd_vectorShareable *object, intptr_t capacity)
{
    return onVector(
        0, object, [&](cstd_vector *elements) { return cstd_vector__reserve(elements, capacity); });
}

CSTD_API int32_t cstd_vectorShareable_reset(cstd_vectorShareable *object)
{
    // Counts as a release like destruct, but the interface stays, so the emptied object still
    // answers with its own type's functions.
    return onVector(1, object, [&](cstd_vector *elements) {
        return cstd_vector__clearAndFreeMemory(elements);
    });
}

CSTD_API int32_t cstd_vectorShareable_resize(cstd_vectorShareable *object, intptr_t count)
{
    return onVector(0, object,
                    [&](cstd_vector *elements) { return cstd_vector__resize(elements, count); });
}

CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypenameFinal(void *object,
                                                                    const uint16_t *name,
                                                                    void **result)
{
    // Because this never dispatches, an interface's query function can call it as a fallback for
    // the base name without coming back to itself.
    return guarded(0, [&] { return queryFinal(object, name, result); });
}

CSTD_API int32_t cstd_vectorShareable_queryInterfaceByTypename(void *object, const uint16_t *name,
                                                               void **result)
{
    return guarded(0, [&]() -> int32_t {
        // The object must be checked before its interface is read. Since queryFinal is not reached
        // on this path, *result is cleared here to keep the same null-on-failure result.
        if (object == nullptr) {
            if (result != nullptr)
                *result = nullptr;
            return CSTD_STATUS_BAD_ARGUMENT;
        }
        const cstd_vectorShareableInterface *interface =
            static_cast<const cstd_vectorShareable *>(object)->interface;
        // Both the table and its entry are optional. When the entry exists it gets name and result
        // unchecked and its status is returned as it is, so it has to handle null arguments
        // itself.
        if (interface != nullptr && interface->queryInterfaceByTypename_ != nullptr)
            return interface->queryInterfaceByTypename_(object, name, result);
        return queryFinal(object, name, result);
    });
}

CSTD_API int32_t cstd_vectorShareable_getTypename(void *object, const uint16_t **name)
{
    return guarded(0, [&]() -> int32_t {
        // On failure *name is left unwritten, unlike the result of the query functions, so callers
        // must look at the status first.
        if (object == nullptr || name == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const cstd_vectorShareableInterface *interface =
            static_cast<const cstd_vectorShareable *>(object)->interface;
        // Without an override the caller receives a pointer to the static base name, which stays
        // valid after the object is gone and must not be freed.
        if (interface != nullptr && interface->getTypename != nullptr)
            return interface->getTypename(object, name);
        *name = kBaseTypename;
        return 0;
    });
}

} // extern "C"
