// The typed container families, written once over a traits struct per record
// type: the value vector family (a generic vector with the record's size and
// element table) and the shareable vector family (the shareable vector base
// with the type's name and query functions). containers.cpp instantiates them
// for the four record types and generates the exported functions.
#pragma once

#include <mthb/mthb.h>

#include "frame/frame.hpp"

#include <cstddef>
#include <cstdint>

namespace mthb {

// A type name as a constant zero-terminated string of 16-bit units, built at
// compile time from a narrow literal of the same characters.
template <std::size_t N>
struct TypeName {
    uint16_t units[N];
    constexpr explicit TypeName(const char (&text)[N]) : units{}
    {
        for (std::size_t i = 0; i < N; ++i)
            units[i] = static_cast<uint16_t>(static_cast<unsigned char>(text[i]));
    }
};

// Heap variants shared by both families: Object is the vector or shareable
// vector, Destruct, ConstructEmpty and Assign its operations. The variable
// *pointer is null or holds an Object in storage of the memory service.
template <class Object, int32_t (*Destruct)(Object *), int32_t (*ConstructEmpty)(Object *),
          int32_t (*Assign)(Object *, const Object *)>
struct HeapVariants {
    // Releases a block that nothing else refers to; a failed release is tried
    // once more rather than losing the block. Returns the first status.
    static int32_t freeBlock(void **block)
    {
        const int32_t freed = csys_memory_free_internal(block);
        if (freed < 0)
            csys_memory_free_internal(block);
        return freed;
    }

    // Destructs, then releases; a failing destruct leaves the variable as it
    // was, for a retry. Once the object is destructed the variable never keeps
    // it (a later delete would destruct it twice): it becomes null, and a
    // failed release of the storage is returned after one more try.
    static int32_t release(Object **pointer)
    {
        const int32_t destructed = Destruct(*pointer);
        if (destructed < 0)
            return destructed;
        void *block = *pointer;
        *pointer = nullptr;
        return freeBlock(&block);
    }

    static int32_t deleteObject(Object **pointer)
    {
        if (*pointer == nullptr)
            return 0;
        return release(pointer);
    }

    static int32_t newObject(Object **pointer)
    {
        if (*pointer != nullptr) {
            const int32_t released = release(pointer);
            if (released < 0)
                return released;
        }
        void *block = nullptr;
        const int32_t allocated = csys_memory_alloc_internal(static_cast<intptr_t>(sizeof(Object)), &block);
        if (allocated < 0)
            return allocated;
        const int32_t constructed = ConstructEmpty(static_cast<Object *>(block));
        if (constructed < 0) {
            // The construction's failure is returned whatever the release says.
            (void)freeBlock(&block);
            return constructed;
        }
        *pointer = static_cast<Object *>(block);
        return constructed;
    }

    // A failing copy destructs the new object and, only if that succeeded,
    // releases its storage (leaving the variable null); the copy's status is
    // returned in every case.
    static int32_t copyInto(Object **pointer, const Object *source)
    {
        const int32_t copied = Assign(*pointer, source);
        if (copied < 0)
            (void)release(pointer);
        return copied;
    }

    static int32_t newClone(Object **pointer, const Object *source)
    {
        if (source == nullptr)
            return deleteObject(pointer);
        if (source != *pointer) {
            const int32_t made = newObject(pointer);
            if (made < 0)
                return made;
            return copyInto(pointer, source);
        }
        // The source is the object the variable holds: releasing it first
        // would leave nothing to copy from. The copy is built in fresh storage;
        // only once it is complete is the old object released and replaced.
        // Until then the variable keeps the old object, untouched.
        Object *fresh = nullptr;
        const int32_t made = newObject(&fresh);
        if (made < 0)
            return made;
        const int32_t copied = copyInto(&fresh, source);
        if (copied < 0)
            return copied;
        const int32_t released = release(pointer);
        if (released < 0) {
            // The old object stays in the variable; the copy is not kept.
            (void)release(&fresh);
            return released;
        }
        *pointer = fresh;
        return copied;
    }
};

// Traits, one per record type (see containers.cpp):
//   Element        the record type;
//   elementTable   pointer to its element table, null for plain records;
//   typeName       TypeName of the shareable type;
//   interface      the shareable interface table {query_, getTypename};
//   valueDestruct  the exported value-vector destruct of the type.
template <class Traits>
struct ValueVectorFamily {
    static constexpr intptr_t elementSize = static_cast<intptr_t>(sizeof(typename Traits::Element));

