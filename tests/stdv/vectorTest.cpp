// The generic vector: element lifetimes through the vtable, relocation,
// aliasing, checked access, memory tables and the fault-injection walk.
#include <mthb/cstd.h>
#include "elements.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace stdv_test;
using testing_support::liveBlocks;
using testing_support::walkFaults;
using testing_support::WalkOptions;

namespace {

// Goes through the checked getElement, so an index out of range is reported as a test failure
// here. EXPECT is used because ASSERT cannot leave a function that returns a value; the caller
// then gets whatever the call left in element, which starts as null.
void *elementAt(cstd_vector &v, intptr_t index)
{
    void *element = nullptr;
    EXPECT_EQ(0, cstd_vector__getElement(&v, index, &element));
    return element;
}

// Starts from -1, which no vector can have as its capacity, so a query that fails or writes
// nothing cannot pass for a real answer.
intptr_t capacityOf(const cstd_vector &v)
{
    intptr_t capacity = -1;
    EXPECT_EQ(0, cstd_vector__getCapacity(&v, &capacity));
    return capacity;
}

// Makes count multiples of step from zero on: iota(8, 10) is 0, 10, 20 up to 70, so a value
// divided by ten tells which index it started at.
std::vector<int64_t> iota(int64_t count, int64_t step)
{
    std::vector<int64_t> values;
    for (int64_t k = 0; k < count; ++k)
        values.push_back(k * step);
    return values;
}

// Element index of v read from the record, for use while faults are armed
// (getElement is itself a fault-injection point).
void *rawElement(cstd_vector &v, intptr_t index)
{
    // The arithmetic is in bytes because the element size is known only at run time. Nothing is
    // checked, so the index must lie inside the storage, and the pointer goes stale as soon as the
    // vector reallocates.
    return static_cast<char *>(v.data) + index * v.elementSize;
}

class VectorTest : public TrackedFixture {};

// ---- Construction ----------------------------------------------------------

TEST_F(VectorTest, FailingElementConstructReleasesTheElementsMadeAndLeavesNothing)
{
    // Runs five constructors with a vtable whose third element construction fails, and checks that
    // each one undoes its own work and leaves the caller's record alone.
    const cstd_elementVtable *vt = trackedVtable();
    const intptr_t es = sizeof(Tracked);
    cstd_vector source;
    build(kinds()[1], source, {5, 6, 7, 8, 9});
    const void *block = nullptr;
    // block is borrowed from source, and fill below is its first element, the value 5. The lambdas
    // capture these by reference, so source must stay alive until the loop over the cases is done.
    ASSERT_EQ(0, cstd_vector__getBeginConst(&source, &block));
    const void *fill = block;

    struct Case {
        const char *name;
        std::function<int32_t(cstd_vector *)> construct;
    };
    const std::vector<Case> cases = {
        {"construct", [&](cstd_vector *v) { return cstd_vector__constructWithVtable(v, 5, es, vt); }},
        {"uninit", [&](cstd_vector *v) { return cstd_vector__constructWithVtableUninit(v, 5, es, vt); }},
        {"fill", [&](cstd_vector *v) { return cstd_vector__constructFillWithVtable(v, 5, es, fill, vt); }},
        {"block",
         [&](cstd_vector *v) { return cstd_vector__constructFromBlockWithVtable(v, es, block, 5, vt); }},
        {"copy", [&](cstd_vector *v) { return cstd_vector__constructCopy(v, &source); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cstd_vector v;
        // The record gets a recognisable byte pattern instead of zeros, so that even a constructor
        // that only cleared it before failing would show up in the memcmp below.
        std::memset(&v, 0xA5, sizeof v);
        cstd_vector untouched = v;
        const int64_t blocks = liveBlocks();
        const int64_t live = counters().live;
        const int64_t destructs = counters().destructs;
        // The count is relative to the constructions done so far, because building source has
        // already used some. With 3 added, elements 0 and 1 are made and element 2 fails, which is
        // why exactly two destructs are expected below.
        counters().failConstructAt = counters().constructs + 3;
        EXPECT_EQ(kElementFailure, c.construct(&v));
        // Disarmed at once, so that no later construction in this test can run into the same
        // trigger.
        counters().failConstructAt = 0;
        EXPECT_EQ(blocks, liveBlocks());
        EXPECT_EQ(live, counters().live);
        EXPECT_EQ(destructs + 2, counters().destructs) << "the two elements made are destructed";
        EXPECT_EQ(0, std::memcmp(&v, &untouched, sizeof v)) << "the object is written only on success";
    }
    // Destroyed only after the last case, as three of the five constructors read their elements
    // from it.
    destroy(source);
}

TEST_F(VectorTest, ConstructorsMakeTheRequestedElements)
{
    // The same expectations hold for each element kind; valuesOf and setValue take the kind so
    // that the test body need not know how a value is stored.
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        cstd_vector source;
        build(kind, source, {3, 1, 4});
        const void *block = nullptr;
        ASSERT_EQ(0, cstd_vector__getBeginConst(&source, &block));
        // One element size past the start of {3, 1, 4} is the second element, so the filled vector
        // must read 1, 1, 1. The cast to char makes the offset count bytes.
        const void *fill = static_cast<const char *>(block) + kind.size; // the value 1

        cstd_vector empty, filled, copied, fromBlock;
        ASSERT_EQ(0, cstd_vector__constructWithVtable(&empty, 4, kind.size, kind.vtable));
        ASSERT_EQ(0, cstd_vector__constructFillWithVtable(&filled, 3, kind.size, fill, kind.vtable));
        ASSERT_EQ(0, cstd_vector__constructFromBlockWithVtable(&fromBlock, kind.size, block, 3,
                                                               kind.vtable));
        ASSERT_EQ(0, cstd_vector__constructCopy(&copied, &source));
        // No value is passed to this constructor, so its four elements must read as zero.
        EXPECT_EQ(std::vector<int64_t>(4, 0), valuesOf(kind, empty));
        EXPECT_EQ(std::vector<int64_t>(3, 1), valuesOf(kind, filled));
        EXPECT_EQ((std::vector<int64_t>{3, 1, 4}), valuesOf(kind, fromBlock));
        EXPECT_EQ((std::vector<int64_t>{3, 1, 4}), valuesOf(kind, copied));

        // The copy is deep: changing the source leaves it.
        setValue(kind, elementAt(source, 0), 99);
        EXPECT_EQ(3, valueOf(kind, elementAt(copied, 0)));

        cstd_vector none;
        ASSERT_EQ(0, cstd_vector__constructWithVtable(&none, 0, kind.size, kind.vtable));
        // Both outputs start as a non-null address, so the null results below prove that the call
        // wrote them.
        void *begin = &none;
        void *end = &none;
        EXPECT_EQ(0, cstd_vector__getBeginEnd(&none, &begin, &end));
        EXPECT_EQ(nullptr, begin);
        EXPECT_EQ(nullptr, end);
        // All six are destroyed inside the loop, since the next kind declares its own records.
        for (cstd_vector *v : {&source, &empty, &filled, &copied, &fromBlock, &none})
            destroy(*v);
    }
}

// ---- Copy and assignment -----------------------------------------------------

TEST_F(VectorTest, AssignCopiesThroughTheVtableAndKeepsCapacity)
{
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // The target has room for five and the source holds three, so the assignment fits in the
        // existing storage: b ends with size 3 and capacity still 5.
        cstd_vector a, b;
        build(kind, a, {1, 2, 3});
        build(kind, b, {7, 7, 7, 7, 7});
        ASSERT_EQ(0, cstd_vector__assign(&b, &a));
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), valuesOf(kind, b));
        EXPECT_EQ(5, capacityOf(b));
        // Changing the source afterwards tells a deep copy from a shared one: b must keep 2 at
        // index 1 while a now holds 20.
        setValue(kind, elementAt(a, 1), 20);
        EXPECT_EQ(2, valueOf(kind, elementAt(b, 1))) << "assign copies deeply";

