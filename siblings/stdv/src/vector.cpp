// The generic vector: elements of one size in one heap block, made, copied and
// released through an element vtable (or as plain bytes when there is none).
#include <mthb/cstd.h>
#include "status.hpp"
#include "vectorCore.hpp"

#include <cstdint>
#include <cstring>

using cstd_internal::bytesFor;
using cstd_internal::Info;
using cstd_internal::operation;
using cstd_internal::Source;

namespace {

using Vtable = cstd_elementVtable;

// Does no bounds check. Callers also use it for the slot one past the last element, as in endOf.
// The product can't overflow for slots within an allocated block, because allocate() checked the
// size of the whole block with bytesFor.
char *at(void *base, intptr_t index, intptr_t elementSize)
{
    return static_cast<char *>(base) + index * elementSize;
}

const char *at(const void *base, intptr_t index, intptr_t elementSize)
{
    return static_cast<const char *>(base) + index * elementSize;
}

// Null means plain bytes and is allowed. Requiring the four functions once, at construction, lets
// the rest of the code test only the table pointer before calling one of them.
bool vtableComplete(const Vtable *vtable)
{
    return vtable == nullptr || (vtable->construct != nullptr && vtable->constructCopy != nullptr &&
                                 vtable->assign != nullptr && vtable->destruct != nullptr);
}

// Elements that may change address by memcpy: plain ones, and those of tables
// known to hold no pointer into themselves.
bool relocatesByMemcpy(const Vtable *vtable)
{
    // After such a move the new bytes own whatever the element owned, so the old copies must not
    // be destructed; commit() is told so through oldMoved. A table may be added here only if its
    // elements never point into themselves.
    return vtable == nullptr || vtable == &cstd_internal::vector32Table;
}

// Destructs count elements at base, last first, ignoring failures: used only to
// undo work of a failing operation, whose own status is what gets reported.
void discard(const Vtable *vtable, intptr_t elementSize, void *base, intptr_t count)
{
    // Plain bytes own nothing, so there is nothing to undo. rebuild() also depends on this when it
    // passes a null table for elements it moved by memcpy.
    if (vtable == nullptr)
        return;
    while (count > 0) {
        --count;
        vtable->destruct(at(base, count, elementSize));
    }
}

// Makes count elements in the raw storage at destination from source. On
// failure the elements made are destructed and the storage is raw again.
int32_t constructRange(const Vtable *vtable, intptr_t elementSize, void *destination,
                       intptr_t count, const Source &source, Info &info)
{
    // Leaves early because both the destination and the source pointer may be null when there is
    // nothing to make, and they must not reach memset or memcpy.
    if (count == 0)
        return 0;
    // None of the plain-byte cases can fail, so this branch ends with 0; insertElements relies on
    // that when it ignores the result.
    if (vtable == nullptr) {
        switch (source.kind) {
        case Source::Empty:
            std::memset(destination, 0, static_cast<size_t>(count * elementSize));
            break;
        // The bytes stay as they are, so the caller has to write them before reading them.
        case Source::Raw:
            break;
        // Repeats the one element at source.pointer: a count of 3 writes it to slots 0, 1 and 2.
        case Source::Fill:
            for (intptr_t k = 0; k < count; ++k)
                std::memcpy(at(destination, k, elementSize), source.pointer,
                            static_cast<size_t>(elementSize));
            break;
        // Uses memcpy, so the block must not overlap the destination.
        case Source::Block:
            std::memcpy(destination, source.pointer, static_cast<size_t>(count * elementSize));
            break;
        }
        return 0;
    }
    for (intptr_t k = 0; k < count; ++k) {
        void *element = at(destination, k, elementSize);
        int32_t st;
        // With a table, Raw is treated like Empty: the elements will be destructed later, so they
        // can't be left unconstructed.
        if (source.kind == Source::Empty || source.kind == Source::Raw)
            st = vtable->construct(element);
        else if (source.kind == Source::Fill)
            st = vtable->constructCopy(element, source.pointer);
        else
            st = vtable->constructCopy(element, at(source.pointer, k, elementSize));
        // info() hands st back unchanged, so this one call records a positive status and tests for
        // failure.
        if (info(st) < 0) {
            // Element k failed and is not destructed; only elements 0 to k - 1 are. If element 2
            // fails, elements 1 and 0 are undone in that order.
            discard(vtable, elementSize, destination, k);
            return st;
        }
    }
    return 0;
}

// Copies count constructed elements at from into the raw storage at to.
int32_t copyRange(const Vtable *vtable, intptr_t elementSize, void *to, const void *from,
                  intptr_t count, Info &info)
{
    // With a null table this is a single memcpy, which is how rebuild() moves elements that allow
    // it.
    return constructRange(vtable, elementSize, to, count, Source{Source::Block, from}, info);
}

// Puts block (capacity elements, the first size constructed) in place of the
// vector's storage, then releases the old elements (unless they were moved
// out by memcpy) and block. The vector has changed even when a release
// fails; the first failing release is returned.
int32_t commit(cstd_vector *v, void *block, intptr_t size, intptr_t capacity, bool oldMoved,
               Info &info)
{
    // The old block and size are saved and the new ones stored before anything is released. From
    // then on the vector is valid, however the releases below turn out.
    void *old = v->data;
    const intptr_t oldSize = v->size;
    v->data = block;
    v->size = size;
    v->capacity = capacity;
    int32_t failure = 0;
    if (v->vtable != nullptr && !oldMoved) {
        // Runs from the last element to the first and doesn't stop at a failure, because the old
        // block is released below in any case.
        for (intptr_t k = oldSize; k > 0; --k) {
            void *element = at(old, k - 1, v->elementSize);
            const int32_t st = v->vtable->destruct(element);
            if (info(st) < 0) {
                if (failure == 0)
                    failure = st;
                // The result of the second attempt is ignored: the failure is already noted and
                // nothing more can be done for this element.
                v->vtable->destruct(element); // its storage goes: try once more
            }
        }
    }
    // Uses the vector's own memory table, the same one allocate() takes blocks from.
    const int32_t st = csys_memory_freeWithTable(v->mtable, &old);
    if (info(st) < 0) {
        // A failure from an element's destruct takes precedence over one from the block.
        if (failure == 0)
            failure = st;
        csys_memory_freeWithTable(v->mtable, &old); // no other owner: try once more
    }
    // Negative if some release failed, else 0. Callers pass it on, so a negative status from an
    // operation doesn't by itself mean that the vector is unchanged.
    return failure;
}

// Obtains raw storage for capacity elements (none for capacity 0).
int32_t allocate(const cstd_vector *v, intptr_t capacity, void **block, Info &info)
{
    *block = nullptr;
    // An empty vector owns no block; the null set above is then the valid result.
    if (capacity == 0)
        return 0;
    intptr_t bytes = 0;
    // Rejects a capacity whose byte size doesn't fit intptr_t before the memory service is asked.
    // With 8-byte elements the limit is INTPTR_MAX / 8.
    int32_t st = bytesFor(capacity, v->elementSize, &bytes);
    if (st < 0)
        return st;
    return info(csys_memory_allocWithTable(v->mtable, bytes, block));
}

// Releases a block of the vector's own that nothing refers to any more; a
// failed release is tried once more rather than losing the block.
void release(const cstd_vector *v, void *block)
{
    // block is a by-value parameter, so the caller's own pointer isn't reset and must not be used
    // afterwards. The status is dropped because the callers are already returning another failure.
    if (csys_memory_freeWithTable(v->mtable, &block) < 0)
        csys_memory_freeWithTable(v->mtable, &block);
}

// Builds in a new block of the given capacity the elements of v with count new
// elements made from source before position, then swaps it in. A failure
// before the swap leaves v untouched. The new elements are made first, while
// a source inside the old storage is still where it was. The old elements are
// relocated by memcpy when their table allows it, else copied.
int32_t rebuild(cstd_vector *v, intptr_t capacity, intptr_t position, intptr_t count,
                const Source &source, Info &info)
{
    // The capacity must be at least v->size + count. As an example, inserting x y at position 1 of
    // a b c makes x y in slots 1 and 2, then puts a in slot 0 and b c in slots 3 and 4.
    const Vtable *vtable = v->vtable;
    const bool moved = relocatesByMemcpy(vtable);
    // A null copier turns copyRange into a memcpy and discard into a no-op for the old elements.
    // The new elements still go through the real table.
    const Vtable *copier = moved ? nullptr : vtable;
    const intptr_t es = v->elementSize;
    void *block = nullptr;
    int32_t st = allocate(v, capacity, &block, info);
    if (st < 0)
        return st;
    // Writes into the middle of the block, leaving a gap of position slots in front for the old
    // elements.
    st = constructRange(vtable, es, at(block, position, es), count, source, info);
    if (st < 0) {
        release(v, block);
        return st;
    }
    st = copyRange(copier, es, block, v->data, position, info);
    if (st < 0) {
        // copyRange has already undone its own partial work, so only the new elements are left to
        // destruct here.
        discard(vtable, es, at(block, position, es), count);
        release(v, block);
        return st;
    }
    // Copies the old elements from position on, shifted up by count. This range is empty when
    // appending or reserving.
    st = copyRange(copier, es, at(block, position + count, es), at(v->data, position, es),
                   v->size - position, info);
    // Now two finished ranges have to be undone, the new elements and the front part, before the
    // block can go.
    if (st < 0) {
        discard(vtable, es, at(block, position, es), count);
        discard(copier, es, block, position);
        release(v, block);
        return st;
    }
    // Passing moved keeps commit() from destructing old elements whose contents now live in the
    // new block.
    return commit(v, block, v->size + count, capacity, moved, info);
}

// Capacity for at least needed elements: at least double the present one.
intptr_t grownCapacity(const cstd_vector *v, intptr_t needed)
{
    // The largest element count whose byte size fits intptr_t. It needs elementSize > 0, which
    // constructElements enforces.
    const intptr_t limit = INTPTR_MAX / v->elementSize;
    // Compares with half the limit first, so the doubling can't overflow; past that point the
    // limit itself is used.
    const intptr_t doubled = v->capacity > limit / 2 ? limit : v->capacity * 2;
    // Capacity 4 with 5 needed gives 8, with 20 needed gives 20, and capacity 0 with 1 needed
    // gives 1.
    return doubled > needed ? doubled : needed;
}

// True when the source's bytes overlap the vector's storage.
bool overlapsStorage(const cstd_vector *v, const Source &source, intptr_t count)
{
    // The other two kinds read no source bytes, and a vector without storage has nothing to
    // overlap.
    if (v->data == nullptr || (source.kind != Source::Fill && source.kind != Source::Block))
        return false;
    // Compares integers because ordering pointers into unrelated blocks has no defined result in
    // C++.
    const uintptr_t first = reinterpret_cast<uintptr_t>(source.pointer);
    // A Fill source is a single element however many copies are made, so its extent doesn't depend
    // on count.
    const uintptr_t last =
        first + static_cast<uintptr_t>((source.kind == Source::Fill ? 1 : count) * v->elementSize);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(v->data);
    // Covers the whole capacity and not just the size, since shifting the tail also writes into
    // the spare slots.
    const uintptr_t end = begin + static_cast<uintptr_t>(v->capacity * v->elementSize);
    // Both ranges exclude their end, so a source that starts exactly where the storage ends
    // doesn't overlap.
    return first < end && begin < last;
}

bool sameType(const cstd_vector *a, const cstd_vector *b)
{
    // Tables are compared by address. The memory tables may differ, since assigning and appending
    // copy elements into storage of the target's own.
    return a->elementSize == b->elementSize && a->vtable == b->vtable;
}

// Supports iteration: a null element asks for the first one, and a null result marks the end. The
// element is found again from its address, so it must still lie in the current storage.
int32_t nextElement(const cstd_vector *v, const void *element, const void **next)
{
    if (v->size == 0) {
        // An empty vector has no elements, so a non-null pointer can't belong to it.
        if (element != nullptr)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        *next = nullptr;
        return 0;
    }
    if (element == nullptr) {
        *next = v->data;
        return 0;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(v->data);
    const uintptr_t address = reinterpret_cast<uintptr_t>(element);
    const uintptr_t es = static_cast<uintptr_t>(v->elementSize);
    // Refuses addresses before the storage, between two elements or past the last one. With
    // storage at 1000, 8-byte elements and size 3, address 1008 is element 1, while 1004 and 1024
    // are refused. The lower bound is tested first so that the subtraction can't wrap around.
    if (address < begin || (address - begin) % es != 0 ||
        (address - begin) / es >= static_cast<uintptr_t>(v->size))
        return CSTD_STATUS_INDEX_OUT_OF_RANGE;
    const intptr_t index = static_cast<intptr_t>((address - begin) / es);
    *next = index + 1 < v->size ? at(v->data, index + 1, v->elementSize) : nullptr;
    return 0;
}

// Null for an empty vector, matching beginOf, so a loop from begin to end runs zero times.
void *endOf(const cstd_vector *v)
{
    return v->size > 0 ? at(v->data, v->size, v->elementSize) : nullptr;
}

// Destructs the elements and releases the storage, keeping the description.
int32_t releaseStorage(cstd_vector *v, Info &info)
{
    // Elements go before their block. If one can't be destructed, the block stays and v->size
    // counts those left, so the call can be repeated.
    int32_t st = cstd_internal::destructTail(v, 0, info);
    if (st < 0)
        return st;
    st = info(csys_memory_freeWithTable(v->mtable, &v->data));
    if (st < 0)
        return st;
    // Reset only once the block has been released. Element size, element table and memory table
    // remain, so the vector can grow again without being constructed anew.
    v->capacity = 0;
    return 0;
}

} // namespace

namespace cstd_internal {

int32_t constructElements(cstd_vector *v, intptr_t count, intptr_t elementSize,
                          const Vtable *vtable, const csys_memoryTable *mtable,
                          const Source &source, Info &info)
{
    // A positive element size is needed later as well, because bytesFor and grownCapacity divide
    // by it.
    if (v == nullptr || count < 0 || elementSize <= 0 || !vtableComplete(vtable))
        return CSTD_STATUS_BAD_ARGUMENT;
    // A null pointer is fine when count is 0, which lets an empty vector without storage be
    // copied.
    if ((source.kind == Source::Fill || source.kind == Source::Block) && count > 0 &&
        source.pointer == nullptr)
        return CSTD_STATUS_BAD_ARGUMENT;
    // The vector is assembled in a local and stored in *v at the end, so a failed construction
    // leaves the caller's record as it was. Its size stays 0 until the elements exist.
    cstd_vector made{nullptr, 0, 0, elementSize, vtable, mtable};
    int32_t st = allocate(&made, count, &made.data, info);
    if (st < 0)
        return st;
    st = constructRange(vtable, elementSize, made.data, count, source, info);
    if (st < 0) {
        // constructRange has already destructed what it made, so only the raw block remains to be
        // released.
        release(&made, made.data);
        return st;
    }
    made.size = count;
    // No spare room is added at construction; the first append after it has to grow.
    made.capacity = count;
    *v = made;
    return 0;
}

// Goes further than releaseStorage by wiping the element size and tables too. The vector must be
// constructed again before elements can be added.
int32_t destructElements(cstd_vector *v, Info &info)
{
    const int32_t st = releaseStorage(v, info);
    if (st < 0)
        return st;
    *v = cstd_vector{nullptr, 0, 0, 0, nullptr, nullptr};
    return 0;
}

// newSize must lie between 0 and v->size. The storage and the capacity are kept.
int32_t destructTail(cstd_vector *v, intptr_t newSize, Info &info)
{
    if (v->vtable == nullptr) {
        v->size = newSize;
        return 0;
    }
    // Works from the end and lowers the size only after each success. Shrinking from 5 to 2 with a
    // failure at index 3 leaves size 4: element 4 is gone, and elements 0 to 3 still count as
    // constructed.
    while (v->size > newSize) {
        const int32_t st = v->vtable->destruct(at(v->data, v->size - 1, v->elementSize));
        if (info(st) < 0)
            return st;
        --v->size;
    }
    return 0;
}

// The capacity must be at least count. The block may lie inside v, because it is copied before
// commit() gives up the old storage.
int32_t replaceWithCopies(cstd_vector *v, const void *block, intptr_t count, intptr_t capacity,
                          Info &info)
{
    void *fresh = nullptr;
    int32_t st = allocate(v, capacity, &fresh, info);
    if (st < 0)
        return st;
    st = copyRange(v->vtable, v->elementSize, fresh, block, count, info);
    if (st < 0) {
        release(v, fresh);
        return st;
    }
    // Passes false because the old elements were copied or dropped, not moved, and must be
    // destructed.
    return commit(v, fresh, count, capacity, false, info);
}

int32_t assignBlock(cstd_vector *v, const void *block, intptr_t count, Info &info)
{
    if (count < 0 || (block == nullptr && count > 0))
        return CSTD_STATUS_BAD_ARGUMENT;
    // Serves as the overflow check for both paths and as the length of the memmove.
    intptr_t bytes = 0;
    const int32_t st = bytesFor(count, v->elementSize, &bytes);
    if (st < 0)
        return st;
    // Plain bytes can be overwritten in place because that can't fail halfway. memmove is used
    // since the block may be part of v itself.
    if (v->vtable == nullptr && count <= v->capacity) {
        if (count > 0)
            std::memmove(v->data, block, static_cast<size_t>(bytes));
        v->size = count;
        return 0;
    }
    // Nothing has to be copied, so the elements are destructed and the storage is kept.
    if (count == 0)
        return destructTail(v, 0, info);
    // Elements with a table are rebuilt even when they would fit, so that a failing copy doesn't
    // leave a mix of old and new values. The capacity doesn't shrink: capacity 8 with count 3
    // stays 8.
    return replaceWithCopies(v, block, count, count > v->capacity ? count : v->capacity, info);
}

int32_t insertElements(cstd_vector *v, intptr_t position, intptr_t count, const Source &source,
                       Info &info)
{
    // position == size is valid and means append.
    if (position < 0 || position > v->size)
        return CSTD_STATUS_INDEX_OUT_OF_RANGE;
    if (count < 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    // Comes after the checks above, so a bad position is reported even when nothing would be
    // inserted.
    if (count == 0)
        return 0;
    // Tested by subtraction so that the sum below can't overflow.
    if (count > INTPTR_MAX - v->size)
        return CSTD_STATUS_SIZE_OVERFLOW;
    const intptr_t newSize = v->size + count;
    intptr_t bytes = 0;
    // Only the check matters here; bytes isn't used again. It ensures that grownCapacity's result
    // also has a representable byte size.
    int32_t st = bytesFor(newSize, v->elementSize, &bytes);
    if (st < 0)
        return st;
    // Growth has to replace the block anyway, so rebuild() handles any position in one pass.
    if (newSize > v->capacity)
        return rebuild(v, grownCapacity(v, newSize), position, count, source, info);
    const intptr_t es = v->elementSize;
    if (position == v->size) {
        // Only raw storage is written: a source inside the vector stays valid.
        st = constructRange(v->vtable, es, at(v->data, position, es), count, source, info);
        if (st < 0)
            return st;
        // The size is raised only after all elements exist; on failure the slots are raw again and
        // the vector still has its old size.
        v->size = newSize;
        return 0;
    }
    // In-place insertion is kept to plain bytes from outside the storage; a source inside it could
    // be moved or overwritten by the shift before it is read.
    if (v->vtable == nullptr && !overlapsStorage(v, source, count)) {
        // Opens a gap of count slots. For a b c with one insertion at position 1, b and c move to
        // slots 2 and 3, and slot 1 is then overwritten. The ranges may overlap, hence memmove.
        std::memmove(at(v->data, position + count, es), at(v->data, position, es),
                     static_cast<size_t>((v->size - position) * es));
        constructRange(nullptr, es, at(v->data, position, es), count, source, info);
        v->size = newSize;
        return 0;
    }
    // Elements with a vtable, or a source that shifting would move: build the
    // result apart so that a failure leaves the vector untouched.
    return rebuild(v, v->capacity, position, count, source, info);
}

// Shrinking ignores the source. An equal count reaches insertElements with 0 elements to add and
// changes nothing.
int32_t resizeElements(cstd_vector *v, intptr_t count, const Source &source, Info &info)
{
    return count < v->size ? destructTail(v, count, info)
                           : insertElements(v, v->size, count - v->size, source, info);
}

int32_t reserveElements(cstd_vector *v, intptr_t capacity, Info &info)
{
    if (capacity <= v->capacity)
        return 0;
    // Expressed as inserting zero elements at the end, so the existing elements are carried over
    // and no new ones are made. The capacity becomes exactly the one requested.
    return rebuild(v, capacity, v->size, 0, Source::empty(), info);
}

int32_t popBackElement(cstd_vector *v, Info &info)
{
    if (v->size == 0)
        return CSTD_STATUS_INDEX_OUT_OF_RANGE;
    return destructTail(v, v->size - 1, info);
}

int32_t size32(const cstd_vector *v, int32_t *size)
{
    if (v->size > INT32_MAX)
        return CSTD_STATUS_SIZE_OVERFLOW;
    *size = static_cast<int32_t>(v->size);
    return 0;
}

// Tests the size and not the pointer, so an empty vector with reserved storage also yields null.
void *beginOf(const cstd_vector *v)
{
    return v->size > 0 ? v->data : nullptr;
}

// v and element must not be null here; the exported callers check them through query().
int32_t elementAt(const cstd_vector *v, intptr_t index, void **element)
{
    if (index < 0 || index >= v->size)
        return CSTD_STATUS_INDEX_OUT_OF_RANGE;
    *element = at(v->data, index, v->elementSize);
    return 0;
}

} // namespace cstd_internal

using namespace cstd_internal;

namespace {

// The common path of the exported constructors. v isn't checked here because constructElements
// rejects a null one.
int32_t constructVector(cstd_vector *v, intptr_t count, intptr_t elementSize, const Vtable *vtable,
                        const csys_memoryTable *mtable, const Source &source)
{
    return operation(0, [&](Info &info) {
        return constructElements(v, count, elementSize, vtable, mtable, source, info);
    });
}

int32_t resizeWith(cstd_vector *v, intptr_t count, const Source &source)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Checked whatever the count, so a null fill is refused even when the vector would shrink
        // and never read it.
        if (source.kind == Source::Fill && source.pointer == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return resizeElements(v, count, source, info);
    });
}

// *element = element index (checked).
template <class Element>
int32_t elementQuery(const cstd_vector *v, intptr_t index, Element **element)
{
    return query(
        v,
        [&]() -> int32_t {
            void *found = nullptr;
            // found is a separate variable because elementAt writes a void pointer, while Element
            // may be const void. It also keeps *element unchanged on failure.
            const int32_t st = elementAt(v, index, &found);
            if (st < 0)
                return st;
            *element = found;
            return 0;
        },
        element);
}

// *next = the element after element (see cstd_vector__getNextElement).
template <class Element>
int32_t nextQuery(const cstd_vector *v, const void *element, Element **next)
{
    return query(
        v,
        [&]() -> int32_t {
            const void *found = nullptr;
            const int32_t st = nextElement(v, element, &found);
            if (st < 0)
                return st;
            // found lies in v's storage, which the caller may change through a mutable v.
            *next = const_cast<void *>(found);
            return 0;
        },
        next);
}

// begin and a size of type Size, as getBeginSize and getBeginSize32 give them.
template <class Element, class Size>
int32_t beginSizeQuery(const cstd_vector *v, Element **begin, Size *size)
{
    return query(
        v,
        [&]() -> int32_t {
            // Chosen at compile time. Where intptr_t is itself 32 bits wide, every size fits and
            // the second branch serves int32_t too.
            if constexpr (sizeof(Size) < sizeof(intptr_t)) {
                // Done before *begin is written, so an overflow leaves both out-parameters
                // untouched.
                const int32_t st = size32(v, size);
                if (st < 0)
                    return st;
            } else {
                *size = v->size;
            }
            *begin = beginOf(v);
            return 0;
        },
        begin, size);
}

// Element is deduced as void or const void, so one body serves the mutable and the const getter.
template <class Element>
int32_t beginQuery(const cstd_vector *v, Element **begin)
{
    return query(
        v,
        [&] {
            *begin = beginOf(v);
            return 0;
        },
        begin);
}

template <class Element>
int32_t beginEndQuery(const cstd_vector *v, Element **begin, Element **end)
{
    return query(
        v,
        [&]() -> int32_t {
            *begin = beginOf(v);
            *end = endOf(v);
            return 0;
        },
        begin, end);
}

// An operation that inserts count elements made from source at position.
int32_t insertWith(cstd_vector *v, intptr_t position, intptr_t count, const Source &source)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return insertElements(v, position, count, source, info);
    });
}

} // namespace

