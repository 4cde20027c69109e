// The shareable vector base: type-name queries (own, derived, unknown names)
// and the element operations it forwards.
#include <mthb/cstd.h>
#include "elements.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace stdv_test;
using testing_support::walkFaults;

namespace {

// The arrays end with a zero unit and differ from the base's name in chosen ways. kPrefixName
// stops after its first 11 units, so a comparison that ends at the shorter name would accept it;
// kLongerName adds one unit to its 20, so a comparison bounded by the base's length would.
const uint16_t kBaseName[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r',
                              'S', 'h', 'a', 'r', 'e', 'a', 'b', 'l', 'e', 0};
const uint16_t kPrefixName[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r', 0};
const uint16_t kLongerName[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r', 'S',
                                'h', 'a', 'r', 'e', 'a', 'b', 'l', 'e', 's', 0};
const uint16_t kDerivedName[] = {'p', 'o', 'i', 'n', 't', 's', 0};
const uint16_t kEmptyName[] = {0};

// Neither pointer may be null. The mismatch test comes before the end test, so names of different
// length part at the shorter one's zero: kPrefixName against kBaseName matches 11 units, then
// compares 0 with 'S' and returns false, reading no further.
bool sameName(const uint16_t *a, const uint16_t *b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}

// A derived type, as a client library would write it: its query answers its
// own name and hands the others to the base's Final query.
struct Points {
    // Must stay the first member: pointsQuery receives the object's address as void * and casts it
    // to Points, and the tests pass both &points and &points.base for the same object.
    cstd_vectorShareable base;
    int derivedQueries;
};

int32_t pointsQuery(void *object, const uint16_t *name, void **result)
{
    Points *points = static_cast<Points *>(object);
    // Counted before the arguments are looked at, so a query that ends in an error counts as well.
    ++points->derivedQueries;
    if (name != nullptr && result != nullptr && sameName(name, kDerivedName)) {
        *result = points;
        return 0;
    }
    // The Final query does not go through the interface table. Calling the dispatching query here
    // would lead back into this function without end.
    return cstd_vectorShareable_queryInterfaceByTypenameFinal(object, name, result);
}

int32_t pointsTypename(void *, const uint16_t **name)
{
    *name = kDerivedName;
    return 0;
}

// An object keeps the address of this table and not its contents, so the table needs static
// storage that outlives the objects using it.
const cstd_vectorShareableInterface kPointsInterface = {pointsQuery, pointsTypename};

class ShareableTest : public TrackedFixture {};

TEST_F(ShareableTest, TheBaseAnswersOnlyItsOwnName)
{
    cstd_vector elements;
    build(kinds()[0], elements, {1, 2});
    cstd_vectorShareable object;
    ASSERT_EQ(0, cstd_vectorShareable_construct(&object, &elements, nullptr, nullptr));

    const uint16_t *name = nullptr;
    ASSERT_EQ(0, cstd_vectorShareable_getTypename(&object, &name));
    EXPECT_TRUE(sameName(kBaseName, name));

    void *result = nullptr;
    EXPECT_EQ(0, cstd_vectorShareable_queryInterfaceByTypename(&object, kBaseName, &result));
    EXPECT_EQ(&object, result);
    for (const uint16_t *other : {kPrefixName, kLongerName, kDerivedName, kEmptyName}) {
        // Preset to a non-null address, so that the null check below proves the failed query wrote
        // the result and did not merely leave it alone.
        result = &object;
        EXPECT_EQ(CSTD_STATUS_NO_INTERFACE,
                  cstd_vectorShareable_queryInterfaceByTypename(&object, other, &result));
        EXPECT_EQ(nullptr, result);
        result = &object;
        EXPECT_EQ(CSTD_STATUS_NO_INTERFACE,
                  cstd_vectorShareable_queryInterfaceByTypenameFinal(&object, other, &result));
        EXPECT_EQ(nullptr, result);
    }
    // A missing name and a missing result are argument errors, kept apart from the status for a
    // name that is unknown.
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT,
              cstd_vectorShareable_queryInterfaceByTypename(&object, nullptr, &result));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT,
              cstd_vectorShareable_queryInterfaceByTypename(&object, kBaseName, nullptr));
    EXPECT_EQ(0, cstd_vectorShareable_destruct(&object));
    destroy(elements);
}

