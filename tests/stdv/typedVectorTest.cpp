// Typed vectors (inline buffer, memcpy-movable records) and the vector of
// 32-bit vectors (deep copies).
#include <mthb/cstd.h>
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using testing_support::allocations;
using testing_support::liveBlocks;
using testing_support::walkFaults;
using testing_support::WalkOptions;

namespace {

// The functions of one typed vector, so that one set of tests covers all three.
#define STDV_TEST_TRAITS(Name, V, T)                                                               \
    struct Name {                                                                                  \
        using Vector = V;                                                                          \
        using Entry = T;                                                                           \
        static constexpr auto construct = V##_construct;                                           \
        static constexpr auto constructCopy = V##_constructCopy;                                   \
        static constexpr auto assign = V##_assign;                                                 \
        static constexpr auto assignElements = V##_assignElements;                                 \
        static constexpr auto destruct = V##_destruct;                                             \
        static constexpr auto resize = V##_resize;                                                 \
        static constexpr auto reserve = V##_reserve;                                               \
        static constexpr auto getSize = V##_getSize;                                               \
        static constexpr auto getCapacity = V##_getCapacity;                                       \
        static constexpr auto getBegin = V##_getBegin;                                             \
        static constexpr auto getBeginConst = V##_getBeginConst;                                   \
        static constexpr auto getElement = V##_getElement;                                         \
        static constexpr auto setElement = V##_setElement;                                         \
        static constexpr auto pushBack = V##_pushBack;                                             \
        static constexpr auto popBack = V##_popBack;                                               \
        static constexpr auto clear = V##_clear;                                                   \
    };
// V is pasted in front of each function suffix, so cstd_vectord yields cstd_vectord_construct and
// so on. A vector type lacking one of the functions stops the build here. T must be the entry type
// those functions use, since the tests pass pointers to it.
STDV_TEST_TRAITS(Doubles, cstd_vectord, double)
STDV_TEST_TRAITS(Signed32, cstd_vector32s, int32_t)
STDV_TEST_TRAITS(Words32, cstd_vector32, uint32_t)

template <class Traits>
class TypedVectorTest : public ::testing::Test {
protected:
    using Vec = typename Traits::Vector;
    using Ent = typename Traits::Entry;

    // Entries read through the public functions.
    static std::vector<Ent> entries(const Vec &v)
    {
        // If getSize fails without writing, -1 makes the loop run zero times, so the failure is
        // reported without reading entries.
        int32_t size = -1;
        EXPECT_EQ(0, Traits::getSize(&v, &size));
        std::vector<Ent> out;
        for (int32_t k = 0; k < size; ++k) {
            Ent value{};
            EXPECT_EQ(0, Traits::getElement(&v, k, &value));
            out.push_back(value);
        }
        return out;
    }

    // Steps of three give distinct entries that double, int32_t and uint32_t all hold exactly, so
    // a shifted or repeated entry shows. sequence(3, 0) is 0, 3, 6.
    static std::vector<Ent> sequence(int count, int first)
    {
        std::vector<Ent> values;
        for (int k = 0; k < count; ++k)
            values.push_back(static_cast<Ent>(first + 3 * k));
        return values;
    }

    // Expects storage that is not constructed, since it constructs v itself; the caller destructs
    // it. The ASSERT macros return from the enclosing function, which therefore has to be void and
    // fills v through a reference.
    static void make(Vec &v, const std::vector<Ent> &values)
    {
        ASSERT_EQ(0, Traits::construct(&v, 0));
        ASSERT_EQ(0, Traits::assignElements(&v, values.data(), static_cast<intptr_t>(values.size())));
    }