extern "C" {

CSTD_API int32_t cstd_vector__constructWithVtable(cstd_vector *v, intptr_t count,
                                                  intptr_t elementSize, const Vtable *vtable)
{
    return constructVector(v, count, elementSize, vtable, nullptr, Source::empty());
}

CSTD_API int32_t cstd_vector__constructWithVtableWithMtable(cstd_vector *v, intptr_t count,
                                                            intptr_t elementSize,
                                                            const Vtable *vtable,
                                                            const csys_memoryTable *mtable)
{
    return constructVector(v, count, elementSize, vtable, mtable, Source::empty());
}

// Only plain elements stay uninitialised; with an element table each one is still constructed.
CSTD_API int32_t cstd_vector__constructWithVtableUninit(cstd_vector *v, intptr_t count,
                                                        intptr_t elementSize, const Vtable *vtable)
{
    return constructVector(v, count, elementSize, vtable, nullptr, Source{Source::Raw, nullptr});
}

CSTD_API int32_t cstd_vector__constructFillWithVtable(cstd_vector *v, intptr_t count,
                                                      intptr_t elementSize, const void *fill,
                                                      const Vtable *vtable)
{
    // The rejection goes through operation(), so the fault-injection point is passed on this path
    // as well.
    if (fill == nullptr) // even for count 0: the fill is a required argument
        return operation(0, [](Info &) { return CSTD_STATUS_BAD_ARGUMENT; });
    return constructVector(v, count, elementSize, vtable, nullptr, Source{Source::Fill, fill});
}

CSTD_API int32_t cstd_vector__constructFromBlockWithVtable(cstd_vector *v, intptr_t elementSize,
                                                           const void *block, intptr_t count,
                                                           const Vtable *vtable)
{
    return constructVector(v, count, elementSize, vtable, nullptr, Source{Source::Block, block});
}

// The copy takes over the source's element size, element table and memory table, but its capacity
// is the source's size.
CSTD_API int32_t cstd_vector__constructCopy(cstd_vector *v, const cstd_vector *source)
{
    // Has to come first: the source's fields are read below as arguments, before constructVector
    // enters its operation.
    if (source == nullptr)
        return operation(0, [](Info &) { return CSTD_STATUS_BAD_ARGUMENT; });
    return constructVector(v, source->size, source->elementSize, source->vtable, source->mtable,
                           Source{Source::Block, source->data});
}

CSTD_API int32_t cstd_vector__assign(cstd_vector *v, const cstd_vector *source)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr || source == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        if (v == source)
            return 0;
        // Elements of another size or table couldn't be copied or destructed with v's description.
        if (!sameType(v, source))
            return CSTD_STATUS_TYPE_MISMATCH;
        // v keeps its own memory table; only the elements are taken from source.
        return assignBlock(v, source->data, source->size, info);
    });
}