    static int32_t construct(cstd_vector *v, intptr_t count)
    {
        return cstd_vector__constructWithVtable(v, count, elementSize, Traits::elementTable);
    }
    static int32_t constructWithMtable(cstd_vector *v, intptr_t count, const csys_memoryTable *mtable)
    {
        return cstd_vector__constructWithVtableWithMtable(v, count, elementSize, Traits::elementTable, mtable);
    }
    static int32_t constructEmpty(cstd_vector *v)
    {
        return cstd_vector__constructWithVtable(v, 0, elementSize, Traits::elementTable);
    }
    static int32_t constructEmptyWithMtable(cstd_vector *v, const csys_memoryTable *mtable)
    {
        return cstd_vector__constructWithVtableWithMtable(v, 0, elementSize, Traits::elementTable, mtable);
    }
    static int32_t constructUninit(cstd_vector *v, intptr_t count)
    {
        return cstd_vector__constructWithVtableUninit(v, count, elementSize, Traits::elementTable);
    }
    static int32_t constructFill(cstd_vector *v, intptr_t count, const void *fill)
    {
        return cstd_vector__constructFillWithVtable(v, count, elementSize, fill, Traits::elementTable);
    }
    static int32_t constructFromBlock(cstd_vector *v, const void *block, intptr_t count)
    {
        return cstd_vector__constructFromBlockWithVtable(v, elementSize, block, count, Traits::elementTable);
    }

    using Heap = HeapVariants<cstd_vector, cstd_vector__destruct, constructEmpty, cstd_vector__assign>;

    // Reserved slot of the family: no effect.
    static int32_t unused(cstd_vector *) { return 0; }
};

template <class Traits>
struct ShareableVectorFamily {
    using Value = ValueVectorFamily<Traits>;

    // A local value vector of the type, handed to the base and released on
    // every path by the executor.
    static int32_t construct(cstd_vectorShareable *object, intptr_t count)
    {
        Frame<2> f;
        cstd_vector local;
        MTHB_TRY(f, Value::construct(&local, count));
        f.always<Traits::valueDestruct>(&local);
        MTHB_TRY(f, cstd_vectorShareable_construct(object, &local, &Traits::interface, nullptr));
        // Should releasing the local vector fail at the exit, the object is
        // destructed again: a failed construct leaves nothing to destruct.
        f.onFailure<cstd_vectorShareable_destruct>(object);
        return f.exit();
    }
    static int32_t constructEmpty(cstd_vectorShareable *object) { return construct(object, 0); }
    static int32_t constructVector(cstd_vectorShareable *object, const cstd_vector *vector)
    {
        return cstd_vectorShareable_construct(object, vector, &Traits::interface, nullptr);
    }

    using Heap = HeapVariants<cstd_vectorShareable, cstd_vectorShareable_destruct, constructEmpty,
                              cstd_vectorShareable_assign>;

    // The type-name query; Base answers every name but the type's own.
    template <int32_t (*Base)(void *, const uint16_t *, void **)>
    static int32_t query(void *object, const uint16_t *name, void **result)
    {
        *result = nullptr;
        if (object == nullptr)
            return 0;
        const uint16_t *own = Traits::typeName.units;
        std::size_t i = 0;
        while (name[i] == own[i] && own[i] != 0)
            ++i;
        // Equal only when the walk stopped at the terminator of both.
        if (name[i] == own[i]) {
            *result = object;
            return 0;
        }
        return Base(object, name, result);
    }

    static int32_t getTypename(void *, const uint16_t **name)
    {
        *name = Traits::typeName.units;
        return 0;
    }
};

} // namespace mthb
