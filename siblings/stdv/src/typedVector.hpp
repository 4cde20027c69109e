// Typed vectors with an inline buffer: one implementation for every entry type.
// V is the public record (inlineEntries, heap, size, capacity), T its entry type.
// Entries live in V::inlineEntries while capacity <= the inline capacity and in
// V::heap afterwards; nothing points into the record, so it moves by memcpy.
// These functions are not fault-injection points themselves (the exported
// wrappers are); the memory service they call is.
#pragma once

#include <mthb/cstd.h>
#include "status.hpp"

#include <cstdint>
#include <cstring>

namespace cstd_internal {

template <class V, class T>
struct TypedVector {
    static constexpr intptr_t kInline = CSTD_VECTOR_INLINE_CAPACITY;

    static T *entries(V *v) { return v->capacity <= kInline ? v->inlineEntries : v->heap; }
    static const T *entries(const V *v)
    {
        return v->capacity <= kInline ? v->inlineEntries : v->heap;
    }

    // A heap block for capacity entries.
    static int32_t allocate(intptr_t capacity, T **heap, Info &info)
    {
        intptr_t bytes = 0;
        int32_t st = bytesFor(capacity, static_cast<intptr_t>(sizeof(T)), &bytes);
        if (st < 0)
            return st;
        void *block = nullptr;
        st = info(csys_memory_alloc_internal(bytes, &block));
        if (st < 0)
            return st;
        *heap = static_cast<T *>(block);
        return 0;
    }

    // Moves the entries into a heap block of capacity entries (> kInline).
    static int32_t relocate(V *v, intptr_t capacity, Info &info)
    {
        T *fresh = nullptr;
        const int32_t st = allocate(capacity, &fresh, info);
        if (st < 0)
            return st;
        if (v->size > 0)
            std::memcpy(fresh, entries(v), static_cast<size_t>(v->size) * sizeof(T));
        return adopt(v, fresh, capacity, info);
    }

    // Puts a heap block in place of the present storage and releases the old
    // heap block, if any; the vector has changed even when that release fails.
    static int32_t adopt(V *v, T *heap, intptr_t capacity, Info &info)
    {
        void *old = v->capacity > kInline ? v->heap : nullptr;
        v->heap = heap;
        v->capacity = capacity;
        const int32_t st = info(csys_memory_free_internal(&old));
        if (st < 0)
            csys_memory_free_internal(&old); // no other owner: try once more
        return st;
    }

    // Capacity for at least needed entries: at least double the present one.
    static intptr_t grown(const V *v, intptr_t needed)
    {
        const intptr_t limit = INTPTR_MAX / static_cast<intptr_t>(sizeof(T));
        const intptr_t doubled = v->capacity > limit / 2 ? limit : v->capacity * 2;
        return doubled > needed ? doubled : needed;
    }

    static int32_t construct(V *v, intptr_t count, Info &info)
    {
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        T *heap = nullptr;
        if (count > kInline) {
            const int32_t st = allocate(count, &heap, info);
            if (st < 0)
                return st;
        }
        v->heap = heap;
        v->size = count;
        v->capacity = count > kInline ? count : kInline;
        T *first = entries(v);
        for (intptr_t k = 0; k < count; ++k)
            first[k] = T(0);
        return 0;
    }

    static int32_t constructCopy(V *v, const V *source, Info &info)
    {
        if (v == nullptr || source == nullptr || v == source)
            return CSTD_STATUS_BAD_ARGUMENT;
        const int32_t st = construct(v, source->size, info);
        if (st < 0)
            return st;
        if (source->size > 0)
            std::memcpy(entries(v), entries(source), static_cast<size_t>(source->size) * sizeof(T));
        return 0;
    }

    // v holds the count entries at from, which may lie inside v.
    static int32_t assignEntries(V *v, const T *from, intptr_t count, Info &info)
    {
        if (v == nullptr || count < 0 || (from == nullptr && count > 0))
            return CSTD_STATUS_BAD_ARGUMENT;
        if (count <= v->capacity) {
            if (count > 0)
                std::memmove(entries(v), from, static_cast<size_t>(count) * sizeof(T));
            v->size = count;
            return 0;
        }
        T *heap = nullptr;
        const int32_t st = allocate(count, &heap, info);
        if (st < 0)
            return st;
        std::memcpy(heap, from,
                    static_cast<size_t>(count) * sizeof(T)); // before the old storage goes
        v->size = count;
        return adopt(v, heap, count, info);
    }

    static int32_t destruct(V *v, Info &info)
    {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v->capacity > kInline) {
            void *block = v->heap;
            const int32_t st = info(csys_memory_free_internal(&block));
            if (st < 0)
                return st;
        }
        v->heap = nullptr;
        v->size = 0;
        v->capacity = 0;
        return 0;
    }

    static int32_t resize(V *v, intptr_t count, Info &info)
    {
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (count > v->capacity) {
            const int32_t st = relocate(v, grown(v, count), info);
            if (st < 0)
                return st;
        }
        T *first = entries(v);
        for (intptr_t k = v->size; k < count; ++k)
            first[k] = T(0);
        v->size = count;
        return 0;
    }

    static int32_t reserve(V *v, intptr_t capacity, Info &info)
    {
        if (v == nullptr || capacity < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        return capacity <= v->capacity ? 0 : relocate(v, capacity, info);
    }

    // *size = the size; CSTD_STATUS_SIZE_OVERFLOW above INT32_MAX.
    static int32_t size32(const V *v, int32_t *size)
    {
        if (v->size > INT32_MAX)
            return CSTD_STATUS_SIZE_OVERFLOW;
        *size = static_cast<int32_t>(v->size);
        return 0;
    }

    // *begin = the first entry, null when empty.
    template <class Entry>
    static int32_t begin(V *v, Entry **begin)
    {
        *begin = v->size > 0 ? entries(v) : nullptr;
        return 0;
    }
    template <class Entry>
    static int32_t begin(const V *v, Entry **begin)
    {
        *begin = v->size > 0 ? entries(v) : nullptr;
        return 0;
    }

    // *value = entry index (checked).
    static int32_t get(const V *v, intptr_t index, T *value)
    {
        if (index < 0 || index >= v->size)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        *value = entries(v)[index];
        return 0;
    }

    // Entry index becomes value (checked).
    static int32_t set(V *v, intptr_t index, T value)
    {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (index < 0 || index >= v->size)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        entries(v)[index] = value;
        return 0;
    }

    static int32_t popBack(V *v)
    {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v->size == 0)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        --v->size;
        return 0;
    }

    // Size 0, storage kept.
    static int32_t clear(V *v)
    {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        v->size = 0;
        return 0;
    }

    static int32_t pushBack(V *v, const T *value, Info &info)
    {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        const T entry = value != nullptr ? *value : T(0); // value may lie in v
        if (v->size == v->capacity) {
            const int32_t st = relocate(v, grown(v, v->size + 1), info);
            if (st < 0)
                return st;
        }
        entries(v)[v->size] = entry;
        ++v->size;
        return 0;
    }
};

} // namespace cstd_internal