CSTD_API int32_t cstd_vector__assignElements(cstd_vector *v, const void *block, intptr_t count)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return assignBlock(v, block, count, info);
    });
}

CSTD_API int32_t cstd_vector__destruct(cstd_vector *v)
{
    return operation(1, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return destructElements(v, info);
    });
}

// New elements are zero bytes, or made by the table's construct function when there is one.
CSTD_API int32_t cstd_vector__resize(cstd_vector *v, intptr_t count)
{
    return resizeWith(v, count, Source::empty());
}

CSTD_API int32_t cstd_vector__resizeUninit(cstd_vector *v, intptr_t count)
{
    return resizeWith(v, count, Source{Source::Raw, nullptr});
}

CSTD_API int32_t cstd_vector__resizeFill(cstd_vector *v, intptr_t count, const void *fill)
{
    return resizeWith(v, count, Source{Source::Fill, fill});
}

CSTD_API int32_t cstd_vector__reserve(cstd_vector *v, intptr_t capacity)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr || capacity < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        return reserveElements(v, capacity, info);
    });
}

CSTD_API int32_t cstd_vector__getSize(const cstd_vector *v, intptr_t *size)
{
    return fieldQuery(v, &cstd_vector::size, size);
}

CSTD_API int32_t cstd_vector__getSize32(const cstd_vector *v, int32_t *size)
{
    return query(
        v, [&] { return size32(v, size); }, size);
}