TEST_F(ShareableTest, ADerivedQueryAnswersItsNameAndDelegatesTheRest)
{
    cstd_vector elements;
    build(kinds()[0], elements, {4});
    Points points{};
    ASSERT_EQ(0, cstd_vectorShareable_construct(&points.base, &elements, &kPointsInterface, nullptr));

    const uint16_t *name = nullptr;
    ASSERT_EQ(0, cstd_vectorShareable_getTypename(&points, &name));
    EXPECT_TRUE(sameName(kDerivedName, name));

    void *result = nullptr;
    EXPECT_EQ(0, cstd_vectorShareable_queryInterfaceByTypename(&points, kDerivedName, &result));
    EXPECT_EQ(&points, result);
    EXPECT_EQ(0, cstd_vectorShareable_queryInterfaceByTypename(&points, kBaseName, &result));
    EXPECT_EQ(&points.base, result);
    EXPECT_EQ(CSTD_STATUS_NO_INTERFACE,
              cstd_vectorShareable_queryInterfaceByTypename(&points, kPrefixName, &result));
    EXPECT_EQ(nullptr, result);
    // The three are the queries for kDerivedName, kBaseName and kPrefixName. getTypename goes to
    // pointsTypename, which does not count.
    EXPECT_EQ(3, points.derivedQueries) << "every dispatched query reaches the derived one";

    // The Final query is the base's alone.
    EXPECT_EQ(CSTD_STATUS_NO_INTERFACE,
              cstd_vectorShareable_queryInterfaceByTypenameFinal(&points, kDerivedName, &result));
    EXPECT_EQ(3, points.derivedQueries);

    // A copy takes the interface; assignment keeps the target's.
    cstd_vectorShareable copy, plain;
    // The copy is a bare base that carries the derived interface, so just its field is examined. A
    // dispatched query on it would make pointsQuery treat it as a Points and count in memory
    // beyond its end.
    ASSERT_EQ(0, cstd_vectorShareable_constructCopy(&copy, &points.base));
    EXPECT_EQ(&kPointsInterface, copy.interface);
    ASSERT_EQ(0, cstd_vectorShareable_construct(&plain, &elements, nullptr, nullptr));
    ASSERT_EQ(0, cstd_vectorShareable_assign(&plain, &points.base));
    EXPECT_EQ(nullptr, plain.interface);
    for (cstd_vectorShareable *x : {&points.base, &copy, &plain})
        EXPECT_EQ(0, cstd_vectorShareable_destruct(x));
    destroy(elements);
}

