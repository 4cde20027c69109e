// dataset.cpp - whole data sets collected from the reader's chunks; folds and
// the random generator.
#include "dataset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

namespace {

// Gathers a reader's chunks into one dataset held in malloc'd arrays, and deals its samples to
// folds with a seeded generator. The reading entry points settle their options and go through
// collectAll to collect, which appends each chunk, then orders the classes and copies their names
// before the reader closes. A failed read goes through dataset_free or leaves the set zeroed, so
// the caller has nothing to release. dataset_assignFolds needs the class indices that a labelled
// read leaves in the set.
int outOfMemory(const char *path, char *message, size_t size)
{
    if (message && size > 0)
        std::snprintf(message, size, "%s: out of memory", std::strcmp(path, "-") == 0 ? "(standard input)" : path);
    return DATASET_NO_MEMORY;
}

// Grows a block of count elements of type T to hold needed; doubling.
template <class T>
bool grow(T *&block, size_t &capacity, size_t needed)
{
    if (needed <= capacity)
        return true;
    // Capacity counts elements, not bytes. An empty block asked for 10000 elements goes from 4096
    // through 8192 to 16384.
    size_t grown = capacity ? capacity : 4096;
    while (grown < needed)
        grown *= 2;
    T *moved = static_cast<T *>(std::realloc(block, grown * sizeof(T)));
    // A failed realloc leaves the old block allocated and block still points at it, so
    // dataset_free can release it later.
    if (!moved)
        return false;
    block = moved;
    capacity = grown;
    return true;
}

int collect(const char *path, const data_options *options, dataset *data, char *message, size_t size)
{
    // Zeroed before anything can fail: dataset_free reads these pointers on the error paths, and a
    // failed data_open returns with the set in this state.
    std::memset(data, 0, sizeof *data);
    data_reader *reader = nullptr;
    int code = data_open(path, options, &reader, message, size);
    if (code != DATA_OK)
        return code;
    // Closed on every way out, an exception's included.
    struct Closer {
        data_reader *&reader;
        ~Closer() { data_close(&reader); }
    } closer{reader};
    size_t valueCapacity = 0, labelCapacity = 0;
    int64_t rows = 0;
    const int32_t features = data_getFeatures(reader);
    // A chunk of zero rows marks the end of the input. Any exit with another code than DATA_OK
    // skips the finishing block and ends in dataset_free.
    for (;;) {
        data_chunk chunk;
        code = data_next(reader, &chunk, message, size);
        if (code != DATA_OK || chunk.rows == 0)
            break;
        // rows is 64 bits wide so that the total can be compared before it is narrowed to the
        // int32_t of the dataset.
        if (rows + chunk.rows > INT32_MAX) {
            if (message && size > 0)
                std::snprintf(message, size, "%s: more than %ld rows, the most a data set in memory holds",
                              data_getDisplayName(reader), static_cast<long>(INT32_MAX));
            code = DATASET_MALFORMED;
            break;
        }
        const size_t cells = static_cast<size_t>(chunk.rows) * static_cast<size_t>(features);
        // The two arrays grow separately, labels only when the chunk brings some. With 3 rows of 4
        // features held and 2 more arriving, values needs 12 + 8 = 20 elements and the copy below
        // starts at element 12.
        if (!grow(data->values, valueCapacity, static_cast<size_t>(rows) * features + cells) ||
            (chunk.labels && !grow(data->labels, labelCapacity, static_cast<size_t>(rows + chunk.rows)))) {
            code = outOfMemory(path, message, size);
            break;
        }
        std::memcpy(data->values + static_cast<size_t>(rows) * features, chunk.values, cells * sizeof(double));
        if (chunk.labels)
            std::memcpy(data->labels + rows, chunk.labels, static_cast<size_t>(chunk.rows) * sizeof(int32_t));
        rows += chunk.rows;
        // The callback gets the running total of rows, this chunk included, not the size of the
        // chunk.
        if (options && options->progress)
            options->progress(options->progressContext, rows);
    }
    if (code == DATA_OK) {
        data->rows = static_cast<int32_t>(rows);
        data->features = features;
        data->declaredRows = data_getDeclaredRows(reader);
        data->format = data_getFormat(reader);
        data->integerLabels = data_hasIntegerLabels(reader);
        if (rows == 0) {
            std::free(data->values);
            std::free(data->labels);
            data->values = nullptr;
            data->labels = nullptr;
        }
        if (!data_isLabelled(reader)) {
            std::free(data->labels);
            data->labels = nullptr;
        }
        // The classes in ascending order of their labels; the rows' labels
        // become their indices.
        const int32_t classes = data_getClassCount(reader);
        // order[c] is the reader's index of the class with the c-th smallest label. Reader labels
        // 7, 3, 5 give order 1, 2, 0 and classLabels 3, 5, 7.
        std::vector<int32_t> order(static_cast<size_t>(classes));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return data_getClassLabel(reader, a) < data_getClassLabel(reader, b);
        });
        if (classes > 0) {
            // calloc rather than malloc: if a name's allocation fails halfway, the slots not yet
            // filled are null and dataset_free can pass over them.
            data->classNames = static_cast<char **>(std::calloc(static_cast<size_t>(classes), sizeof(char *)));
            data->classLabels = static_cast<int32_t *>(std::malloc(static_cast<size_t>(classes) * sizeof(int32_t)));
            if (!data->classNames || !data->classLabels) {
                code = outOfMemory(path, message, size);
            } else {
                // Set only once both arrays exist but before the names are copied, because
                // dataset_free uses this count to find the names to release.
                data->classes = classes;
                for (int32_t c = 0; c < classes && code == DATA_OK; ++c) {
                    const char *name = data_getClassName(reader, order[static_cast<size_t>(c)]);
                    const size_t length = std::strlen(name) + 1;
                    data->classNames[c] = static_cast<char *>(std::malloc(length));
                    if (!data->classNames[c])
                        code = outOfMemory(path, message, size);
                    else
                        std::memcpy(data->classNames[c], name, length);
                    data->classLabels[c] = data_getClassLabel(reader, order[static_cast<size_t>(c)]);
                }
            }
        }
        // With classLabels 3, 5, 7 a row labelled 7 becomes 2. lower_bound gives the right index
        // only for a label that is in the sorted array. Rows without integer labels skip this and
        // keep the values the reader gave.
        if (code == DATA_OK && data->labels && data_hasIntegerLabels(reader)) {
            // Integer labels: the label's place among the sorted ones.
            for (int64_t i = 0; i < rows; ++i)
                data->labels[i] = static_cast<int32_t>(
                    std::lower_bound(data->classLabels, data->classLabels + classes, data->labels[i]) -
                    data->classLabels);
        }
    }
    if (code != DATA_OK)
        dataset_free(data);
    return code;
}