CSTD_API int32_t cstd_vector__getCapacity(const cstd_vector *v, intptr_t *capacity)
{
    return fieldQuery(v, &cstd_vector::capacity, capacity);
}

CSTD_API int32_t cstd_vector__getElementSize(const cstd_vector *v, intptr_t *elementSize)
{
    return fieldQuery(v, &cstd_vector::elementSize, elementSize);
}

CSTD_API int32_t cstd_vector__getBegin(cstd_vector *v, void **begin)
{
    return beginQuery(v, begin);
}

CSTD_API int32_t cstd_vector__getBeginConst(const cstd_vector *v, const void **begin)
{
    return beginQuery(v, begin);
}

CSTD_API int32_t cstd_vector__getBeginEnd(cstd_vector *v, void **begin, void **end)
{
    return beginEndQuery(v, begin, end);
}

CSTD_API int32_t cstd_vector__getBeginEndConst(const cstd_vector *v, const void **begin,
                                               const void **end)
{
    return beginEndQuery(v, begin, end);
}

CSTD_API int32_t cstd_vector__getBeginSize(cstd_vector *v, void **begin, intptr_t *size)
{
    return beginSizeQuery(v, begin, size);
}

CSTD_API int32_t cstd_vector__getBeginSize32(cstd_vector *v, void **begin, int32_t *size)
{
    return beginSizeQuery(v, begin, size);
}