        // Source and target are the same object, so the elements must not be destroyed before they
        // are read. The 20 written above has to survive.
        ASSERT_EQ(0, cstd_vector__assign(&a, &a));
        EXPECT_EQ((std::vector<int64_t>{1, 20, 3}), valuesOf(kind, a));

        cstd_vector none;
        ASSERT_EQ(0, cstd_vector__constructWithVtable(&none, 0, kind.size, kind.vtable));
        ASSERT_EQ(0, cstd_vector__assign(&a, &none));
        EXPECT_TRUE(valuesOf(kind, a).empty());
        EXPECT_EQ(3, capacityOf(a)) << "an empty source keeps the storage";
        for (cstd_vector *v : {&a, &b, &none})
            destroy(*v);
    }
}

// Assign and append must refuse a source whose element type differs, judged by element size and by
// vtable. The last two pairs differ in the vtable alone and try it in both directions.
TEST_F(VectorTest, DifferentElementTypesAreRefused)
{
    cstd_vector plain8, plain16, tracked;
    build(kinds()[0], plain8, {1, 2});
    ASSERT_EQ(0, cstd_vector__constructWithVtable(&plain16, 1, sizeof(Tracked), nullptr));
    build(kinds()[1], tracked, {5});
    // plain16 and tracked have the same element size but not the same vtable.
    const std::vector<std::pair<cstd_vector *, cstd_vector *>> pairs = {
        {&plain8, &plain16}, {&plain16, &tracked}, {&tracked, &plain16}};
    for (const auto &pair : pairs) {
        // This is a plain copy of the record and owns nothing, so it must not be destroyed.
        // Comparing it afterwards shows that neither the storage pointer nor the size or capacity
        // was touched by the refused calls.
        const cstd_vector before = *pair.first;
        EXPECT_EQ(CSTD_STATUS_TYPE_MISMATCH, cstd_vector__assign(pair.first, pair.second));
        EXPECT_EQ(CSTD_STATUS_TYPE_MISMATCH, cstd_vector__append(pair.first, pair.second));
        EXPECT_EQ(0, std::memcmp(&before, pair.first, sizeof before));
    }
    for (cstd_vector *v : {&plain8, &plain16, &tracked})
        destroy(*v);
}

