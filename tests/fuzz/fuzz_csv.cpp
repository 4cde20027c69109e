// libFuzzer harness of the data reader (tools/data): the input is the file,
// in whatever format its bytes make it (CSV with a header of column names,
// the header of counts, .npy). It is read labelled, labelled or not with a
// few expected feature counts, as a stream of small chunks on one thread and
// on a pool of three, and in shares of a few splits. Besides the sanitizers'
// reports and leaks, the harness stops on a broken promise:
//  - a success with inconsistent sizes: rows other than a header of counts
//    announces (outside a share), features or labels out of range, a value
//    infinite (or NaN where the format allows no missing value), storage
//    missing for the rows read, class names missing, empty or repeated;
//  - a failure with another result than DATASET_MALFORMED (the file is a
//    readable regular file and small), an empty message or one that does not
//    name the file, or a data set not zeroed;
//  - threads that change anything: the chunks, the classes and the message
//    of a failure of the pool must be those of one thread, byte for byte;
//  - shares that disagree with the whole read: when dataset_read succeeds on
//    a text file every share succeeds and the shares put together give its
//    rows in order (labels compared by name); when every share of a file with
//    the header of counts succeeds and their rows add up to its count,
//    dataset_read succeeds;
//  - a read labelled or not, given the features of a successful dataset_read,
//    that does not give the same data.
#include "dataset.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// The input goes to one temporary file, rewritten for every input: in TMPDIR,
// else in memory (/dev/shm) when there is one, else in /tmp.
const std::string &scratchPath()
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        if (!dir || !*dir)
            dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(dir) + "/fuzz_csv_XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        require(fd >= 0, "a temporary file can be made");
        close(fd);
        return pattern;
    }();
    return path;
}

void removeScratch() { std::remove(scratchPath().c_str()); }

struct Read {
    dataset d;
    int code = -1;
    char message[1024];
    Read() { std::memset(&d, 0xA5, sizeof d); }
    ~Read() { dataset_free(&d); }
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
};

bool isZero(const dataset &d)
{
    dataset zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&d, &zero, sizeof d) == 0;
}

void checkFailure(const Read &r, const std::string &path)
{
    require(r.code == DATASET_MALFORMED, "a small regular file fails only as malformed");
    require(r.message[0] != '\0', "a failure has a message");
    require(std::strncmp(r.message, path.c_str(), path.size()) == 0, "the message names the file");
    require(isZero(r.d), "a failure leaves the data set zeroed");
}

enum class Kind { whole, either, share };

void checkSuccess(const Read &r, Kind kind)
{
    const dataset &d = r.d;
    const bool counts = d.format == DATA_FORMAT_COUNTS;
    require(d.format == DATA_FORMAT_CSV || counts || d.format == DATA_FORMAT_NPY, "a format");
    require(d.features >= 1 && d.features <= DATASET_MAX_FEATURES, "features in range");
    if (counts) {
        require(d.declaredRows >= 1, "declared rows in range");
        require(d.rows <= d.declaredRows, "no more rows than declared");
        require(kind == Kind::share || d.rows == d.declaredRows, "a whole read has the declared rows");
    } else {
        require(d.declaredRows == 0, "only a header of counts declares rows");
    }
    require((d.values != nullptr) == (d.rows > 0), "values held for the rows read");
    require(d.classes >= (kind == Kind::either || !counts ? 0 : 2), "enough classes");
    require((d.classNames != nullptr) == (d.classes > 0), "class names held");
    for (int32_t c = 0; c < d.classes; ++c) {
        require(d.classNames[c] && d.classNames[c][0] != '\0', "class names not empty");
        for (int32_t k = 0; k < c; ++k)
            require(std::strcmp(d.classNames[c], d.classNames[k]) != 0, "class names differ");
    }
    for (int64_t k = 0; k < static_cast<int64_t>(d.rows) * d.features; ++k)
        require(!std::isinf(d.values[k]) && (!counts || std::isfinite(d.values[k])), "values finite or missing");
    if (kind != Kind::either)
        require((d.labels != nullptr) == (d.rows > 0), "labels held for labelled rows");
    for (int32_t i = 0; d.labels && i < d.rows; ++i)
        require(d.labels[i] >= 0 && d.labels[i] < d.classes, "labels name a class");
}

void check(const Read &r, Kind kind, const std::string &path)
{
    if (r.code == 0)
        checkSuccess(r, kind);
    else
        checkFailure(r, path);
}

bool sameHeader(const dataset &a, const dataset &b)
{
    if (a.features != b.features || a.declaredRows != b.declaredRows || a.classes != b.classes)
        return false;
    for (int32_t c = 0; c < a.classes; ++c)
        if (std::strcmp(a.classNames[c], b.classNames[c]) != 0)
            return false;
    return true;
}