CSTD_API int32_t cstd_vector__getBeginSizeConst(const cstd_vector *v, const void **begin,
                                                intptr_t *size)
{
    return beginSizeQuery(v, begin, size);
}

CSTD_API int32_t cstd_vector__getBeginSize32Const(const cstd_vector *v, const void **begin,
                                                  int32_t *size)
{
    return beginSizeQuery(v, begin, size);
}

CSTD_API int32_t cstd_vector__getElement(cstd_vector *v, intptr_t index, void **element)
{
    return elementQuery(v, index, element);
}

CSTD_API int32_t cstd_vector__getElementConst(const cstd_vector *v, intptr_t index,
                                              const void **element)
{
    return elementQuery(v, index, element);
}

CSTD_API int32_t cstd_vector__getNextElement(cstd_vector *v, void *element, void **next)
{
    return nextQuery(v, element, next);
}

CSTD_API int32_t cstd_vector__getNextElementConst(const cstd_vector *v, const void *element,
                                                  const void **next)
{
    return nextQuery(v, element, next);
}

CSTD_API int32_t cstd_vector__insert(cstd_vector *v, intptr_t position, const void *block,
                                     intptr_t count)
{
    // A null block with count 0 passes on, so its position is still checked.
    if (block == nullptr && count > 0)
        return operation(0, [](Info &) { return CSTD_STATUS_BAD_ARGUMENT; });
    return insertWith(v, position, count, Source{Source::Block, block});
}