// ---- Growth and relocation ---------------------------------------------------

TEST_F(VectorTest, GrowthRelocatesSelfPointingElementsThroughTheVtable)
{
    const Kind kind = kinds()[1];
    cstd_vector v;
    // Starts empty so that every growth step up to 300 elements is seen by the loop.
    build(kind, v, {});
    intptr_t capacity = 0;
    int relocations = 0;
    const int64_t count = 300;
    for (int64_t k = 0; k < count; ++k) {
        // A null source appends an empty element, which is then given its value in place. The
        // element must be looked up anew each time, because the push may have moved the storage.
        ASSERT_EQ(0, cstd_vector__pushBack(&v, nullptr));
        setValue(kind, elementAt(v, static_cast<intptr_t>(k)), k * 3);
        const intptr_t now = capacityOf(v);
        if (now != capacity) {
            // The first growth starts from a recorded capacity of 0, where the bound holds
            // trivially; from then on each new capacity must be at least twice the one before.
            EXPECT_GE(now, 2 * capacity) << "growth is geometric";
            capacity = now;
            ++relocations;
        }
    }
    // Doubling from 1 reaches 512, the first power of two that holds 300, after ten capacities: 1,
    // 2, 4, 8, 16, 32, 64, 128, 256, 512. Slower growth would exceed the limit.
    EXPECT_LE(relocations, 10);
    EXPECT_EQ(iota(count, 3), valuesOf(kind, v));
    // One live object per element means that relocation left no second copy behind in an old
    // block.
    EXPECT_EQ(count, counters().live);

    // reserve relocates too, and never shrinks.
    ASSERT_EQ(0, cstd_vector__reserve(&v, 1000));
    // The capacity is expected to be exactly what was asked for, not rounded up to the next growth
    // step. The smaller request that follows succeeds but has no effect.
    EXPECT_EQ(1000, capacityOf(v));
    ASSERT_EQ(0, cstd_vector__reserve(&v, 10));
    EXPECT_EQ(1000, capacityOf(v));
    EXPECT_EQ(iota(count, 3), valuesOf(kind, v));
    destroy(v);
}

// ---- Operations against a model, sources inside the vector --------------------

struct ModelCase {
    // The name also decides whether strongCases keeps the case, so a new or renamed case has to
    // follow the prefixes tested there.
    const char *name;
    // A source pointer into v has to be computed inside this function, when it runs, because the
    // tests call reserve on v first and that may move the storage.
    std::function<int32_t(cstd_vector &, cstd_vector &)> run; // (v, foreign {-5, -6, -7})
    // Applies the same edit to a standard vector that starts with the same values. The two
    // functions of a case must be changed together.
    std::function<void(std::vector<int64_t> &)> model;
};