    static intptr_t capacityOf(const Vec &v)
    {
        // No capacity is negative, so -1 cannot be mistaken for an answer if the call fails.
        intptr_t capacity = -1;
        EXPECT_EQ(0, Traits::getCapacity(&v, &capacity));
        return capacity;
    }
};

using AllTyped = ::testing::Types<Doubles, Signed32, Words32>;
// Instantiates each TYPED_TEST below once per type in the list, with TypeParam set to that traits
// struct.
TYPED_TEST_SUITE(TypedVectorTest, AllTyped);

TYPED_TEST(TypedVectorTest, UpToInlineCapacityNothingIsAllocated)
{
    using Traits = TypeParam;
    using T = typename Traits::Entry;
    typename Traits::Vector v;
    const int64_t before = allocations();
    ASSERT_EQ(0, Traits::construct(&v, CSTD_VECTOR_INLINE_CAPACITY));
    EXPECT_EQ(std::vector<T>(CSTD_VECTOR_INLINE_CAPACITY, T(0)), this->entries(v));
    // Shrinking and growing again within the inline buffer must not allocate either; the count is
    // compared after all of these steps.
    ASSERT_EQ(0, Traits::resize(&v, 5));
    ASSERT_EQ(0, Traits::resize(&v, CSTD_VECTOR_INLINE_CAPACITY));
    ASSERT_EQ(0, Traits::reserve(&v, CSTD_VECTOR_INLINE_CAPACITY));
    EXPECT_EQ(before, allocations());

    // One entry more than the buffer holds forces the move to the heap. It must cost exactly one
    // allocation and carry the entries over, with the added one set to zero.
    ASSERT_EQ(0, Traits::resize(&v, CSTD_VECTOR_INLINE_CAPACITY + 1));
    EXPECT_EQ(before + 1, allocations());
    EXPECT_EQ(std::vector<T>(CSTD_VECTOR_INLINE_CAPACITY + 1, T(0)), this->entries(v));
    EXPECT_EQ(0, Traits::destruct(&v));

    // v was destructed just above, so its storage can be constructed again. This time the vector
    // starts on the heap, and the live block count shows that destruct returns the block.
    const int64_t live = liveBlocks();
    ASSERT_EQ(0, Traits::construct(&v, CSTD_VECTOR_INLINE_CAPACITY + 1));
    EXPECT_EQ(live + 1, liveBlocks());
    EXPECT_EQ(0, Traits::destruct(&v));
    EXPECT_EQ(live, liveBlocks());
}

TYPED_TEST(TypedVectorTest, BeginIsNullWhenEmpty)
{
    using Traits = TypeParam;
    using T = typename Traits::Entry;
    typename Traits::Vector v;
    ASSERT_EQ(0, Traits::construct(&v, 0));
    // Any non-null address will do here: it makes the null below a value that getBegin wrote.
    T *begin = reinterpret_cast<T *>(&v);
    ASSERT_EQ(0, Traits::getBegin(&v, &begin));
    EXPECT_EQ(nullptr, begin);
    const T value = T(7);
    ASSERT_EQ(0, Traits::pushBack(&v, &value));
    const T *constBegin = nullptr;
    ASSERT_EQ(0, Traits::getBeginConst(&v, &constBegin));
    ASSERT_NE(nullptr, constBegin);
    EXPECT_EQ(T(7), constBegin[0]);
    // With the entry pushed before, this makes 41 entries, the number the capacity check after
    // clear relies on.
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(0, Traits::pushBack(&v, nullptr)); // onto the heap
    ASSERT_EQ(0, Traits::clear(&v));
    // Null follows from the size being zero, not from missing storage: the vector still has its
    // heap block at this point.
    ASSERT_EQ(0, Traits::getBegin(&v, &begin));
    EXPECT_EQ(nullptr, begin);
    EXPECT_GE(this->capacityOf(v), 41) << "clear keeps the storage";
    EXPECT_EQ(0, Traits::destruct(&v));
}

TYPED_TEST(TypedVectorTest, RecordsMovedByMemcpyStayValid)
{
    using Traits = TypeParam;
    using V = typename Traits::Vector;
    for (const int count : {10, 50}) { // inline, then heap
        SCOPED_TRACE(count);
        const auto values = this->sequence(count, 1);
        V original;
        this->make(original, values);
        // Raw bytes with the alignment of V, so that the record can be used in place after the
        // copy without a constructor having run there.
        alignas(V) unsigned char storage[sizeof(V)];
        std::memcpy(storage, &original, sizeof(V));
        // A record that kept a pointer to its own inline buffer would now read 0xEE bytes from the
        // old place. For the heap case the block itself is untouched, and the pointer to it has
        // travelled with the bytes.
        std::memset(static_cast<void *>(&original), 0xEE, sizeof(V)); // the old place is gone
        V *moved = reinterpret_cast<V *>(storage);
        EXPECT_EQ(values, this->entries(*moved));
        // Writing and growing are tried after the move too, since they must also work out the
        // storage from the new address.
        ASSERT_EQ(0, Traits::setElement(moved, 3, static_cast<typename Traits::Entry>(99)));
        ASSERT_EQ(0, Traits::pushBack(moved, nullptr));
        EXPECT_EQ(static_cast<typename Traits::Entry>(99), this->entries(*moved)[3]);
        // Just the moved record is destructed. It took over the heap block with the bytes, and the
        // original no longer holds a valid record to release.
        EXPECT_EQ(0, Traits::destruct(moved));
    }
}

TYPED_TEST(TypedVectorTest, SourcesInsideTheVectorSurviveGrowthAndAssignment)
{
    using Traits = TypeParam;
    using T = typename Traits::Entry;
    typename Traits::Vector v;
    auto model = this->sequence(CSTD_VECTOR_INLINE_CAPACITY, 2);
    this->make(v, model);
    T *begin = nullptr;
    ASSERT_EQ(0, Traits::getBegin(&v, &begin));
    // The source entry lies in the buffer being left, so its value must be taken before the old
    // storage is given up. Here it is 2 + 3 * 5 = 17.
    ASSERT_EQ(0, Traits::pushBack(&v, &begin[5])); // full inline buffer: the push relocates
    model.push_back(model[5]);
    EXPECT_EQ(model, this->entries(v));
    EXPECT_EQ(2 * CSTD_VECTOR_INLINE_CAPACITY, this->capacityOf(v));
    // Fills the heap block to its last place, so that the next push has to relocate again, this
    // time from heap to heap.
    while (static_cast<intptr_t>(model.size()) < this->capacityOf(v)) {
        ASSERT_EQ(0, Traits::pushBack(&v, nullptr));
        model.push_back(T(0));
    }
    // The last entry would otherwise be 0, the same as a push from null gives. With 42 a push that
    // loses its source is noticed.
    model.back() = T(42);
    ASSERT_EQ(0, Traits::setElement(&v, static_cast<intptr_t>(model.size()) - 1, T(42)));
    // Fetched anew because the earlier push moved the entries; the pointer taken before it no
    // longer refers to them.
    ASSERT_EQ(0, Traits::getBegin(&v, &begin));
    ASSERT_EQ(0, Traits::pushBack(&v, &begin[model.size() - 1])); // full heap block: relocates
    model.push_back(T(42));
    EXPECT_EQ(model, this->entries(v));

    ASSERT_EQ(0, Traits::getBegin(&v, &begin));
    // Entries 4 to 13 move to places 0 to 9, so source and target overlap in 4 to 9. The copy has
    // to behave like memmove for the result to match the model.
    ASSERT_EQ(0, Traits::assignElements(&v, begin + 4, 10));
    model = std::vector<T>(model.begin() + 4, model.begin() + 14);
    EXPECT_EQ(model, this->entries(v));
    ASSERT_EQ(0, Traits::assign(&v, &v));
    EXPECT_EQ(model, this->entries(v));

    typename Traits::Vector copy;
    ASSERT_EQ(0, Traits::constructCopy(&copy, &v));
    // Entry 0 was 14 after the assignment above (2 + 3 * 4), so writing 1 changes it, and the copy
    // would show the change if it shared storage with v.
    ASSERT_EQ(0, Traits::setElement(&v, 0, T(1)));
    EXPECT_EQ(model, this->entries(copy));
    EXPECT_EQ(0, Traits::destruct(&v));
    EXPECT_EQ(0, Traits::destruct(&copy));
}

TYPED_TEST(TypedVectorTest, AccessIsChecked)
{
    using Traits = TypeParam;
    using T = typename Traits::Entry;
    typename Traits::Vector v;
    this->make(v, this->sequence(3, 0));
    // The vector holds 0, 3 and 6, so 5 cannot come from it. Finding it unchanged later proves
    // that the refused reads wrote nothing.
    T value = T(5);
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, Traits::getElement(&v, 3, &value));
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, Traits::getElement(&v, -1, &value));
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, Traits::setElement(&v, 3, T(1)));
    EXPECT_EQ(T(5), value);
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, Traits::getElement(&v, 0, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, Traits::resize(&v, -1));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, Traits::reserve(&v, -1));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, Traits::assignElements(&v, nullptr, 2));
    // The count itself fits in an intptr_t, but its size in bytes does not: at four bytes an entry
    // it is about twice INTPTR_MAX. The check must therefore come before the multiplication is
    // trusted.
    EXPECT_EQ(CSTD_STATUS_SIZE_OVERFLOW, Traits::reserve(&v, INTPTR_MAX / 2));
    // Compared after all the refused calls, so that a partial effect of one of them would show
    // here.
    EXPECT_EQ(this->sequence(3, 0), this->entries(v));
    // Empties the vector first, so that the pop after the loop meets size zero and must be refused
    // instead of making the size negative.
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(0, Traits::popBack(&v));
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, Traits::popBack(&v));
    EXPECT_EQ(0, Traits::destruct(&v));
}

