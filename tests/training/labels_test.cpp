// The classes of a block's rows by label (src/training/labels.hpp): distinct
// labels ascending with their rows and the index of any label, over a dense
// range (a table) and a sparse one (open hashing, grown as it fills), and
// given keys with their duplicates.
#include "training/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace {

struct Map {
    mthb::LabelMap m;
    ~Map() { EXPECT_EQ(0, m.release()); }
};

TEST(LabelMap, DistinctLabelsOfDenseAndSparseRanges)
{
    std::vector<int32_t> dense, sparse;
    for (int32_t i = 0; i < 1000; ++i) {
        dense.push_back((i * 7) % 13 - 3);
        // 3000 distinct labels spread over the whole range, each several times.
        sparse.push_back(static_cast<int32_t>((static_cast<int64_t>(i % 300) * 14316557) - INT32_MAX / 2));
    }
    sparse.push_back(INT32_MIN);
    sparse.push_back(INT32_MAX);
    for (int32_t i = 0; i < 3000; ++i)
        sparse.push_back(i * 700001);
    for (const std::vector<int32_t> *labels : {&dense, &sparse}) {
        std::map<int32_t, int64_t> want;
        for (int32_t l : *labels)
            ++want[l];
        Map map;
        ASSERT_EQ(0, map.m.ofRows(labels->data(), static_cast<intptr_t>(labels->size())));
        ASSERT_EQ(static_cast<int32_t>(want.size()), map.m.count());
        int32_t k = 0;
        for (const auto &[label, rows] : want) {
            EXPECT_EQ(label, map.m.labels()[k]);
            EXPECT_EQ(rows, map.m.rows()[k]);
            EXPECT_EQ(k, map.m.find(label));
            ++k;
        }
        for (int32_t absent : {-4, 10, 1, INT32_MIN + 1, INT32_MAX - 1}) {
            if (want.count(absent) == 0) {
                EXPECT_EQ(-1, map.m.find(absent)) << absent;
            }
        }
    }
}

TEST(LabelMap, KeysInTheirOrderAndTheirDuplicates)
{
    const std::vector<int32_t> dense = {4, 9, 7, 9, 4}, sparse = {INT32_MAX, 0, INT32_MIN, 5, INT32_MIN};
    for (const std::vector<int32_t> *keys : {&dense, &sparse}) {
        Map map;
        int32_t duplicate = 0;
        ASSERT_EQ(0, map.m.ofKeys(keys->data(), 5, &duplicate));
        EXPECT_EQ(keys == &dense ? 3 : 4, duplicate);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(i, map.m.find((*keys)[i]));
        EXPECT_EQ(-1, map.m.find(1234567));
    }
    Map none;
    int32_t duplicate = 0;
    ASSERT_EQ(0, none.m.ofKeys(nullptr, 0, &duplicate));
    EXPECT_EQ(-1, duplicate);
    EXPECT_EQ(-1, none.m.find(0));
}

} // namespace