CSTD_API int32_t cstd_vector__insertElement(cstd_vector *v, intptr_t position, const void *element)
{
    return insertWith(v, position, 1, Source::element(element));
}

// Erasing keeps the storage and the order of the remaining elements.
CSTD_API int32_t cstd_vector__erase(cstd_vector *v, intptr_t position, intptr_t count)
{
    return operation(1, [&](Info &info) -> int32_t {
        if (v == nullptr || count < 0)
            return CSTD_STATUS_BAD_ARGUMENT;
        // position is known to be within the size when the subtraction runs, so it can't go
        // negative, and position + count is never formed where it could overflow.
        if (position < 0 || position > v->size || count > v->size - position)
            return CSTD_STATUS_INDEX_OUT_OF_RANGE;
        if (count == 0)
            return 0;
        const intptr_t es = v->elementSize;
        if (v->vtable == nullptr) {
            std::memmove(at(v->data, position, es), at(v->data, position + count, es),
                         static_cast<size_t>((v->size - position - count) * es));
            v->size -= count;
            return 0;
        }
        // Moves later elements down by assignment. Erasing 2 at position 1 of a b c d e assigns d
        // to slot 1 and e to slot 2; slots 3 and 4 are then destructed below.
        for (intptr_t k = position; k + count < v->size; ++k) {
            const int32_t st =
                info(v->vtable->assign(at(v->data, k, es), at(v->data, k + count, es)));
            // The size hasn't changed yet and every slot still holds a constructed element, but
            // some may already have been overwritten by later ones.
            if (st < 0)
                return st;
        }
        return destructTail(v, v->size - count, info);
    });
}