TYPED_TEST(TypedVectorTest, FaultWalkLeavesTheVectorUnchanged)
{
    using Traits = TypeParam;
    using V = typename Traits::Vector;
    using T = typename Traits::Entry;
    // The length has to stay above twice the inline capacity, the larger starting count below.
    // Otherwise the assignment would fit into the present storage and have no allocation to fail.
    const auto big = this->sequence(80, 7);
    struct Case {
        const char *name;
        std::function<int32_t(V &)> run;
    };
    // Each operation asks for more room than the vector has, so each reaches an allocation. A new
    // case that fits the present capacity would break the expectation of two fault points.
    const std::vector<Case> cases = {
        {"push back at capacity", [](V &v) { return Traits::pushBack(&v, nullptr); }},
        {"resize beyond", [](V &v) { return Traits::resize(&v, 200); }},
        {"reserve", [](V &v) { return Traits::reserve(&v, 500); }},
        {"assign larger",
         [&](V &v) { return Traits::assignElements(&v, big.data(), static_cast<intptr_t>(big.size())); }},
    };
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        // The first count fills the inline buffer, so growth leaves it for the heap; the second
        // starts on the heap, so growth replaces a block.
        for (const int count : {CSTD_VECTOR_INLINE_CAPACITY, 2 * CSTD_VECTOR_INLINE_CAPACITY}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + (mode ? " persistent " : " transient ") +
                             std::to_string(count));
                WalkOptions options;
                options.mode = mode;
                const int64_t walked = walkFaults(
                    [&](const testing_support::FaultPoint &point) {
                        // Each run needs its own vector, as a run that succeeds changes it. It is
                        // built before arming and read and destructed after disarming, so the
                        // faults strike the operation under test and not the steps around it.
                        V v;
                        this->make(v, this->sequence(count, 1));
                        const intptr_t capacity = this->capacityOf(v);
                        point.arm();
                        const int32_t st = c.run(v);
                        point.disarm();
                        if (st < 0) {
                            // Entries and capacity are compared separately: an operation that had
                            // enlarged the storage and then failed could keep the entries and
                            // still have changed the vector.
                            EXPECT_EQ(this->sequence(count, 1), this->entries(v));
                            EXPECT_EQ(capacity, this->capacityOf(v));
                        }
                        EXPECT_EQ(0, Traits::destruct(&v));
                        return st;
                    },
                    options);
                EXPECT_GE(walked, 2) << "the entry and the allocation can fail";
            }
        }
    }

    // Construction beyond the inline buffer: nothing written, nothing left.
    walkFaults([&](const testing_support::FaultPoint &point) {
        // Stays unconstructed when construct fails, so it is neither read nor destructed then. A
        // block left behind would have no owner to release it.
        V v;
        point.arm();
        const int32_t st = Traits::construct(&v, 100);
        point.disarm();
        if (st >= 0) {
            EXPECT_EQ(std::vector<T>(100, T(0)), this->entries(v));
            EXPECT_EQ(0, Traits::destruct(&v));
        }
        return st;
    });
}