std::vector<ModelCase> modelCases()
{
    using Model = std::vector<int64_t>;
    // The indices assume the eight initial values 0, 10 up to 70. Inserting elements 4 to 6 at
    // position 2 gives 0, 10, 40, 50, 60, 20, 30 and so on. In the straddling case the source is
    // elements 1 to 4 and the position is 3, so 10 and 20 stay in place while 30 and 40 move; the
    // inserted values must still be 10, 20, 30, 40.
    return {
        {"insert own block before it",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__insert(&v, 2, rawElement(v, 4), 3); },
         [](Model &m) { m.insert(m.begin() + 2, {m[4], m[5], m[6]}); }},
        {"insert own block straddling the position",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__insert(&v, 3, rawElement(v, 1), 4); },
         [](Model &m) { m.insert(m.begin() + 3, {m[1], m[2], m[3], m[4]}); }},
        {"insert own element at the front",
         [](cstd_vector &v, cstd_vector &) {
             return cstd_vector__insertElement(&v, 0, rawElement(v, 5));
         },
         [](Model &m) { m.insert(m.begin(), m[5]); }},
        {"insert an empty element",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__insertElement(&v, 4, nullptr); },
         [](Model &m) { m.insert(m.begin() + 4, 0); }},
        {"push back own first element",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__pushBack(&v, rawElement(v, 0)); },
         [](Model &m) { m.push_back(m[0]); }},
        {"append the vector to itself",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__append(&v, &v); },
         [](Model &m) {
             // The range form of insert in the standard vector does not allow iterators into the
             // vector itself, so the model needs a copy where the tested vector must cope alone.
             const Model copy = m;
             m.insert(m.end(), copy.begin(), copy.end());
         }},
        {"append another vector",
         [](cstd_vector &v, cstd_vector &foreign) { return cstd_vector__append(&v, &foreign); },
         [](Model &m) { m.insert(m.end(), {-5, -6, -7}); }},
        {"insert a foreign block in the middle",
         [](cstd_vector &v, cstd_vector &foreign) {
             // Data and size are read straight from the record instead of through getters, which
             // could fail while faults are armed.
             return cstd_vector__insert(&v, 3, foreign.data, foreign.size);
         },
         [](Model &m) { m.insert(m.begin() + 3, {-5, -6, -7}); }},
        {"assign own sub-range",
         [](cstd_vector &v, cstd_vector &) {
             // The source is elements 2 to 4 and the target is elements 0 to 2, so element 2 is
             // both read and overwritten. The result must be 20, 30, 40.
             return cstd_vector__assignElements(&v, rawElement(v, 2), 3);
         },
         [](Model &m) { m = Model(m.begin() + 2, m.begin() + 5); }},
        {"resize filling with own element",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__resizeFill(&v, 12, rawElement(v, 1)); },
         [](Model &m) { m.resize(12, m[1]); }},
        {"resize grows with empty elements",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__resize(&v, 11); },
         [](Model &m) { m.resize(11, 0); }},
        {"resize shrinks",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__resize(&v, 3); },
         [](Model &m) { m.resize(3); }},
        {"erase a middle range",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__erase(&v, 1, 3); },
         [](Model &m) { m.erase(m.begin() + 1, m.begin() + 4); }},
        {"erase the tail",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__erase(&v, 5, 3); },
         [](Model &m) { m.erase(m.begin() + 5, m.end()); }},
        {"erase one element",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__eraseElement(&v, 0); },
         [](Model &m) { m.erase(m.begin()); }},
        {"pop back",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__popBack(&v); },
         [](Model &m) { m.pop_back(); }},
        {"clear", [](cstd_vector &v, cstd_vector &) { return cstd_vector__clear(&v); },
         [](Model &m) { m.clear(); }},
        {"clear and free memory",
         [](cstd_vector &v, cstd_vector &) { return cstd_vector__clearAndFreeMemory(&v); },
         [](Model &m) { m.clear(); }},
        {"reserve", [](cstd_vector &v, cstd_vector &) { return cstd_vector__reserve(&v, 100); },
         [](Model &) {}},
    };
}

// Each case runs for each kind and with both amounts of storage, on fresh vectors, and the result
// is compared with the model.
TEST_F(VectorTest, OperationsMatchAModelWhenSourcesLieInTheVector)
{
    const std::vector<int64_t> initial = iota(8, 10);
    for (const Kind &kind : kinds()) {
        // With room 0 the reserve changes nothing and the eight elements fill the block, so
        // growing has to reallocate while the source lies in the old block. With 32 the elements
        // shift within the same block and may slide over the source.
        for (const intptr_t room : {intptr_t(0), intptr_t(32)}) { // full storage, or spare room
            for (const ModelCase &c : modelCases()) {
                SCOPED_TRACE(std::string(kind.name) + ", room " + std::to_string(room) + ": " +
                             c.name);
                cstd_vector v;
                build(kind, v, initial);
                ASSERT_EQ(0, cstd_vector__reserve(&v, room));
                cstd_vector foreign;
                build(kind, foreign, {-5, -6, -7});
                std::vector<int64_t> model = initial;
                EXPECT_EQ(0, c.run(v, foreign));
                c.model(model);
                EXPECT_EQ(model, valuesOf(kind, v));
                // Only elements with a vtable report to the counters, so the live count says
                // nothing about the others.
                if (kind.vtable != nullptr) {
                    // The 3 stands for the elements of foreign, which are still alive here. After
                    // appending foreign, for example, the model holds 11 and the count must be 14;
                    // after clear it must be 3.
                    EXPECT_EQ(static_cast<int64_t>(model.size() + 3), counters().live);
                }
                destroy(v);
                destroy(foreign);
            }
        }
    }
}

TEST_F(VectorTest, SwapExchangesContentsWithoutMovingElements)
{
    // The two vectors hold different element kinds, so the swap must exchange element size and
    // vtable along with the storage. That is why each is read below with the other's kind.
    cstd_vector a, b;
    build(kinds()[1], a, {1, 2, 3});
    build(kinds()[0], b, {9});
    // Taken before the swap: finding the same address at index 0 of b proves that the block
    // changed hands and no element was copied.
    void *elementOfA = elementAt(a, 0);
    ASSERT_EQ(0, cstd_vector__swap(&a, &b));
    EXPECT_EQ(elementOfA, elementAt(b, 0));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), valuesOf(kinds()[1], b));
    EXPECT_EQ((std::vector<int64_t>{9}), valuesOf(kinds()[0], a));
    destroy(a);
    destroy(b);
}

// ---- Checked access ----------------------------------------------------------