CSTD_API int32_t cstd_vector__eraseElement(cstd_vector *v, intptr_t position)
{
    // Calls the exported function directly, so the fault-injection point is passed once and not
    // twice.
    return cstd_vector__erase(v, position, 1);
}

CSTD_API int32_t cstd_vector__pushBack(cstd_vector *v, const void *element)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // A full vector at least doubles its capacity here, so repeated pushes don't reallocate
        // each time.
        return insertElements(v, v->size, 1, Source::element(element), info);
    });
}

CSTD_API int32_t cstd_vector__popBack(cstd_vector *v)
{
    return operation(1, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return popBackElement(v, info);
    });
}

CSTD_API int32_t cstd_vector__clear(cstd_vector *v)
{
    return operation(1, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return destructTail(v, 0, info);
    });
}

// Unlike destruct, this leaves the vector usable: the description survives and only the elements
// and the block go.
CSTD_API int32_t cstd_vector__clearAndFreeMemory(cstd_vector *v)
{
    return operation(1, [&](Info &info) -> int32_t {
        if (v == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        return releaseStorage(v, info);
    });
}

CSTD_API int32_t cstd_vector__append(cstd_vector *v, const cstd_vector *other)
{
    return operation(0, [&](Info &info) -> int32_t {
        if (v == nullptr || other == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Both vectors need the same element size and table, since other's elements are copied
        // with v's table.
        if (!sameType(v, other))
            return CSTD_STATUS_TYPE_MISMATCH;
        // other's size is read before v changes, so appending v to itself doubles it.
        return insertElements(v, v->size, other->size, Source{Source::Block, other->data}, info);
    });
}

CSTD_API int32_t cstd_vector__swap(cstd_vector *v, cstd_vector *other)
{
    return operation(0, [&](Info &) -> int32_t {
        if (v == nullptr || other == nullptr)
            return CSTD_STATUS_BAD_ARGUMENT;
        // Exchanges the whole records, including element size, tables and capacity, so the types
        // needn't match. No element is copied or moved: pointers to elements stay valid but now
        // belong to the other vector.
        const cstd_vector held = *v;
        *v = *other;
        *other = held;
        return 0;
    });
}

} // extern "C"