// ---- Vector of 32-bit vectors ----------------------------------------------------

std::vector<uint32_t> setEntries(const cstd_vector32 &set)
{
    // For an empty set begin is null and size is 0. Adding zero to a null pointer is allowed in
    // C++, so the range is empty and needs no special case.
    int32_t size = 0;
    EXPECT_EQ(0, cstd_vector32_getSize(&set, &size));
    const uint32_t *begin = nullptr;
    EXPECT_EQ(0, cstd_vector32_getBeginConst(&set, &begin));
    return std::vector<uint32_t>(begin, begin + size);
}

// Copies all entries out, so a result can still be compared after the vector has been changed or
// destructed.
std::vector<std::vector<uint32_t>> contents(const cstd_vector_vector32 &v)
{
    int32_t size = 0;
    EXPECT_EQ(0, cstd_vector_vector32_getSize(&v, &size));
    std::vector<std::vector<uint32_t>> out;
    for (int32_t k = 0; k < size; ++k) {
        const cstd_vector32 *set = nullptr;
        EXPECT_EQ(0, cstd_vector_vector32_getElementConst(&v, k, &set));
        out.push_back(setEntries(*set));
    }
    return out;
}

// Sets of sizes 0, 3 and 40 (the last on the heap).
std::vector<std::vector<uint32_t>> sampleSets()
{
    // Runs 1, 8, 15 up to 39 * 7 + 1 = 274. The middle set holds the largest 32-bit value and is
    // not sorted, so a signed conversion or a reordering of entries would show.
    std::vector<uint32_t> large;
    for (uint32_t k = 0; k < 40; ++k)
        large.push_back(k * 7 + 1);
    return {{}, {5, 0xFFFFFFFFu, 2}, large};
}