// collect, with memory that runs out reported as such.
int collectAll(const char *path, const data_options *options, dataset *data, char *message, size_t size)
{
    try {
        return collect(path, options, data, message, size);
    } catch (const std::bad_alloc &) {
        // Unwinding has already closed the reader, but the arrays in *data are plain malloc blocks
        // that no destructor frees. This also stops the exception before it reaches the extern "C"
        // functions.
        dataset_free(data);
        return outOfMemory(path, message, size);
    }
}

} // namespace

extern "C" int dataset_readWith(const char *path, const data_options *options, dataset *data, char *message,
                                size_t messageSize)
{
    return collectAll(path, options, data, message, messageSize);
}

extern "C" int dataset_read(const char *path, dataset *data, char *message, size_t messageSize)
{
    return collectAll(path, nullptr, data, message, messageSize);
}

extern "C" int dataset_readWithFeatures(const char *path, int32_t features, dataset *data, char *message,
                                        size_t messageSize)
{
    data_options options;
    data_options_default(&options);
    // Lets the file decide whether rows carry labels; collect then asks the reader and leaves
    // labels null if they do not.
    options.labels = DATA_LABELS_OPTIONAL;
    options.features = features;
    if (features < 1 || features > DATASET_MAX_FEATURES) {
        // Refused before collect runs, so the set has to be zeroed here to be fit for
        // dataset_free.
        std::memset(data, 0, sizeof *data);
        if (message && messageSize > 0)
            std::snprintf(message, messageSize, "dataset_readWithFeatures: %ld features; expected 1 to %ld",
                          static_cast<long>(features), DATASET_MAX_FEATURES);
        return DATASET_BAD_ARGUMENT;
    }
    return collectAll(path, &options, data, message, messageSize);
}

