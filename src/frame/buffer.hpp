// Scratch memory of an operation: Inline elements in the frame, or, for more,
// one block of the memory service registered with the operation's frame, so it
// is released at the single exit like every other temporary.
//
//     Buffer<double, 256> work;
//     MTHB_TRY(f, work.obtain(f, n));   // work.data: n doubles
//
// Elements are trivial types; obtain leaves them uninitialised. take() hands
// out consecutive parts of the buffer.
#pragma once

#include "frame/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mthb {

template <class T, std::size_t Inline>
class Buffer {
    static_assert(std::is_trivial<T>::value, "scratch memory holds trivial elements only");

public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Makes data point at room for count elements. A block of the memory
    // service is registered with f, which must outlive the buffer's use.
    template <int N>
    int32_t obtain(Frame<N> &f, std::size_t count)
    {
        used_ = 0;
        if (count <= Inline) {
            data = inline_;
            return 0;
        }
        if (count > static_cast<std::size_t>(INTPTR_MAX) / sizeof(T))
            return CSYS_STATUS_OUT_OF_MEMORY;
        void *block = nullptr;
        const int32_t s = csys_memory_alloc_internal(static_cast<intptr_t>(count * sizeof(T)), &block);
        if (s < 0)
            return s;
        heap_ = block;
        f.template always<release>(this);
        data = static_cast<T *>(block);
        return s;
    }

    // Points data at the inline room when count elements fit there; false
    // (and nothing done) otherwise.
    bool useInline(std::size_t count)
    {
        if (count > Inline)
            return false;
        used_ = 0;
        data = inline_;
        return true;
    }

    // Uses memory the caller owns instead (count elements there are the
    // caller's business); nothing is obtained or released.
    void borrow(T *memory)
    {
        used_ = 0;
        data = memory;
    }

    // Hands out the buffer's parts from its start again.
    void rewind() { used_ = 0; }

    // The next count elements of the buffer.
    T *take(std::size_t count)
    {
        T *part = data + used_;
        used_ += count;
        return part;
    }

    T *data = nullptr;

private:
    static int32_t release(Buffer *b) { return csys_memory_free_internal(&b->heap_); }

    void *heap_ = nullptr;
    std::size_t used_ = 0;
    T inline_[Inline > 0 ? Inline : 1];
};

} // namespace mthb