TEST_F(VectorTest, IndicesAndElementPointersAreChecked)
{
    const Kind kind = kinds()[0];
    cstd_vector v;
    build(kind, v, {1, 2, 3, 4});
    // Stays valid through the whole table of cases because each one must be refused and so must
    // not move the storage.
    char *begin = static_cast<char *>(elementAt(v, 0));
    void *element = nullptr;
    const void *constElement = nullptr;
    // A local variable serves as an address that cannot lie in the vector's block.
    const int64_t outside = 0;
    struct Case {
        const char *name;
        int32_t expected;
        std::function<int32_t()> run;
    };
    const int32_t range = CSTD_STATUS_INDEX_OUT_OF_RANGE;
    const int32_t bad = CSTD_STATUS_BAD_ARGUMENT;
    // The vector has four elements, so 4 is the first index that cannot be read, and erasing 2
    // from index 3 would end at 5. begin + 1 lies inside the block but not on an element boundary.
    // INTPTR_MAX / 4 fits as a count and overflows only once multiplied by the element size.
    const std::vector<Case> cases = {
        {"get -1", range, [&] { return cstd_vector__getElement(&v, -1, &element); }},
        {"get size", range, [&] { return cstd_vector__getElement(&v, 4, &element); }},
        {"get const size", range, [&] { return cstd_vector__getElementConst(&v, 4, &constElement); }},
        {"get null out", bad, [&] { return cstd_vector__getElement(&v, 0, nullptr); }},
        {"insert past the end", range, [&] { return cstd_vector__insertElement(&v, 5, nullptr); }},
        {"insert before the start", range, [&] { return cstd_vector__insertElement(&v, -1, nullptr); }},
        {"insert negative count", bad, [&] { return cstd_vector__insert(&v, 0, begin, -1); }},
        {"insert null block", bad, [&] { return cstd_vector__insert(&v, 0, nullptr, 2); }},
        {"erase past the end", range, [&] { return cstd_vector__erase(&v, 3, 2); }},
        {"erase before the start", range, [&] { return cstd_vector__erase(&v, -1, 1); }},
        {"erase negative count", bad, [&] { return cstd_vector__erase(&v, 0, -1); }},
        {"erase element size", range, [&] { return cstd_vector__eraseElement(&v, 4); }},
        {"next of a misaligned pointer", range,
         [&] { return cstd_vector__getNextElement(&v, begin + 1, &element); }},
        {"next of the end", range,
         [&] { return cstd_vector__getNextElement(&v, begin + 4 * kind.size, &element); }},
        {"next of a pointer outside the storage", range,
         [&] { return cstd_vector__getNextElementConst(&v, &outside, &constElement); }},
        {"resize negative", bad, [&] { return cstd_vector__resize(&v, -1); }},
        {"resize fill null", bad, [&] { return cstd_vector__resizeFill(&v, 9, nullptr); }},
        {"reserve negative", bad, [&] { return cstd_vector__reserve(&v, -1); }},
        {"assign elements negative", bad, [&] { return cstd_vector__assignElements(&v, begin, -2); }},
        {"count overflows bytes", CSTD_STATUS_SIZE_OVERFLOW,
         [&] { return cstd_vector__reserve(&v, INTPTR_MAX / 4); }},
        {"null vector", bad, [&] { return cstd_vector__pushBack(nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t blocks = liveBlocks();
        EXPECT_EQ(c.expected, c.run());
        // A refused call must have no effect, so each case finds the same four values and the same
        // number of blocks as the one before it.
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), valuesOf(kind, v));
        EXPECT_EQ(blocks, liveBlocks());
    }

    // Iteration: null starts, the last element ends.
    void *next = nullptr;
    ASSERT_EQ(0, cstd_vector__getNextElement(&v, nullptr, &next));
    EXPECT_EQ(begin, next);
    ASSERT_EQ(0, cstd_vector__getNextElement(&v, begin + 2 * kind.size, &next));
    EXPECT_EQ(begin + 3 * kind.size, next);
    // The same variable is the position passed in and the result: its value is read for the call
    // before the address receives the answer.
    ASSERT_EQ(0, cstd_vector__getNextElement(&v, next, &next));
    EXPECT_EQ(nullptr, next);

    // An empty vector: begin null, popBack refused, iteration ends at once.
    ASSERT_EQ(0, cstd_vector__clear(&v));
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, cstd_vector__popBack(&v));
    // The outputs again start with values that would fail the checks, so a call that returns
    // success without writing them is caught.
    void *first = begin;
    intptr_t size = -1;
    ASSERT_EQ(0, cstd_vector__getBeginSize(&v, &first, &size));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(0, size);
    next = begin;
    ASSERT_EQ(0, cstd_vector__getNextElement(&v, nullptr, &next));
    EXPECT_EQ(nullptr, next);
    destroy(v);
}