// Constructing with a count gives that many empty sets, which are then filled in place. The
// pointer from getElement refers to a set owned by v, so it is not destructed here and is fetched
// again for each k.
void makeSets(cstd_vector_vector32 &v, const std::vector<std::vector<uint32_t>> &sets)
{
    ASSERT_EQ(0, cstd_vector_vector32_construct(&v, static_cast<intptr_t>(sets.size())));
    for (size_t k = 0; k < sets.size(); ++k) {
        cstd_vector32 *set = nullptr;
        ASSERT_EQ(0, cstd_vector_vector32_getElement(&v, static_cast<intptr_t>(k), &set));
        ASSERT_EQ(0, cstd_vector32_assignElements(set, sets[k].data(),
                                                  static_cast<intptr_t>(sets[k].size())));
    }
}

TEST(VectorOfSets, CopiesAreDeep)
{
    // Taken before the first construction, so that at the end the blocks of all three vectors,
    // outer and inner, have to be gone.
    const int64_t blocks = liveBlocks();
    cstd_vector_vector32 v, copy, assigned;
    makeSets(v, sampleSets());
    ASSERT_EQ(0, cstd_vector_vector32_constructCopy(&copy, &v));
    // Five sets of one entry are replaced by three of 0, 3 and 40, so the assignment has to drop
    // two sets, empty one and enlarge others.
    makeSets(assigned, {{1}, {2}, {3}, {4}, {5}});
    ASSERT_EQ(0, cstd_vector_vector32_assign(&assigned, &v));
    EXPECT_EQ(sampleSets(), contents(copy));
    EXPECT_EQ(sampleSets(), contents(assigned));

    cstd_vector32 *large = nullptr;
    ASSERT_EQ(0, cstd_vector_vector32_getElement(&v, 2, &large));
    // The order matters: clear by itself might change no more than the size in v's own record.
    // Overwriting entry 39, which was 274, would show in the copies if they shared the heap block.
    ASSERT_EQ(0, cstd_vector32_setElement(large, 39, 0));
    ASSERT_EQ(0, cstd_vector32_clear(large));
    EXPECT_EQ(sampleSets(), contents(copy));
    EXPECT_EQ(sampleSets(), contents(assigned));
    ASSERT_EQ(0, cstd_vector_vector32_assign(&copy, &copy));
    EXPECT_EQ(sampleSets(), contents(copy));

    for (cstd_vector_vector32 *x : {&v, &copy, &assigned})
        EXPECT_EQ(0, cstd_vector_vector32_destruct(x));
    EXPECT_EQ(blocks, liveBlocks());
}