// Bytes equal, NaN included.
bool sameBytes(const double *a, const double *b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

bool sameData(const dataset &a, const dataset &b)
{
    const size_t values = static_cast<size_t>(a.rows) * a.features;
    return sameHeader(a, b) && a.rows == b.rows && sameBytes(a.values, b.values, values) &&
           (a.labels == nullptr) == (b.labels == nullptr) &&
           (!a.labels || !std::memcmp(a.labels, b.labels, a.rows * sizeof(int32_t)));
}

// A stream of chunks of about 512 bytes of text, put together.
struct Stream {
    int code = 0;
    std::string message;
    std::vector<double> values;
    std::vector<int32_t> labels;
    std::vector<std::string> classes;
};

Stream stream(const std::string &path, data_pool *pool)
{
    Stream s;
    data_options options;
    data_options_default(&options);
    options.chunkBytes = 512;
    options.pool = pool;
    data_reader *reader = nullptr;
    char message[1024] = "";
    s.code = data_open(path.c_str(), &options, &reader, message, sizeof message);
    while (s.code == DATA_OK) {
        data_chunk chunk;
        s.code = data_next(reader, &chunk, message, sizeof message);
        if (s.code != DATA_OK || chunk.rows == 0)
            break;
        require(chunk.first == static_cast<int64_t>(s.labels.size()), "chunks follow each other");
        s.values.insert(s.values.end(), chunk.values, chunk.values + static_cast<size_t>(chunk.rows) * chunk.features);
        s.labels.insert(s.labels.end(), chunk.labels, chunk.labels + chunk.rows);
    }
    s.message = message;
    if (reader)
        for (int32_t k = 0; k < data_getClassCount(reader); ++k)
            s.classes.emplace_back(data_getClassName(reader, k));
    data_close(&reader);
    return s;
}

void checkThreads(const std::string &path, const Read &whole)
{
    static data_pool *pool = [] {
        data_pool *made = nullptr;
        require(data_pool_new(3, &made) == 0, "a pool of threads");
        return made;
    }();
    const Stream one = stream(path, nullptr), three = stream(path, pool);
    require(one.code == three.code && one.message == three.message, "threads give the same verdict");
    require(one.values.size() == three.values.size() && sameBytes(one.values.data(), three.values.data(), one.values.size()),
            "threads give the same values");
    require(one.labels == three.labels && one.classes == three.classes, "threads give the same labels");
    require((one.code == 0) == (whole.code == 0) && (one.code == 0 || one.message == whole.message),
            "small chunks give the verdict and the message of a whole read");
    if (whole.code == 0)
        require(one.values.size() == static_cast<size_t>(whole.d.rows) * whole.d.features &&
                    sameBytes(one.values.data(), whole.d.values, one.values.size()),
                "small chunks give the rows of a whole read");
}

void checkShares(const Read &whole, int32_t shares, const std::string &path)
{
    std::vector<double> values;
    std::vector<std::string> labels;
    int64_t rows = 0;
    bool all = true;
    for (int32_t s = 0; s < shares; ++s) {
        Read part;
        part.code = dataset_readShare(path.c_str(), s, shares, &part.d, part.message, sizeof part.message);
        if (part.code == DATASET_BAD_ARGUMENT) {
            require(whole.code != 0 || whole.d.format == DATA_FORMAT_NPY, "only .npy files have no shares");
            return;
        }
        check(part, Kind::share, path);
        if (whole.code == 0 && whole.d.format == DATA_FORMAT_COUNTS)
            require(part.code == 0 && sameHeader(whole.d, part.d), "every share of a good file reads its header");
        if (whole.code == 0)
            require(part.code == 0, "every share of a good file reads");
        if (part.code != 0) {
            all = false;
            continue;
        }
        rows += part.d.rows;
        if (part.d.rows == 0)
            continue;
        values.insert(values.end(), part.d.values, part.d.values + static_cast<size_t>(part.d.rows) * part.d.features);
        for (int32_t i = 0; i < part.d.rows; ++i)
            labels.emplace_back(part.d.classNames[part.d.labels[i]]);
    }
    if (whole.code == 0) {
        require(rows == whole.d.rows, "the shares hold the rows of the whole");
        require(sameBytes(values.data(), whole.d.values, values.size()), "the shares put together give the values");
        for (int32_t i = 0; i < whole.d.rows; ++i)
            require(labels[static_cast<size_t>(i)] == whole.d.classNames[whole.d.labels[i]],
                    "the shares put together give the labels");
    } else if (all) {
        Read first;
        first.code = dataset_readShare(path.c_str(), 0, shares, &first.d, first.message, sizeof first.message);
        if (first.d.format == DATA_FORMAT_COUNTS)
            require(rows != first.d.declaredRows, "shares that add up to the header's count make a good file");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const std::string &path = scratchPath();
    // Registered after the path is made, so it runs before the path is destroyed.
    static const bool registered = std::atexit(removeScratch) == 0;
    (void)registered;
    {
        FILE *out = std::fopen(path.c_str(), "wb");
        require(out != nullptr, "the temporary file can be written");
        require(size == 0 || std::fwrite(bytes, 1, size, out) == size, "the input is written");
        std::fclose(out);
    }

    Read whole;
    whole.code = dataset_read(path.c_str(), &whole.d, whole.message, sizeof whole.message);
    check(whole, Kind::whole, path);

    std::vector<int32_t> expected = {1, 2, 4, 13};
    if (whole.code == 0)
        expected.push_back(whole.d.features);
    for (int32_t features : expected) {
        Read r;
        r.code = dataset_readWithFeatures(path.c_str(), features, &r.d, r.message, sizeof r.message);
        check(r, Kind::either, path);
        if (r.code == 0)
            require(r.d.features == features, "the expected features");
        if (whole.code == 0 && features == whole.d.features)
            require(r.code == 0 && sameData(whole.d, r.d), "a labelled file reads the same labelled or not");
    }

    checkThreads(path, whole);

    // A short file is also split into one range a byte; a longer one into a
    // number of ranges that varies with its length.
    std::vector<int32_t> splits = {1, 2, 3, 7};
    splits.push_back(size > 7 && size <= 48 ? static_cast<int32_t>(size) : static_cast<int32_t>(8 + size % 41));
    for (int32_t shares : splits)
        checkShares(whole, shares, path);
    return 0;
}