TEST_F(VectorTest, ConstructionArgumentsAreChecked)
{
    // A copy of a complete table with a single entry removed. The gap must be found at
    // construction, not later when an assignment would call through null.
    cstd_elementVtable incomplete = *trackedVtable();
    incomplete.assign = nullptr;
    const int64_t blocks = liveBlocks();
    // Shared by all the calls and never destroyed, since each of them must fail and leave nothing
    // constructed.
    cstd_vector v;
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vector__constructWithVtable(&v, -1, 8, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vector__constructWithVtable(&v, 1, 0, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vector__constructWithVtable(nullptr, 1, 8, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT,
              cstd_vector__constructWithVtable(&v, 1, sizeof(Tracked), &incomplete));
    // A null fill value is refused even for a count of zero, where it would never be read.
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vector__constructFillWithVtable(&v, 0, 8, nullptr, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT,
              cstd_vector__constructFromBlockWithVtable(&v, 8, nullptr, 3, nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vector__constructCopy(&v, nullptr));
    // The count is valid by itself, but INTPTR_MAX / 2 elements of 4 bytes need about twice the
    // largest size that can be expressed.
    EXPECT_EQ(CSTD_STATUS_SIZE_OVERFLOW,
              cstd_vector__constructWithVtable(&v, INTPTR_MAX / 2, 4, nullptr));
    EXPECT_EQ(blocks, liveBlocks());
}

TEST_F(VectorTest, SizeQueriesOf32BitsReportOverflow)
{
    // With 32-bit sizes the sum INT32_MAX + 1 used below would itself overflow.
    if (sizeof(intptr_t) <= sizeof(int32_t))
        GTEST_SKIP() << "a size above INT32_MAX needs 64-bit sizes";
    // Only the size field is read by these queries, so a record claiming more
    // elements than fit in 32 bits can stand in for a real one.
    cstd_vector huge{nullptr, intptr_t(INT32_MAX) + 1, intptr_t(INT32_MAX) + 1, 1, nullptr, nullptr};
    int32_t size32 = 7;
    const void *begin = nullptr;
    EXPECT_EQ(CSTD_STATUS_SIZE_OVERFLOW, cstd_vector__getSize32(&huge, &size32));
    EXPECT_EQ(CSTD_STATUS_SIZE_OVERFLOW, cstd_vector__getBeginSize32Const(&huge, &begin, &size32));
    // The 7 set at the start is still there after both queries, so the output is written only on
    // success.
    EXPECT_EQ(7, size32);
    intptr_t size = 0;
    EXPECT_EQ(0, cstd_vector__getSize(&huge, &size));
    EXPECT_EQ(intptr_t(INT32_MAX) + 1, size);
}

// ---- Memory tables --------------------------------------------------------------

struct TableCounts {
    // Passed to both functions as the table's context. Failed allocations and releases of null are
    // not counted, so equal totals mean that each block was given back.
    int64_t allocs = 0;
    int64_t frees = 0;
    bool failAlloc = false;
};

int32_t countingAlloc(void *context, intptr_t size, void **block)
{
    TableCounts *counts = static_cast<TableCounts *>(context);
    // Fails before the allocator is called, so neither the count nor the caller's block pointer
    // changes.
    if (counts->failAlloc)
        return CSYS_STATUS_OUT_OF_MEMORY;
    const int32_t st = csys_memory_alloc_internal(size, block);
    // Any status from zero up is a success, positive ones included, and is passed on unchanged.
    if (st >= 0)
        ++counts->allocs;
    return st;
}

int32_t countingFree(void *context, void **pointer)
{
    TableCounts *counts = static_cast<TableCounts *>(context);
    // Looked at before the release, because the release receives the address of the pointer and
    // may change it.
    if (*pointer != nullptr)
        ++counts->frees;
    return csys_memory_free_internal(pointer);
}

TEST_F(VectorTest, MemoryTableServesEveryBlockOfTheVectorAndItsCopies)
{
    TableCounts counts;
    // The vectors keep the address of this table, as the check on copy.mtable shows, so it and
    // counts must outlive both of them.
    const csys_memoryTable table = {countingAlloc, countingFree, &counts};
    const Kind kind = kinds()[1];
    cstd_vector v, copy;
    ASSERT_EQ(0, cstd_vector__constructWithVtableWithMtable(&v, 2, kind.size, kind.vtable, &table));
    EXPECT_EQ(1, counts.allocs);
    // Forty pushes onto two elements force several reallocations, each of which must take its new
    // block from the table and return the old one to it.
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(0, cstd_vector__pushBack(&v, nullptr));
    ASSERT_EQ(0, cstd_vector__constructCopy(&copy, &v));
    EXPECT_EQ(copy.mtable, &table);
    // Allocations minus releases gives the blocks still held: one for v and one for copy. A block
    // left behind by growth would make it larger.
    const int64_t tableBlocks = counts.allocs - counts.frees;
    EXPECT_EQ(2, tableBlocks) << "one block per vector";

    // From here the table refuses each request, so the reserve must fail and leave the elements
    // where they are. It is switched back before the vectors are released.
    counts.failAlloc = true;
    const std::vector<int64_t> before = valuesOf(kind, v);
    EXPECT_EQ(CSYS_STATUS_OUT_OF_MEMORY, cstd_vector__reserve(&v, 1000));
    EXPECT_EQ(before, valuesOf(kind, v));
    counts.failAlloc = false;

    destroy(v);
    destroy(copy);
    // More than two allocations proves that growth used the table too, not just the two
    // constructions.
    EXPECT_GT(counts.allocs, 2);
    EXPECT_EQ(counts.allocs, counts.frees);
}

// ---- Failing releases -----------------------------------------------------------

TEST_F(VectorTest, FailingElementDestructLeavesTheRestForARetry)
{
    const Kind kind = kinds()[1];
    const int64_t blocks = liveBlocks();
    for (const bool freeStorage : {true, false}) {
        SCOPED_TRACE(freeStorage ? "destruct" : "clear");
        cstd_vector v;
        build(kind, v, {1, 2, 3, 4});
        // Elements go from the last to the first: the one at index 3 is destructed, then the one
        // at index 2 fails. It stays constructed and in the vector, which leaves 1, 2, 3.
        counters().failDestructAt = counters().destructs + 2; // the second destructed (element 2)
        const int32_t st = freeStorage ? cstd_vector__destruct(&v) : cstd_vector__clear(&v);
        EXPECT_EQ(kElementFailure, st);
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), valuesOf(kind, v)) << "destructed last first";
        EXPECT_EQ(3, counters().live);
        // The trigger must be off before the retry, which then releases the three remaining
        // elements and the storage. This works after a failed destruct as well, because the vector
        // still counts as constructed.
        counters().failDestructAt = 0;
        destroy(v);
    }
    EXPECT_EQ(blocks, liveBlocks());
}

// ---- Fault-injection walks ------------------------------------------------------

struct Snapshot {
    // The values are copied out, while data is kept only as an address to compare. It is never
    // read through, as the block may be gone after a successful operation.
    std::vector<int64_t> values;
    intptr_t capacity;
    const void *data;
};

Snapshot snapshot(const Kind &kind, const cstd_vector &v)
{
    return {valuesOf(kind, v), v.capacity, v.data};
}

// Stricter than comparing values: a failed operation may not even move the elements into a new
// block of the same contents, so the capacity and the storage address must match as well.
void expectUnchanged(const Snapshot &before, const Kind &kind, const cstd_vector &v)
{
    EXPECT_EQ(before.values, valuesOf(kind, v));
    EXPECT_EQ(before.capacity, v.capacity);
    EXPECT_EQ(before.data, v.data);
}

// Operations with the strong guarantee, taken from the model cases.
std::vector<ModelCase> strongCases()
{
    std::vector<ModelCase> strong;
    for (const ModelCase &c : modelCases()) {
        const std::string name = c.name;
        // rfind with position 0 finds the text only at the very start, so this drops each case
        // whose name begins with erase or clear. The ones left out remove elements, and a failed
        // release can leave those partly done; the walk over releases at the end checks several of
        // them by a weaker rule.
        if (name.rfind("erase", 0) != 0 && name != "pop back" && name.rfind("clear", 0) != 0 &&
            name != "resize shrinks")
            strong.push_back(c);
    }
    return strong;
}

TEST_F(VectorTest, FaultWalkLeavesTheVectorUnchangedOnEveryFailure)
{
    const std::vector<int64_t> initial = iota(8, 10);
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        for (const Kind &kind : kinds()) {
            for (const intptr_t room : {intptr_t(0), intptr_t(32)}) {
                for (const ModelCase &c : strongCases()) {
                    SCOPED_TRACE(std::string(kind.name) + (mode ? " persistent" : " transient") +
                                 ", room " + std::to_string(room) + ": " + c.name);
                    // The options are made anew for each case, so no setting carries over from one
                    // walk to the next.
                    WalkOptions options;
                    options.mode = mode;
                    const int64_t walked = walkFaults(
                        [&](const testing_support::FaultPoint &point) {
                            // The body builds its own vectors on each run, so a fault in one run
                            // cannot affect the starting state of another.
                            cstd_vector v;
                            build(kind, v, initial);
                            EXPECT_EQ(0, cstd_vector__reserve(&v, room));
                            cstd_vector foreign;
                            build(kind, foreign, {-5, -6, -7});
                            // Taken after the reserve, so it records the capacity and address the
                            // operation really starts from.
                            const Snapshot before = snapshot(kind, v);
                            point.arm();
                            const int32_t st = c.run(v, foreign);
                            // Disarmed before any check, because valuesOf and destroy could
                            // otherwise hit the fault themselves and hide the result.
                            point.disarm();
                            if (st < 0) {
                                expectUnchanged(before, kind, v);
                            } else {
                                // When the operation succeeds, the full result must be there, not
                                // just something close to the old state.
                                std::vector<int64_t> model = initial;
                                c.model(model);
                                EXPECT_EQ(model, valuesOf(kind, v));
                            }
                            destroy(v);
                            destroy(foreign);
                            // The status goes back to walkFaults, so the body must return what the
                            // operation returned and not replace it.
                            return st;
                        },
                        options);
                    // The entry, plus storage and element payloads where the
                    // operation makes any.
                    EXPECT_GE(walked, 1);
                }
            }
        }
    }
}

