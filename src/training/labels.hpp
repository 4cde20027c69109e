// The classes of a block's rows by their labels: the distinct labels of the
// rows, ascending, with their numbers of rows (the estimator's classes), or
// given keys in their own order (the identifiers of a list of category
// models); and, for any label, the index of its class, found in constant time
// (a table over the labels' range when it is dense, else open hashing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mthb {

class LabelMap {
public:
    LabelMap() = default;
    LabelMap(const LabelMap &) = delete;
    LabelMap &operator=(const LabelMap &) = delete;

    // The distinct labels of labels[0 .. n), n > 0, ascending; rows() gives
    // how many rows carry each. Memory failures are returned.
    int32_t ofRows(const int32_t *labels, intptr_t n);

    // The keys[0 .. count) in their order, key i the class of index i.
    // *duplicate receives the index of the first key equal to an earlier one,
    // or -1 (the map is then usable all the same, the earlier key winning).
    int32_t ofKeys(const int32_t *keys, int32_t count, int32_t *duplicate);

    // The index of label's class, or -1.
    int32_t find(int32_t label) const
    {
        if (dense_) {
            const int64_t at = static_cast<int64_t>(label) - low_;
            return at >= 0 && at < span_ ? table_[at] : -1;
        }
        for (std::size_t s = hashOf(label) & mask_;; s = (s + 1) & mask_) {
            if (slots_[s].index < 0)
                return -1;
            if (slots_[s].label == label)
                return slots_[s].index;
        }
    }

    int32_t count() const { return count_; }
    const int32_t *labels() const { return labels_; }
    const int64_t *rows() const { return rows_; }

    // Releases the map's memory (it may be built again afterwards).
    int32_t release();

private:
    struct Slot {
        int32_t label;
        int32_t index; // -1: empty
        int64_t rows;
    };
    static std::size_t hashOf(int32_t label)
    {
        return static_cast<std::size_t>((static_cast<uint64_t>(static_cast<uint32_t>(label)) * 0x9E3779B97F4A7C15u) >>
                                        32);
    }
    int32_t obtain(std::size_t bytes, void **block);
    int32_t buildDense(const int32_t *labels, intptr_t n, int32_t low, int64_t span);
    int32_t buildHashed(const int32_t *labels, intptr_t n);
    int32_t insertAll(const int32_t *keys, intptr_t n, bool counting, int32_t *duplicate);

    bool dense_ = true;
    int64_t low_ = 0, span_ = 0;
    int32_t *table_ = nullptr; // dense: the class of label low_ + i, or -1
    Slot *slots_ = nullptr;    // hashed: mask_ + 1 slots
    std::size_t mask_ = 0;
    int32_t count_ = 0;
    int32_t *labels_ = nullptr;
    int64_t *rows_ = nullptr;
    void *lookup_ = nullptr; // the table or the slots
    void *list_ = nullptr;   // the labels and their rows
};

} // namespace mthb
