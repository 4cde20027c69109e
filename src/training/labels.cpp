// The classes of a block's rows by their labels (labels.hpp).
#include "training/labels.hpp"

#include "frame/frame.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Labels whose range spans at most this many values, or no more than an
// eighth of the rows (four times the keys) given, take a table over the
// range: it then costs less memory than the labels themselves.
constexpr int64_t kDenseSpan = 65536;

// Starts from labels[0], so the caller must give at least one value: ofRows requires n > 0 and
// ofKeys calls it only when count > 0.
void range(const int32_t *labels, intptr_t n, int32_t *low, int32_t *high)
{
    int32_t lo = labels[0], hi = labels[0];
    for (intptr_t i = 1; i < n; ++i) {
        lo = std::min(lo, labels[i]);
        hi = std::max(hi, labels[i]);
    }
    *low = lo;
    *high = hi;
}

int32_t releaseBlock(void **block)
{
    return *block != nullptr ? csys_memory_free_internal(block) : 0;
}

} // namespace

namespace mthb {

// A request for zero bytes, as from ofKeys with no keys, becomes one byte. A size past INTPTR_MAX
// is refused first, since the cast to the signed type would not keep its value.
int32_t LabelMap::obtain(std::size_t bytes, void **block)
{
    if (bytes > static_cast<std::size_t>(INTPTR_MAX))
        return CSYS_STATUS_OUT_OF_MEMORY;
    return csys_memory_alloc_internal(static_cast<intptr_t>(bytes > 0 ? bytes : 1), block);
}

// The mode, span_ and mask_ keep their old values here, so find needs a new build first. The null
// slots_ is what makes insertAll start over at 64 slots whatever mask_ still says.
int32_t LabelMap::release()
{
    Frame<0> f;
    MTHB_TRY(f, releaseBlock(&lookup_));
    MTHB_TRY(f, releaseBlock(&list_));
    table_ = nullptr;
    slots_ = nullptr;
    labels_ = nullptr;
    rows_ = nullptr;
    count_ = 0;
    return f.exit();
}

// Counts the rows of each value of the range, then walks the range upwards, so classes come out
// ascending without a sort. Labels 7, 5, 7 give low 5 and span 3, counts 1, 0, 2, table 0, -1, 1,
// labels 5, 7 and rows 1, 2.
int32_t LabelMap::buildDense(const int32_t *labels, intptr_t n, int32_t low, int64_t span)
{
    Frame<1> f;
    dense_ = true;
    low_ = low;
    span_ = span;
    void *counts = nullptr;
    MTHB_TRY(f, obtain(static_cast<std::size_t>(span) * sizeof(int64_t), &counts));
    f.always<releaseBlock>(&counts);
    auto *c = static_cast<int64_t *>(counts);
    std::fill(c, c + span, int64_t{0});
    for (intptr_t i = 0; i < n; ++i)
        ++c[static_cast<int64_t>(labels[i]) - low];
    int32_t distinct = 0;
    for (int64_t v = 0; v < span; ++v)
        distinct += c[v] > 0;
    MTHB_TRY(f, obtain(static_cast<std::size_t>(span) * sizeof(int32_t), &lookup_));
    // One block holds both lists, the 8-byte row counts first: with 3 classes they take bytes 0 to
    // 23 and the labels 24 to 35. Labels first would misalign the counts whenever the number of
    // classes is odd.
    MTHB_TRY(f, obtain(static_cast<std::size_t>(distinct) * (sizeof(int32_t) + sizeof(int64_t)), &list_));
    table_ = static_cast<int32_t *>(lookup_);
    rows_ = static_cast<int64_t *>(list_);
    labels_ = reinterpret_cast<int32_t *>(rows_ + distinct);
    count_ = 0;
    for (int64_t v = 0; v < span; ++v) {
        table_[v] = c[v] > 0 ? count_ : -1;
        if (c[v] > 0) {
            labels_[count_] = static_cast<int32_t>(low + v);
            rows_[count_++] = c[v];
        }
    }
    return f.exit();
}

// Inserts keys into the hashed slots, growing them as they fill: with
// counting, each distinct key once (its rows counted), else key i with index
// i, a repeated key reported in *duplicate.
int32_t LabelMap::insertAll(const int32_t *keys, intptr_t n, bool counting, int32_t *duplicate)
{
    Frame<0> f;
    dense_ = false;
    count_ = 0;
    for (intptr_t i = 0; i < n; ++i) {
        // Keeps at most half of the slots taken, so a probe, here or in find, meets an empty slot
        // and ends. With 64 slots the 32nd key still fits; the next pass of the loop doubles them
        // to 128.
        if (2 * static_cast<std::size_t>(count_) + 2 > mask_ + 1 || slots_ == nullptr) {
            // Twice as many slots, the keys so far moved over.
            const std::size_t capacity = slots_ == nullptr ? 64 : 2 * (mask_ + 1);
            void *grown = nullptr;
            MTHB_TRY(f, obtain(capacity * sizeof(Slot), &grown));
            auto *to = static_cast<Slot *>(grown);
            for (std::size_t s = 0; s < capacity; ++s)
                to[s].index = -1;
            for (std::size_t s = 0; slots_ != nullptr && s <= mask_; ++s) {
                if (slots_[s].index < 0)
                    continue;
                // The wider mask changes a label's home slot, so each is hashed again. Labels
                // already stored are distinct, so the probe only looks for an empty slot.
                std::size_t t = hashOf(slots_[s].label) & (capacity - 1);
                while (to[t].index >= 0)
                    t = (t + 1) & (capacity - 1);
                to[t] = slots_[s];
            }
            // The map takes over the grown slots before the old ones are released, so a failed
            // release leaves it pointing at a complete table.
            void *old = lookup_;
            lookup_ = grown;
            slots_ = to;
            mask_ = capacity - 1;
            // The outgrown slots, tried once more should their release fail.
            const int32_t released = releaseBlock(&old);
            if (released < 0) {
                releaseBlock(&old);
                MTHB_FAIL(f, released);
            }
        }
        std::size_t s = hashOf(keys[i]) & mask_;
        while (slots_[s].index >= 0 && slots_[s].label != keys[i])
            s = (s + 1) & mask_;
        // A repeated key leaves the stored index alone, so the earlier key wins, and skips the
        // growth of count_. Without counting, only the first repeat is reported: keys 9, 4, 9, 4
        // give 2.
        if (slots_[s].index >= 0) {
            if (counting)
                ++slots_[s].rows;
            else if (*duplicate < 0)
                *duplicate = static_cast<int32_t>(i);
            continue;
        }
        // When counting, index 0 only marks the slot as taken; buildHashed replaces it by the
        // class once all labels are known.
        slots_[s] = Slot{keys[i], counting ? 0 : static_cast<int32_t>(i), 1};
        ++count_;
    }
    return f.exit();
}

// Slots lie in hash order, so classes are numbered only after the distinct labels are sorted.
// Labels 900000, -5, 900000 give labels -5, 900000 and rows 1, 2, and the slot of 900000 gets
// index 1.
int32_t LabelMap::buildHashed(const int32_t *labels, intptr_t n)
{
    Frame<0> f;
    int32_t none = -1;
    MTHB_TRY(f, insertAll(labels, n, true, &none));
    MTHB_TRY(f, obtain(static_cast<std::size_t>(count_) * (sizeof(int32_t) + sizeof(int64_t)), &list_));
    rows_ = static_cast<int64_t *>(list_);
    labels_ = reinterpret_cast<int32_t *>(rows_ + count_);
    int32_t k = 0;
    for (std::size_t s = 0; s <= mask_; ++s)
        if (slots_[s].index >= 0)
            labels_[k++] = slots_[s].label;
    std::sort(labels_, labels_ + count_);
    for (std::size_t s = 0; s <= mask_; ++s)
        if (slots_[s].index >= 0) {
            const auto at =
                static_cast<int32_t>(std::lower_bound(labels_, labels_ + count_, slots_[s].label) - labels_);
            slots_[s].index = at;
            rows_[at] = slots_[s].rows;
        }
    return f.exit();
}

int32_t LabelMap::ofRows(const int32_t *labels, intptr_t n)
{
    Frame<0> f;
    MTHB_TRY(f, release());
    int32_t low = 0, high = 0;
    range(labels, n, &low, &high);
    // Taken in 64 bits, as the full range of labels spans 2^32 values. Up to 524288 rows the limit
    // stays at 65536; a million rows allow a table of 125000.
    const int64_t span = static_cast<int64_t>(high) - low + 1;
    if (span <= std::max<int64_t>(kDenseSpan, n / 8))
        MTHB_TRY(f, buildDense(labels, n, low, span));
    else
        MTHB_TRY(f, buildHashed(labels, n));
    return f.exit();
}

int32_t LabelMap::ofKeys(const int32_t *keys, int32_t count, int32_t *duplicate)
{
    Frame<0> f;
    *duplicate = -1;
    MTHB_TRY(f, release());
    MTHB_TRY(f, obtain(static_cast<std::size_t>(count) * sizeof(int32_t), &list_));
    labels_ = static_cast<int32_t *>(list_);
    if (count > 0)
        std::memcpy(labels_, keys, static_cast<std::size_t>(count) * sizeof(int32_t));
    // With no keys these bounds make span 0: the dense branch is taken with an empty table, and
    // find answers -1 for any label.
    int32_t low = 0, high = -1;
    if (count > 0)
        range(keys, count, &low, &high);
    const int64_t span = static_cast<int64_t>(high) - low + 1;
    if (span > std::max<int64_t>(kDenseSpan, 4 * static_cast<int64_t>(count))) {
        MTHB_TRY(f, insertAll(keys, count, false, duplicate));
        // insertAll counted distinct keys only, while labels_ holds every key given. Keys 5,
        // 100000, 5 leave 2 there, and the map must report 3.
        count_ = count;
        return f.exit();
    }
    dense_ = true;
    low_ = low;
    span_ = span;
    MTHB_TRY(f, obtain(static_cast<std::size_t>(span) * sizeof(int32_t), &lookup_));
    table_ = static_cast<int32_t *>(lookup_);
    std::fill(table_, table_ + span, -1);
    // Keys 8, 3, 8 give low 3: table_[5] becomes 0, table_[0] becomes 1, and the third key finds
    // its entry taken, so *duplicate is 2 and find(8) stays 0.
    for (int32_t i = 0; i < count; ++i) {
        int32_t &slot = table_[static_cast<int64_t>(keys[i]) - low];
        if (slot < 0)
            slot = i;
        else if (*duplicate < 0)
            *duplicate = i;
    }
    count_ = count;
    return f.exit();
}

} // namespace mthb