TEST_F(VectorTest, FaultWalkOverConstructionLeavesNothing)
{
    // A positive status (success with information) must come back as well.
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT, -1}) {
        for (const Kind &kind : kinds()) {
            SCOPED_TRACE(std::string(kind.name) + " mode " + std::to_string(mode));
            cstd_vector source;
            build(kind, source, iota(6, 1));
            WalkOptions options;
            options.mode = mode < 0 ? CSYS_FAULT_TRANSIENT : mode;
            if (mode < 0)
                options.status = 0x1234;
            walkFaults(
                [&](const testing_support::FaultPoint &point) {
                    cstd_vector made;
                    point.arm();
                    const int32_t st = cstd_vector__constructCopy(&made, &source);
                    point.disarm();
                    // A failed construction leaves made unwritten, so it may be read and destroyed
                    // only on success. That includes a positive status.
                    if (st >= 0) {
                        EXPECT_EQ(iota(6, 1), valuesOf(kind, made));
                        destroy(made);
                    }
                    return st;
                },
                options);
            // The source is only read by the copies, so one instance serves the whole walk.
            destroy(source);
        }
    }
}

TEST_F(VectorTest, PositiveInjectedStatusesArePassedOn)
{
    const int32_t information = 0x1234;
    const Kind kind = kinds()[1];
    // Only the strong cases are used, and only with the element kind that has a vtable.
    for (const ModelCase &c : strongCases()) {
        SCOPED_TRACE(c.name);
        WalkOptions options;
        options.status = information;
        walkFaults(
            [&](const testing_support::FaultPoint &point) {
                cstd_vector v;
                build(kind, v, iota(8, 10));
                cstd_vector foreign;
                build(kind, foreign, {-5, -6, -7});
                point.arm();
                // The status is not tested before the model check: the injected value is positive,
                // so the operation must carry on to the end and give the complete result.
                const int32_t st = c.run(v, foreign);
                point.disarm();
                std::vector<int64_t> model = iota(8, 10);
                c.model(model);
                EXPECT_EQ(model, valuesOf(kind, v)) << "a positive status is a success";
                destroy(v);
                destroy(foreign);
                return st;
            },
            options);
    }
}