TEST(VectorOfSets, PushBackOfItsOwnSetAndResize)
{
    const int64_t blocks = liveBlocks();
    cstd_vector_vector32 v;
    makeSets(v, sampleSets());
    auto model = sampleSets();
    // The pushed set is one of v's own elements, so growth moves it during the call. The pointer
    // is fetched in each round because the push before may have moved the sets.
    for (int round = 0; round < 10; ++round) { // grows several times
        const cstd_vector32 *large = nullptr;
        ASSERT_EQ(0, cstd_vector_vector32_getElementConst(&v, 2, &large));
        ASSERT_EQ(0, cstd_vector_vector32_pushBack(&v, large));
        model.push_back(model[2]);
    }
    ASSERT_EQ(0, cstd_vector_vector32_pushBack(&v, nullptr));
    // A null source appends an empty set. The vector now holds 3 + 10 + 1 = 14 sets.
    model.push_back({});
    EXPECT_EQ(model, contents(v));

    // Ten sets are dropped, nine of them with 40 entries, and their blocks must be released as
    // well. Growing to 6 then adds empty sets, not what those places held before, and the pop
    // leaves 5.
    ASSERT_EQ(0, cstd_vector_vector32_resize(&v, 4));
    model.resize(4);
    EXPECT_EQ(model, contents(v));
    ASSERT_EQ(0, cstd_vector_vector32_resize(&v, 6));
    model.resize(6);
    EXPECT_EQ(model, contents(v));
    ASSERT_EQ(0, cstd_vector_vector32_popBack(&v));
    model.pop_back();
    EXPECT_EQ(model, contents(v));

    cstd_vector32 *set = nullptr;
    // With five sets left, index 5 is the first one out of range.
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, cstd_vector_vector32_getElement(&v, 5, &set));
    ASSERT_EQ(0, cstd_vector_vector32_clear(&v));
    cstd_vector32 *begin = set;
    ASSERT_EQ(0, cstd_vector_vector32_getBegin(&v, &begin));
    EXPECT_EQ(nullptr, begin);
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, cstd_vector_vector32_popBack(&v));
    EXPECT_EQ(0, cstd_vector_vector32_destruct(&v));
    EXPECT_EQ(blocks, liveBlocks());
}