TEST_F(ShareableTest, ElementOperationsActOnTheObjectsOwnCopy)
{
    const Kind kind = kinds()[1];
    cstd_vector elements;
    build(kind, elements, {1, 2, 3});
    int reservedWord = 0;
    cstd_vectorShareable object;
    // The last argument has to be null, and so must a source vector be present. Both refusals
    // leave the object unconstructed, which is why the same storage is constructed next without a
    // destruct between.
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT,
              cstd_vectorShareable_construct(&object, &elements, nullptr, &reservedWord));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cstd_vectorShareable_construct(&object, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, cstd_vectorShareable_construct(&object, &elements, nullptr, nullptr));
    // Three elements in the source and three in the object; an element left behind by the refused
    // calls would raise the count.
    EXPECT_EQ(6, counters().live) << "the object holds copies";

    // A null source appends a default element, whose value is 0 for Tracked. With the resize from
    // 4 to 6 adding two more, the values become 1, 2, 3, 0, 0, 0, while the reserve changes
    // capacity alone.
    ASSERT_EQ(0, cstd_vectorShareable_pushBack(&object, nullptr));
    ASSERT_EQ(0, cstd_vectorShareable_resize(&object, 6));
    ASSERT_EQ(0, cstd_vectorShareable_reserve(&object, 50));
    intptr_t capacity = 0, elementSize = 0;
    int32_t size = 0;
    ASSERT_EQ(0, cstd_vectorShareable_getCapacity(&object, &capacity));
    ASSERT_EQ(0, cstd_vectorShareable_getElementSize(&object, &elementSize));
    ASSERT_EQ(0, cstd_vectorShareable_getSize32(&object, &size));
    EXPECT_EQ(50, capacity);
    EXPECT_EQ(kind.size, elementSize);
    EXPECT_EQ(6, size);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 0, 0, 0}), valuesOf(kind, object.vector));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), valuesOf(kind, elements));

    void *begin = nullptr, *end = nullptr;
    ASSERT_EQ(0, cstd_vectorShareable_getBeginEnd(&object, &begin, &end));
    EXPECT_EQ(6 * kind.size, static_cast<char *>(end) - static_cast<char *>(begin));
    // The source range lies in the object's own storage, so the assignment has to cope with
    // elements that are both source and target.
    ASSERT_EQ(0, cstd_vectorShareable_assignElements(&object, begin, 2));
    EXPECT_EQ((std::vector<int64_t>{1, 2}), valuesOf(kind, object.vector));
    ASSERT_EQ(0, cstd_vectorShareable_assignVector(&object, &elements));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), valuesOf(kind, object.vector));

    // Plain elements have no vtable and another size than Tracked, so their bytes must not be
    // taken for Tracked records.
    cstd_vector otherType;
    build(kinds()[0], otherType, {1});
    EXPECT_EQ(CSTD_STATUS_TYPE_MISMATCH, cstd_vectorShareable_assignVector(&object, &otherType));

    ASSERT_EQ(0, cstd_vectorShareable_reset(&object));
    // Starts non-null so that the null begin of an empty vector is seen to be written.
    const void *first = &object;
    ASSERT_EQ(0, cstd_vectorShareable_getBeginSize32Const(&object, &first, &size));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(0, size);
    ASSERT_EQ(0, cstd_vectorShareable_getCapacity(&object, &capacity));
    EXPECT_EQ(0, capacity);
    ASSERT_EQ(0, cstd_vectorShareable_pushBack(&object, nullptr)) << "still constructed after reset";
    EXPECT_EQ(0, cstd_vectorShareable_destruct(&object));
    destroy(otherType);
    destroy(elements);
}

TEST_F(ShareableTest, FaultWalkOverConstructionAndQueries)
{
    cstd_vector elements;
    build(kinds()[1], elements, {1, 2, 3});
    // The source is built once, outside the walk, and each run gets a fresh Points. Arming just
    // around the call keeps faults out of the clean-up, and a failed construction is not
    // destructed because it must own nothing.
    walkFaults([&](const testing_support::FaultPoint &point) {
        Points points{};
        point.arm();
        const int32_t st =
            cstd_vectorShareable_construct(&points.base, &elements, &kPointsInterface, nullptr);
        point.disarm();
        if (st >= 0) {
            EXPECT_EQ(0, cstd_vectorShareable_destruct(&points.base));
        }
        return st;
    });

    Points points{};
    ASSERT_EQ(0, cstd_vectorShareable_construct(&points.base, &elements, &kPointsInterface, nullptr));
    const int64_t walked = walkFaults([&](const testing_support::FaultPoint &point) {
        void *result = &points;
        point.arm();
        const int32_t st =
            cstd_vectorShareable_queryInterfaceByTypename(&points, kBaseName, &result);
        point.disarm();
        if (st >= 0) {
            EXPECT_EQ(&points.base, result);
        }
        return st;
    });
    // pointsQuery adds no fault point of its own, so a change of this number means that the path
    // of a query through the library has changed.
    EXPECT_EQ(2, walked) << "the dispatched query and the base query it reaches";
    EXPECT_EQ(0, cstd_vectorShareable_destruct(&points.base));
    destroy(elements);
}

} // namespace