TEST_F(VectorTest, FaultWalkOverReleasesLeavesAVectorThatARetryReleases)
{
    const Kind kind = kinds()[1];
    struct Release {
        const char *name;
        std::function<int32_t(cstd_vector &)> run;
        // Tells the body whether v may still be used after a success. Only destruct sets it; clear
        // and free gives up the storage but leaves an empty vector that still has to be destroyed.
        bool unconstructs; // success leaves the vector unconstructed
    };
    const std::vector<Release> releases = {
        {"destruct", [](cstd_vector &v) { return cstd_vector__destruct(&v); }, true},
        {"clear and free", [](cstd_vector &v) { return cstd_vector__clearAndFreeMemory(&v); }, false},
        {"erase", [](cstd_vector &v) { return cstd_vector__erase(&v, 1, 2); }, false},
        {"pop back", [](cstd_vector &v) { return cstd_vector__popBack(&v); }, false},
    };
    for (const int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        for (const Release &r : releases) {
            SCOPED_TRACE(std::string(r.name) + (mode ? " persistent" : " transient"));
            WalkOptions options;
            // The extra flag is combined with the mode so that the walk covers releases, which is
            // where these operations can fail.
            options.mode = mode | CSYS_FAULT_RELEASES;
            const int64_t walked = walkFaults(
                [&](const testing_support::FaultPoint &point) {
                    cstd_vector v;
                    build(kind, v, {1, 2, 3, 4});
                    point.arm();
                    const int32_t st = r.run(v);
                    point.disarm();
                    // Whatever failed, the vector is whole: every element it
                    // holds is constructed, and destructing it releases all.
                    if (st < 0 || !r.unconstructs) {
                        // v is the only vector in the body, so the live count must equal its size.
                        // After a successful erase of two from four, both are 2; after a failure
                        // part of the way, the size must already exclude the elements that are
                        // gone.
                        EXPECT_EQ(counters().live, v.size);
                        destroy(v);
                    }
                    return st;
                },
                options);
            // Guards against a walk that met no fault point at all and so would have proved
            // nothing.
            EXPECT_GT(walked, 0);
        }
    }
}

} // namespace