TEST(VectorOfSets, FaultWalkLeavesTheVectorUnchanged)
{
    // The second parameter is the source for the assign case; the other cases leave it unused so
    // that one signature serves them all.
    struct Case {
        const char *name;
        std::function<int32_t(cstd_vector_vector32 &, const cstd_vector_vector32 &)> run;
    };
    const std::vector<Case> cases = {
        {"assign", [](cstd_vector_vector32 &v, const cstd_vector_vector32 &other) {
             return cstd_vector_vector32_assign(&v, &other);
         }},
        {"push back own set", [](cstd_vector_vector32 &v, const cstd_vector_vector32 &) {
             // Takes the set straight from the data field. A call to getElementConst would run
             // while the faults are armed and could fail in place of the push.
             return cstd_vector_vector32_pushBack(&v, &v.data[2]);
         }},
        {"reserve", [](cstd_vector_vector32 &v, const cstd_vector_vector32 &) {
             return cstd_vector_vector32_reserve(&v, 20);
         }},
        {"resize", [](cstd_vector_vector32 &v, const cstd_vector_vector32 &) {
             return cstd_vector_vector32_resize(&v, 9);
         }},
    };
    // The middle set has 50 entries where v has 3, so the assignment needs memory for an inner
    // set. If that fails, the set before it must not have been replaced yet.
    const std::vector<std::vector<uint32_t>> other = {{9, 9}, std::vector<uint32_t>(50, 4), {1}};
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode ? " persistent" : " transient"));
            WalkOptions options;
            options.mode = mode;
            walkFaults(
                [&](const testing_support::FaultPoint &point) {
                    cstd_vector_vector32 v, source;
                    makeSets(v, sampleSets());
                    makeSets(source, other);
                    // Kept to show that a failed operation left the sets where they were: equal
                    // contents at another address would still break pointers that a caller holds.
                    const cstd_vector32 *data = v.data;
                    point.arm();
                    const int32_t st = c.run(v, source);
                    point.disarm();
                    if (st < 0) {
                        EXPECT_EQ(sampleSets(), contents(v));
                        EXPECT_EQ(data, v.data);
                    }
                    // Both vectors were constructed before arming, so both are destructed whatever
                    // the status of the operation.
                    EXPECT_EQ(0, cstd_vector_vector32_destruct(&v));
                    EXPECT_EQ(0, cstd_vector_vector32_destruct(&source));
                    return st;
                },
                options);
        }
    }

}

// Constructions, walked with failing allocations and with failing releases: a
// failed construction leaves nothing allocated (the walk counts the blocks), a
// successful one holds what was asked.
TEST(VectorOfSets, FailedConstructionsLeaveNothing)
{
    // Built outside the walks and shared by them, since constructCopy just reads it. It is
    // destructed after the last walk, when no fault is armed.
    cstd_vector_vector32 source;
    makeSets(source, sampleSets());
    using Sets = std::vector<std::vector<uint32_t>>;
    // Sets(1) and Sets(3) are that many empty sets. The copy case has a set with a heap block, so
    // it can fail with the outer storage already allocated.
    const struct {
        const char *name;
        std::function<int32_t(cstd_vector_vector32 &)> run;
        Sets expected;
    } cases[] = {
        {"construct 1", [](cstd_vector_vector32 &v) { return cstd_vector_vector32_construct(&v, 1); }, Sets(1)},
        {"construct 3", [](cstd_vector_vector32 &v) { return cstd_vector_vector32_construct(&v, 3); }, Sets(3)},
        {"constructCopy", [&](cstd_vector_vector32 &v) { return cstd_vector_vector32_constructCopy(&v, &source); },
         sampleSets()},
    };
    // The third mode adds failing releases, so that undoing a half-finished construction can
    // itself meet a fault and must still leave no block behind.
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            WalkOptions options;
            options.mode = mode;
            walkFaults(
                [&](const testing_support::FaultPoint &point) {
                    cstd_vector_vector32 v;
                    point.arm();
                    const int32_t st = c.run(v);
                    point.disarm();
                    // A vector whose construction failed is left alone, as there is nothing to
                    // destruct. Returning the status tells the walk whether this run met its
                    // fault.
                    if (st >= 0) {
                        EXPECT_EQ(c.expected, contents(v));
                        EXPECT_EQ(0, cstd_vector_vector32_destruct(&v));
                    }
                    return st;
                },
                options);
        }
    }
    EXPECT_EQ(0, cstd_vector_vector32_destruct(&source));
}

} // namespace