extern "C" int dataset_readShareWith(const char *path, int32_t share, int32_t shares, const data_options *given,
                                     dataset *data, char *message, size_t messageSize)
{
    // A local copy, so the share and shares written below replace any in given without changing
    // the caller's struct.
    data_options options;
    if (given)
        options = *given;
    else
        data_options_default(&options);
    if (shares < 1 || share < 0 || share >= shares) {
        std::memset(data, 0, sizeof *data);
        if (message && messageSize > 0)
            std::snprintf(message, messageSize, "dataset_readShare: share %ld of %ld; expected 0 <= share < shares",
                          static_cast<long>(share), static_cast<long>(shares));
        return DATASET_BAD_ARGUMENT;
    }
    // One share of one is the whole file, read as a share reads it (a
    // regular file, the header's count left to the caller).
    options.share = share;
    options.shares = shares;
    return collectAll(path, &options, data, message, messageSize);
}

extern "C" int dataset_readShare(const char *path, int32_t share, int32_t shares, dataset *data, char *message,
                                 size_t messageSize)
{
    return dataset_readShareWith(path, share, shares, nullptr, data, message, messageSize);
}

extern "C" void dataset_free(dataset *data)
{
    // The names go first, since the array holding their pointers is freed next. The struct itself
    // stays the caller's, and zeroing it makes a second call harmless.
    if (data->classNames)
        for (int32_t k = 0; k < data->classes; ++k)
            std::free(data->classNames[k]);
    std::free(data->classNames);
    std::free(data->classLabels);
    std::free(data->values);
    std::free(data->labels);
    std::memset(data, 0, sizeof *data);
}

extern "C" void dataset_random_seed(dataset_random *random, uint64_t seed)
{
    random->state = seed;
}

// The state only advances by a fixed odd step, wrapping at 64 bits; the mixing works on a copy and
// never feeds back. Any seed will do, zero included. Changing a constant or shift changes the
// folds that every seed gives.
extern "C" uint64_t dataset_random_next(dataset_random *random)
{
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

extern "C" uint32_t dataset_random_below(dataset_random *random, uint32_t bound)
{
    // Accept only draws below the largest multiple of bound.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    // For bound 10 the limit ends in ...610, so the six draws from there to UINT64_MAX are drawn
    // again. One call may therefore advance the generator more than once.
    uint64_t draw;
    do
        draw = dataset_random_next(random);
    while (draw >= limit);
    return static_cast<uint32_t>(draw % bound);
}

// Expects folds of at least 1 and labels from 0 to classes - 1; a sample with another label would
// get no fold written.
extern "C" int dataset_assignFolds(const dataset *data, int32_t folds, uint64_t seed, int32_t *fold)
{
    std::vector<int32_t> members;
    try {
        members.resize(static_cast<size_t>(data->rows > 0 ? data->rows : 1));
    } catch (...) {
        return 1;
    }
    dataset_random random;
    dataset_random_seed(&random, seed);
    // Kept outside the class loop so that the dealing carries on. With 3 folds, a class of 4 gets
    // 0, 1, 2, 0 and a next class of 5 gets 1, 2, 0, 1, 2, which leaves 3 samples in each fold.
    int32_t turn = 0;
    for (int32_t c = 0; c < data->classes; ++c) {
        int32_t n = 0;
        for (int32_t i = 0; i < data->rows; ++i)
            if (data->labels[i] == c)
                members[static_cast<size_t>(n++)] = i;
        // Fisher-Yates shuffle of the class's samples.
        for (int32_t i = n - 1; i > 0; --i) {
            // The bound is i + 1 so that a sample may also stay in place; leaving i out would make
            // some orders impossible.
            const int32_t j = static_cast<int32_t>(dataset_random_below(&random, static_cast<uint32_t>(i) + 1u));
            std::swap(members[static_cast<size_t>(i)], members[static_cast<size_t>(j)]);
        }
        for (int32_t i = 0; i < n; ++i) {
            fold[members[static_cast<size_t>(i)]] = turn;
            turn = (turn + 1) % folds;
        }
    }
    return 0;
}
