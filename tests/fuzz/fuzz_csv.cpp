// libFuzzer harness of the examples' CSV reader (examples/dataset.c): the input
// is the file. It is read labelled, labelled or not with a few expected feature
// counts, and in shares of a few splits. Besides the sanitizers' reports and
// leaks, the harness stops on a broken promise:
//  - a success with inconsistent sizes: rows other than the header announces
//    (outside a share), features or labels out of range, a value not finite,
//    storage missing for the rows read, or class names missing or empty;
//  - a failure with another result than DATASET_MALFORMED (the file is a
//    readable regular file and small), an empty message or one that does not
//    name the file, or a data set not zeroed;
//  - shares that disagree with the whole read: when dataset_read succeeds every
//    share succeeds and the shares put together give its rows in order; when
//    every share succeeds and their rows add up to the header's count,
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
    char message[512];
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
    require(d.features >= 1 && d.features <= DATASET_MAX_FEATURES, "features in range");
    require(d.declaredRows >= 1 && d.declaredRows <= DATASET_MAX_ROWS, "declared rows in range");
    require(d.rows >= 0 && d.rows <= d.declaredRows, "no more rows than declared");
    require(kind == Kind::share || d.rows == d.declaredRows, "a whole read has the declared rows");
    require((d.values != nullptr) == (d.rows > 0), "values held for the rows read");
    require(d.classes >= (kind == Kind::either ? 0 : 2), "enough classes");
    require((d.classNames != nullptr) == (d.classes > 0), "class names held");
    for (int32_t c = 0; c < d.classes; ++c)
        require(d.classNames[c] && d.classNames[c][0] != '\0', "class names not empty");
    for (int64_t k = 0; k < static_cast<int64_t>(d.rows) * d.features; ++k)
        require(std::isfinite(d.values[k]), "values finite");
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

bool sameData(const dataset &a, const dataset &b)
{
    const size_t values = static_cast<size_t>(a.rows) * a.features;
    return sameHeader(a, b) && a.rows == b.rows && (values == 0 || !std::memcmp(a.values, b.values, values * sizeof(double))) &&
           (a.labels == nullptr) == (b.labels == nullptr) &&
           (!a.labels || !std::memcmp(a.labels, b.labels, a.rows * sizeof(int32_t)));
}

void checkShares(const Read &whole, int32_t shares, const std::string &path)
{
    std::vector<double> values;
    std::vector<int32_t> labels;
    int64_t rows = 0;
    bool all = true;
    for (int32_t s = 0; s < shares; ++s) {
        Read part;
        part.code = dataset_readShare(path.c_str(), s, shares, &part.d, part.message, sizeof part.message);
        check(part, Kind::share, path);
        if (whole.code == 0)
            require(part.code == 0 && sameHeader(whole.d, part.d), "every share of a good file reads its header");
        if (part.code != 0) {
            all = false;
            continue;
        }
        rows += part.d.rows;
        if (part.d.rows == 0)
            continue;
        values.insert(values.end(), part.d.values, part.d.values + static_cast<size_t>(part.d.rows) * part.d.features);
        labels.insert(labels.end(), part.d.labels, part.d.labels + part.d.rows);
    }
    if (whole.code == 0) {
        require(rows == whole.d.rows, "the shares hold the rows of the whole"); // so neither vector is empty
        require(std::memcmp(values.data(), whole.d.values, values.size() * sizeof(double)) == 0 &&
                    std::memcmp(labels.data(), whole.d.labels, labels.size() * sizeof(int32_t)) == 0,
                "the shares put together give the whole in order");
    } else if (all) {
        Read first;
        first.code = dataset_readShare(path.c_str(), 0, shares, &first.d, first.message, sizeof first.message);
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

    // A short file is also split into one range a byte; a longer one into a
    // number of ranges that varies with its length.
    std::vector<int32_t> splits = {1, 2, 3, 7};
    splits.push_back(size > 7 && size <= 48 ? static_cast<int32_t>(size) : static_cast<int32_t>(8 + size % 41));
    for (int32_t shares : splits)
        checkShares(whole, shares, path);
    return 0;
}
