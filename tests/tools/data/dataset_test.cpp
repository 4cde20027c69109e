// The CSV reader of the examples: the layout it accepts, the message for each
// kind of bad file, the memory it takes from hostile files, its out-of-memory
// paths, unlabelled data and the shares of a file.
//
// The test links with --wrap for malloc, calloc, realloc and free, so the
// reader's allocations go through the counters below: they give the bytes the
// reader holds at its peak and fail the N-th allocation on request. Generated
// files carry the value 100 i + j in feature j of row i, so a read is checked
// against the numbers that were written, not against another read.
#include "dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// ---- Allocation counters -----------------------------------------------------

namespace {

// Sizes are those the caller asked for, without the allocator's own overhead. The counters are
// plain integers without a lock, so watched code has to allocate from one thread at a time.
struct Heap {
    std::unordered_map<void *, size_t> *blocks = nullptr; // live blocks and their sizes
    size_t live = 0, peak = 0;
    int64_t calls = 0;  // allocation calls since the last watch began
    int64_t failAt = 0; // the call that fails, 0 for none
    bool failed = false;
};

// A local static, so that allocations made before main find it ready. The map is never deleted, so
// calls to free during exit still find it too.
Heap &heap()
{
    static Heap h;
    if (!h.blocks) // operator new comes from libstdc++, outside the wrap
        h.blocks = new std::unordered_map<void *, size_t>;
    return h;
}

// Counts the call and tells whether it is the one to fail. The wrappers ask before they allocate,
// so a failed call leaves nothing to track.
bool failHere()
{
    Heap &h = heap();
    // The count is 1 at the first call after a watch begins, so failAt 0 matches none. Only the
    // one call fails; those after it succeed again, which also exercises what the reader does
    // after a failure.
    if (++h.calls != h.failAt)
        return false;
    h.failed = true;
    return true;
}

// The block must not be in the map already: its entry would be overwritten while its old size
// stayed in live.
void track(void *block, size_t size)
{
    Heap &h = heap();
    (*h.blocks)[block] = size;
    h.live += size;
    if (h.live > h.peak)
        h.peak = h.live;
}

// Pointers that are not in the map are passed over: null, and blocks that did not come through the
// wrappers.
void untrack(void *block)
{
    Heap &h = heap();
    auto found = h.blocks->find(block);
    if (found == h.blocks->end())
        return;
    h.live -= found->second;
    h.blocks->erase(found);
}

} // namespace

// Seen from the shared libraries too (the project hides symbols by default).
#define WRAPPER extern "C" __attribute__((visibility("default")))

extern "C" {
// With --wrap=malloc the linker sends calls of malloc to __wrap_malloc and resolves __real_malloc
// to the allocator's own function; the same holds for the other three.
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
}

WRAPPER void *__wrap_malloc(size_t size)
{
    if (failHere())
        return nullptr;
    void *block = __real_malloc(size);
    if (block)
        track(block, size);
    return block;
}

WRAPPER void *__wrap_calloc(size_t count, size_t size)
{
    if (failHere())
        return nullptr;
    void *block = __real_calloc(count, size);
    // The product is formed only once calloc has returned a block; calloc itself refuses a count
    // and size whose product overflows.
    if (block)
        track(block, count * size);
    return block;
}

WRAPPER void *__wrap_realloc(void *block, size_t size)
{
    // As with a real failure, the old block stays valid and stays tracked. A reader that drops its
    // pointer here shows up as live bytes at the end.
    if (failHere())
        return nullptr;
    void *moved = __real_realloc(block, size);
    if (moved) {
        // The old entry has to go first, because a block may grow in place. Growing 64 bytes to
        // 128 at the same address gives live - 64 + 128; in the other order untrack would erase
        // the new entry and leave the old 64 counted for good. A null block is not in the map, so
        // realloc then counts like malloc. The old and new block are never counted together, so
        // peak leaves out the moment of copying.
        untrack(block);
        track(moved, size);
    }
    return moved;
}

WRAPPER void __wrap_free(void *block)
{
    // The entry goes before the block does, since a freed address may be handed out again.
    untrack(block);
    __real_free(block);
}

namespace {

// Counts from its construction: the peak bytes held above what was held then,
// the allocation calls, and whether the failing call came.
class HeapWatch {
public:
    // Resets the shared counters, so only one watch can be in use at a time. The sizes in the map
    // stay, as blocks from before the watch may still be freed during it.
    explicit HeapWatch(int64_t failAt = 0) : base_(heap().live)
    {
        heap().calls = 0;
        // Without this the peak of an earlier test would count for this one.
        heap().peak = base_;
        heap().failAt = failAt;
        heap().failed = false;
    }
    // Turns the failure off, so that a call number not reached under this watch cannot hit an
    // allocation after it.
    ~HeapWatch() { heap().failAt = 0; }
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;
    // The peak starts at base_ and only grows while the watch lasts, so the difference cannot
    // wrap.
    size_t peak() const { return heap().peak - base_; }
    // Blocks from before the watch that are freed during it would wrap this to a huge number,
    // which still fails a comparison with 0.
    size_t live() const { return heap().live - base_; }
    int64_t calls() const { return heap().calls; }
    bool failed() const { return heap().failed; }

private:
    size_t base_;
};

// ---- Files and data sets ----------------------------------------------------

const std::string kIris = std::string(MTHB_TEST_DATA_DIR) + "/iris.csv";
const std::string kWine = std::string(MTHB_TEST_DATA_DIR) + "/wine_data.csv";

// Filled with a pattern before a read, so that a reader that leaves a field
// alone shows; freed on destruction.
struct Data {
    dataset d;
    Data() { std::memset(&d, 0xA5, sizeof d); }
    // Relies on a read having replaced the pattern, with zeros if it failed, before dataset_free
    // sees the pointers.
    ~Data() { dataset_free(&d); }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    std::vector<double> values() const
    {
        // Null values, as in a share without rows, give an empty vector. Tests that care about the
        // null itself look at d.values. The product is taken in size_t.
        return d.values ? std::vector<double>(d.values, d.values + static_cast<size_t>(d.rows) * d.features)
                        : std::vector<double>();
    }
    std::vector<int32_t> labels() const
    {
        // Null labels are what an unlabelled file gives.
        return d.labels ? std::vector<int32_t>(d.labels, d.labels + d.rows) : std::vector<int32_t>();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        // With no classes the loop does not touch classNames, which is null then.
        for (int32_t c = 0; c < d.classes; ++c)
            n.emplace_back(d.classNames[c]);
        return n;
    }
};

// Compares all bytes of the struct, padding included. As Data starts out as a 0xA5 pattern, a
// single byte that a failed read leaves alone makes this false.
bool isZero(const dataset &d)
{
    dataset zero;
    // memset rather than an initializer, which need not clear the padding.
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&d, &zero, sizeof d) == 0;
}

using Reader = std::function<int(const char *path, dataset *data, char *message, size_t size)>;

const Reader kRead = dataset_read;

// Binds the number of features, so that the helpers below can call this reader like dataset_read.
// The capture is by value because the parameter is gone when the reader runs.
Reader withFeatures(int32_t features)
{
    return [features](const char *path, dataset *data, char *message, size_t size) {
        return dataset_readWithFeatures(path, features, data, message, size);
    };
}

// Binds share `index`, counted from 0, of `shares`.
Reader share(int32_t index, int32_t shares)
{
    return [index, shares](const char *path, dataset *data, char *message, size_t size) {
        return dataset_readShare(path, index, shares, data, message, size);
    };
}

struct Outcome {
    int code;
    std::string message;
};

Outcome run(const Reader &read, const std::string &path, Data &data)
{
    char message[512];
    // A reader that writes no message gives an empty string instead of stack contents.
    std::memset(message, 0, sizeof message);
    const int code = read(path.c_str(), &data.d, message, sizeof message);
    return {code, message};
}

void expectSame(const Data &expected, const Data &actual)
{
    EXPECT_EQ(expected.d.rows, actual.d.rows);
    EXPECT_EQ(expected.d.features, actual.d.features);
    EXPECT_EQ(expected.d.declaredRows, actual.d.declaredRows);
    // The number of classes is compared through the names, which have one entry for each class.
    EXPECT_EQ(expected.names(), actual.names());
    EXPECT_EQ(expected.values(), actual.values());
    EXPECT_EQ(expected.labels(), actual.labels());
}

// A file of `rows` samples of `features` values: 100 i + j, class i % 3.
struct Layout {
    const char *end = "\n";   // line end
    bool finalEnd = true;     // the last line has its end
    int longEvery = 0;        // every so many rows, a line padded with spaces to a KiB or so
    const char *trailer = ""; // after the last sample
};

// generate(2, 2) gives "2,2,a,b,c", "0,1,0" and "100,101,1". Keep `features` at 100 or less:
// beyond that, feature 100 of row 0 would equal feature 0 of row 1, and a shifted read could pass.
std::string generate(int rows, int features, const Layout &layout = {})
{
    std::string text = std::to_string(rows) + "," + std::to_string(features) + ",a,b,c" + layout.end;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < features; ++j) {
            // The padding goes before each value of the row and its width varies with the row: 100
            // spaces in row 0, 100 + 111 = 211 in row 3, 100 + 444 % 400 = 144 in row 12. With 3
            // features, row 3 thus gets 633 spaces.
            if (layout.longEvery > 0 && i % layout.longEvery == 0)
                text.append(static_cast<size_t>(100 + 37 * i % 400), ' ');
            text += std::to_string(100 * i + j) + ",";
        }
        text += std::to_string(i % 3);
        // Only the last sample can lack its line end; the trailer is appended either way.
        if (i + 1 < rows || layout.finalEnd)
            text += layout.end;
    }
    return text + layout.trailer;
}

// An ASSERT here returns from this function only; the calling test goes on with the failure
// recorded.
void expectGenerated(const Data &data, int rows, int features)
{
    ASSERT_EQ(rows, data.d.rows);
    ASSERT_EQ(features, data.d.features);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < features; ++j)
            ASSERT_EQ(100.0 * i + j, data.d.values[static_cast<size_t>(i) * features + j]) << i << "," << j;
        ASSERT_EQ(i % 3, data.d.labels[i]) << i;
    }
}

// Each test writes its files into a directory of its own.
class DatasetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "dataset_test_XXXXXX";
        // mkdtemp writes the name it chose over the XXXXXX, so it needs the string's own writable
        // buffer.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The files go first, as rmdir removes only an empty directory. A name written twice is
        // listed twice; its second remove fails, and that is ignored.
        for (const std::string &path : files_)
            std::remove(path.c_str());
        rmdir(dir_.c_str());
    }
    // Writes the bytes unchanged, NUL and CR included, and replaces an earlier file of that name.
    // The checks are EXPECT because an ASSERT cannot stand in a function that returns a value.
    std::string file(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        FILE *out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, out);
        if (out) {
            EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), out));
            std::fclose(out);
        }
        files_.push_back(path);
        return path;
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Expects failure `code` with a message "path" + `tail`; the data set zeroed.
void expectFailure(const Reader &read, const std::string &path, int code, const std::string &tail)
{
    Data data;
    const Outcome o = run(read, path, data);
    EXPECT_EQ(code, o.code) << o.message;
    // Only the start of the message is compared, so a tail may stop early where the rest does not
    // matter or depends on the system.
    EXPECT_EQ(path + tail, o.message.substr(0, path.size() + tail.size())) << o.message;
    EXPECT_TRUE(isZero(data.d));
}

void expectBadArgument(const Reader &read)
{
    Data data;
    // The file is a good one, so only the reader's bound arguments can be at fault.
    const Outcome o = run(read, kIris, data);
    EXPECT_EQ(DATASET_BAD_ARGUMENT, o.code) << o.message;
    EXPECT_FALSE(o.message.empty());
    EXPECT_TRUE(isZero(data.d));
}

// The bytes of a literal, NUL bytes included.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is dropped. Building the string from a plain
    // pointer would end at the first embedded NUL.
    return std::string(text, N - 1);
}

} // namespace

// ---- The layout ----------------------------------------------------------------

TEST_F(DatasetTest, ShippedFilesRead)
{
    Data iris, wine;
    ASSERT_EQ(0, run(kRead, kIris, iris).code);
    EXPECT_EQ(150, iris.d.rows);
    EXPECT_EQ(150, iris.d.declaredRows);
    EXPECT_EQ(4, iris.d.features);
    EXPECT_EQ((std::vector<std::string>{"setosa", "versicolor", "virginica"}), iris.names());
    const std::vector<double> v = iris.values();
    EXPECT_EQ((std::vector<double>{5.1, 3.5, 1.4, 0.2}), std::vector<double>(v.begin(), v.begin() + 4));
    EXPECT_EQ((std::vector<double>{5.9, 3.0, 5.1, 1.8}), std::vector<double>(v.end() - 4, v.end()));
    EXPECT_EQ(0, iris.d.labels[0]);
    EXPECT_EQ(2, iris.d.labels[149]);
    ASSERT_EQ(0, run(kRead, kWine, wine).code);
    EXPECT_EQ(178, wine.d.rows);
    EXPECT_EQ(13, wine.d.features);
    // Values lie row after row, so with 13 features index 12 is the last feature of the first row.
    EXPECT_EQ(1065.0, wine.d.values[12]);
}

TEST_F(DatasetTest, EquivalentSpellingsGiveTheSameData)
{
    Data plain;
    ASSERT_EQ(0, run(kRead, file("plain.csv", generate(5, 2)), plain).code);
    // The reference is checked against the numbers written before the variants are compared with
    // it; otherwise a fault common to all reads would pass.
    expectGenerated(plain, 5, 2);
    Layout crlf;
    crlf.end = "\r\n";
    Layout open;
    open.finalEnd = false;
    Layout openCrlf = crlf;
    openCrlf.finalEnd = false;
    Layout blanks;
    // Lines that are empty or hold only spaces and tabs are accepted after the last sample. Before
    // a sample they are an error, as a later test shows.
    blanks.trailer = "\n  \n\t\n";
    Layout blanksCrlf = crlf;
    blanksCrlf.trailer = "\r\n \r\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + generate(5, 2)},
        {"CRLF", generate(5, 2, crlf)},
        {"no final line end", generate(5, 2, open)},
        {"CRLF, no final line end", generate(5, 2, openCrlf)},
        {"final CR alone", generate(5, 2, open) + "\r"},
        {"empty lines after the samples", generate(5, 2, blanks)},
        {"CRLF empty lines after the samples", generate(5, 2, blanksCrlf)},
        {"spaces and tabs around fields",
         " 5 ,\t2, a ,b,\tc\n0 , 1,0\n100,101 , 1\n200,201,2 \n 300,301,0\n400,401,1\t\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Data data;
        const Outcome o = run(kRead, file("variant.csv", c.text), data);
        ASSERT_EQ(0, o.code) << o.message;
        expectSame(plain, data);
    }
}

TEST_F(DatasetTest, QuotedClassNamesHoldCommasAndQuotes)
{
    Data data;
    const Outcome o = run(kRead,
                          file("quoted.csv", "2,1,\"Iris, setosa\", \"say \"\"hi\"\"\" ,plain,\"\"\"\",\"a,\"\"b\"\",c\"\n"
                                             "1.5,0\n2.5,4\n"),
                          data);
    ASSERT_EQ(0, o.code) << o.message;
    // Inside quotes a doubled quote stands for one, so the field of four quotes is the name of a
    // single quote. The spaces around the second name lie outside its quotes and are dropped.
    EXPECT_EQ((std::vector<std::string>{"Iris, setosa", "say \"hi\"", "plain", "\"", "a,\"b\",c"}), data.names());
    // Index 4 is valid only if the header gave exactly these five names or more, so it also guards
    // against a name being lost.
    EXPECT_EQ((std::vector<int32_t>{0, 4}), data.labels());
}

TEST_F(DatasetTest, BadFilesAreNamedByTheirCause)
{
    // The reader stops at the first byte that gives a binary or foreign file
    // away; the message names the line and what is wrong with it.
    const auto utf16 = [](const std::string &ascii, bool big, bool mark) {
        // Widens ASCII to two bytes a character: '3' becomes 00 33 in big endian and 33 00 in
        // little endian. The NUL is built as a one-character string, because appending the literal
        // "\0" would add nothing.
        std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char c : ascii)
            out += big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        return out;
    };
    const std::string iris3 = "3,4,a,b\n5.1,3.5,1.4,0.2,0\n4.9,3.0,1.4,0.2,1\n4.7,3.2,1.3,0.2,1\n";
    const struct {
        const char *name;
        std::string text;
        // Byte positions count from 1: "4.9,3.0" fills bytes 1 to 7, so the NUL after it is byte
        // 8. Field numbers count from 1 as well, and a quoted comma does not start a new field.
        std::string tail;
    } cases[] = {
        {"NUL byte in a sample, text after it", bytes("3,4,a,b\n5.1,3.5,1.4,0.2,0\n4.9,3.0\0,1.4,0.2,1\n"),
         ":3: NUL byte at byte 8 of the line; the file is not text"},
        {"NUL byte in the header", bytes("3,4\0,a,b\n"), ":1: NUL byte at byte 4 of the line"},
        {"CR-only line ends", "3,4,a,b\r5.1,3.5,1.4,0.2,0\r", ":1: the line ends are CR only (old Mac files); "
                                                             "convert them to LF or CRLF"},
        {"stray CR in a sample", "3,4,a,b\n5.1\r,3.5,1.4,0.2,0\n",
         ":2: carriage return not followed by a line feed at byte 4 of the line"},
        {"UTF-16 LE with byte order mark", utf16(iris3, false, true), ":1: the file is UTF-16 text; save it as UTF-8"},
        {"UTF-16 BE with byte order mark", utf16(iris3, true, true), ":1: the file is UTF-16 text"},
        {"UTF-16 LE", utf16(iris3, false, false), ":1: the file is UTF-16 text"},
        {"UTF-16 BE", utf16(iris3, true, false), ":1: the file is UTF-16 text"},
        {"UTF-16 byte order mark alone", "\xFF\xFE\n", ":1: the file is UTF-16 text"},
        {"quote in a value", "3,4,a,b\n5.1,3.5,1.4,0.2,0\n4.9,\"3.0\",1.4,0.2,1\n",
         ":3, field 2: quotes are only allowed in class names"},
        {"quoted class index", "1,1,a,b\n5,\"1\"\n", ":2, field 2: quotes are only allowed in class names"},
        {"quoted number of rows", "\"3\",4,a,b\n", ":1, field 1: quotes are only allowed in class names"},
        {"quote not closed", "3,4,a,\"b\n", ":1, field 4: quote not closed"},
        {"text after the closing quote", "3,4,\"a\"x,b\n", ":1, field 3: text after the closing quote"},
        {"quote inside an unquoted name", "3,4,a\"x,b\n", ":1, field 3: quote inside a class name"},
        {"empty quoted name", "3,4,a,\"\"\n", ":1, field 4: empty class name"},
        {"a quoted comma does not split the name", "3,4,\"b,c\"\n", ":1: header has 3 fields"},
        {"header that announces more than the limit", "10000000,100,a,b\n",
         ":1: 10000000 rows of 100 features exceed the limit of 400000000 values"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(kRead, file("bad.csv", c.text), DATASET_MALFORMED, c.tail);
    }
    // Files that cannot be read at all have a code of their own, and their messages carry no line
    // number.
    expectFailure(kRead, dir(), DATASET_CANNOT_READ, ": is a directory, not a data file");
    expectFailure(kRead, dir() + "/none.csv", DATASET_CANNOT_READ, ": cannot open: ");
}

// ---- Memory taken from hostile files -------------------------------------------

TEST_F(DatasetTest, EndlessNulBytesStopAtTheFirst)
{
    if (access("/dev/zero", R_OK) != 0)
        GTEST_SKIP() << "no /dev/zero";
    HeapWatch watch;
    expectFailure(kRead, "/dev/zero", DATASET_MALFORMED, ":1: NUL byte at byte 1 of the line");
    // The input has no line end and no end of file. A reader that looked for either before
    // checking the bytes would fill its line buffer far past this bound.
    EXPECT_LT(watch.peak(), 64u * 1024) << "bytes held at the peak";
}

TEST_F(DatasetTest, HeaderClaimsReserveNothing)
{
    // 19 bytes announcing 1024 rows of 48828 features (400 MB of values).
    const std::string path = file("claim.csv", "1024,48828,a,b,c,d\n");
    // The watch starts after the file is written, so it counts the read alone.
    HeapWatch watch;
    expectFailure(kRead, path, DATASET_MALFORMED, ":2: end of file after 0 of the 1024 samples");
    EXPECT_LT(watch.peak(), 64u * 1024);
}

TEST_F(DatasetTest, StorageGrowsGeometricallyWithTheRowsRead)
{
    // A header announcing ten million rows of 5 features, and the first 3 of them.
    const std::string claim = generate(3, 5);
    // generate(3, 5) starts with "3,5,a,b,c"; dropping its one-digit row count and putting the new
    // one in front gives "10000000,5,a,b,c".
    const std::string path = file("short.csv", "10000000" + claim.substr(1));
    {
        HeapWatch watch;
        expectFailure(kRead, path, DATASET_MALFORMED, ":5: end of file after 3 of the 10000000 samples");
        EXPECT_LT(watch.peak(), 64u * 1024);
    }
    // 100,000 rows really present: few allocations (doubling), and at most
    // twice the samples' own bytes besides the reader's buffers.
    const int rows = 100000;
    const std::string big = file("big.csv", generate(rows, 2));
    Data data;
    HeapWatch watch;
    ASSERT_EQ(0, run(kRead, big, data).code);
    expectGenerated(data, rows, 2);
    // 100,000 rows of two doubles and an int32_t: 100,000 * 20 = 2,000,000 bytes.
    const size_t held = rows * (2 * sizeof(double) + sizeof(int32_t));
    EXPECT_GE(watch.peak(), held);
    // Doubling leaves less than half of the storage unused, hence the factor of two; the 64 KiB
    // are for the reader's buffers.
    EXPECT_LT(watch.peak(), 2 * held + 64u * 1024);
    // Doubling from a single row passes 100,000 after 17 steps (131,072), so the two arrays take
    // 34 calls at worst. Growth by a fixed amount would go far over 40.
    EXPECT_LT(watch.calls(), 40);
}

TEST_F(DatasetTest, LinesAreLimitedToDatasetMaxLine)
{
    // "1.5," then spaces then "0": a valid sample of exactly `length` bytes.
    const auto sample = [](size_t length) { return "1.5," + std::string(length - 5, ' ') + "0"; };
    // The limit counts the line without its end: a sample of exactly this length followed by a
    // line feed still reads, and one byte more is refused.
    const size_t limit = static_cast<size_t>(DATASET_MAX_LINE);
    {
        Data data;
        const Outcome o = run(kRead, file("limit.csv", "1,1,a,b\n" + sample(limit) + "\n"), data);
        ASSERT_EQ(0, o.code) << o.message;
        EXPECT_EQ(1.5, data.d.values[0]);
    }
    expectFailure(kRead, file("over.csv", "1,1,a,b\n" + sample(limit + 1) + "\n"), DATASET_MALFORMED,
                  ":2: line longer than the limit of 4194304 bytes");
    // A line far longer than the limit costs no more than the limit.
    const std::string path = file("endless.csv", "1,1,a,b\n" + std::string(3 * limit, '7'));
    HeapWatch watch;
    expectFailure(kRead, path, DATASET_MALFORMED, ":2: line longer than the limit");
    // The file has 12,582,912 bytes on one line, yet the bound is the 4,194,304 of the limit and
    // 64 KiB, so a line buffer that grows by doubling must stop at the limit.
    EXPECT_LT(watch.peak(), limit + 64u * 1024);
}

TEST_F(DatasetTest, TheWidestSampleFitsTheLineLimit)
{
    // DATASET_MAX_FEATURES values of 24 characters each.
    const char *value = "-1.2345678901234567e+100";
    // A value and its comma take 25 bytes, and the class index one more, so a row needs 25 *
    // DATASET_MAX_FEATURES + 1 bytes. That fits the line limit of 4,194,304 up to 167,772
    // features; raising the maximum beyond that needs a longer line too.
    ASSERT_EQ(24u, std::strlen(value));
    std::string text = "1," + std::to_string(DATASET_MAX_FEATURES) + ",a,b\n";
    for (long k = 0; k < DATASET_MAX_FEATURES; ++k)
        text += std::string(value) + ",";
    Data data;
    const Outcome o = run(kRead, file("wide.csv", text + "1\n"), data);
    ASSERT_EQ(0, o.code) << o.message;
    ASSERT_EQ(DATASET_MAX_FEATURES, data.d.features);
    for (long k = 0; k < DATASET_MAX_FEATURES; ++k)
        ASSERT_EQ(-1.2345678901234567e+100, data.d.values[k]) << k;
    EXPECT_EQ(1, data.d.labels[0]);
}

TEST_F(DatasetTest, EveryAllocationFailureEndsCleanly)
{
    // Fails the N-th allocation for N = 1, 2, ... until a read runs clean: each
    // failure is DATASET_NO_MEMORY with its message, a zeroed data set and no
    // block left.
    const std::string unlabelled = file("unlabelled.csv", "3,2\n1,2\n3,4\n5,6\n");
    const struct {
        const char *name;
        Reader read;
        std::string path;
    } cases[] = {
        {"labelled", kRead, kIris},
        {"labelled or not", withFeatures(2), unlabelled},
        {"a share", share(1, 3), kIris},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t n = 1;
        // Ends at the first N that no allocation reaches. If a read makes 6 calls, N = 1 to 6 fail
        // in turn and N = 7 runs clean.
        for (;; ++n) {
            Data data;
            Outcome o;
            {
                // Starts after `data` exists and ends with this block, so just this read and its
                // dataset_free are counted.
                HeapWatch watch(n);
                o = run(c.read, c.path, data);
                const bool failed = watch.failed();
                if (failed) {
                    EXPECT_EQ(DATASET_NO_MEMORY, o.code) << "allocation " << n;
                    EXPECT_EQ(c.path + ": out of memory", o.message);
                    EXPECT_TRUE(isZero(data.d));
                }
                // Freed while the watch still lasts, so that live() can show a leak. The
                // destructor of `data` frees it again, so dataset_free has to accept a data set it
                // has already freed.
                dataset_free(&data.d);
                EXPECT_EQ(0u, watch.live()) << "allocation " << n;
                if (!failed) {
                    EXPECT_EQ(0, o.code) << o.message;
                    break;
                }
            }
            // Stops at the first N that goes wrong, rather than repeat the same failure for each
            // later one.
            ASSERT_FALSE(::testing::Test::HasFailure());
        }
        // At least three allocations must have failed before the clean read. If the wrappers were
        // not linked in, the walk would end at N = 1 and prove nothing.
        EXPECT_GE(n, 4) << "allocations walked";
    }
}

// ---- Labelled or unlabelled samples --------------------------------------------

TEST_F(DatasetTest, SamplesWithOrWithoutClassIndices)
{
    Data labelled, iris;
    ASSERT_EQ(0, run(kRead, kIris, iris).code);
    // Given the right number of features, a labelled file must read just as it does through
    // dataset_read.
    ASSERT_EQ(0, run(withFeatures(4), kIris, labelled).code);
    expectSame(iris, labelled);

    Data bare;
    ASSERT_EQ(0, run(withFeatures(2), file("bare.csv", "3,2\n1,2\n3,4\n5,6\n"), bare).code);
    EXPECT_EQ(3, bare.d.rows);
    EXPECT_EQ(0, bare.d.classes);
    // Without names or labels the pointers are null, not empty arrays.
    EXPECT_EQ(nullptr, bare.d.classNames);
    EXPECT_EQ(nullptr, bare.d.labels);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), bare.values());

    Data named;
    // The header's names are kept although the samples are unlabelled: the width of the samples
    // decides about the labels, not the header.
    ASSERT_EQ(0, run(withFeatures(2), file("named.csv", "2,2,x,\"y, z\"\n1,2\n3,4\n"), named).code);
    EXPECT_EQ((std::vector<std::string>{"x", "y, z"}), named.names());
    EXPECT_EQ(nullptr, named.d.labels);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), named.values());

    Data one;
    // One class name is enough here, and two fields with one expected feature make the sample a
    // labelled one.
    ASSERT_EQ(0, run(withFeatures(1), file("one.csv", "2,1,only\n1.5,0\n2.5,0\n"), one).code);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), one.labels());
}

TEST_F(DatasetTest, UnlabelledFaultsNameTheLine)
{
    // The first sample settles the form: `features` fields for unlabelled, one more for labelled.
    // Later samples are held to it, and the message points back to the line that set it.
    const struct {
        const char *name;
        int32_t features;
        std::string text;
        std::string tail;
    } cases[] = {
        {"features differ from the expected", 3, "2,4\n1,2,3,4\n", ":1, field 2: the header announces 4 features; "
                                                                    "expected 3"},
        {"header of one field", 2, "2\n", ":1: header has 1 field; expected 'rows,features' and, for labelled rows"},
        {"labelled, then unlabelled", 2, "3,2,a,b\n1,2,0\n3,4,1\n5,6\n",
         ":4: 2 fields; expected 2 values and a class index, as in the first sample (line 2)"},
        {"unlabelled, then labelled", 2, "3,2,a,b\n1,2\n\t3,4 \n5,6,1\n",
         ":4: 3 fields; expected 2 values and no class index, as in the first sample (line 2)"},
        {"class index without class names", 2, "1,2\n1,2,0\n",
         ":2: 3 fields: 2 values and a class index, but the header names no classes"},
        {"first sample of neither width", 2, "1,2\n1,2,3,4\n",
         ":2: 4 fields; expected 2 values, then a class index if the rows are labelled"},
        {"class index out of range", 2, "1,2,a,b\n1,2,2\n", ":2, field 3: '2' is not a class index from 0 to 1"},
        {"fewer samples", 2, "3,2\n1,2\n", ":3: end of file after 1 of the 3 samples"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(withFeatures(c.features), file("bad.csv", c.text), DATASET_MALFORMED, c.tail);
    }
    // The two values just outside the accepted range, 1 to DATASET_MAX_FEATURES.
    expectBadArgument(withFeatures(0));
    expectBadArgument(withFeatures(DATASET_MAX_FEATURES + 1));
}

// ---- Shares ----------------------------------------------------------------------

namespace {

// Reads all shares of path and expects them to put together `whole`.
void expectSharesMakeTheWhole(const std::string &path, int32_t shares, const Data &whole)
{
    SCOPED_TRACE(std::to_string(shares) + " shares");
    std::vector<double> values;
    std::vector<int32_t> labels;
    // The parts are appended in order of their index, so the shares must follow one another in the
    // file, with no row missing, repeated or out of place.
    for (int32_t s = 0; s < shares; ++s) {
        Data part;
        const Outcome o = run(share(s, shares), path, part);
        ASSERT_EQ(0, o.code) << "share " << s << ": " << o.message;
        EXPECT_EQ(whole.d.declaredRows, part.d.declaredRows);
        EXPECT_EQ(whole.d.features, part.d.features);
        // Each share carries the header's names and counts, also one that holds no rows.
        EXPECT_EQ(whole.names(), part.names());
        // With more shares than samples some own no row. That is a success with null values, not
        // an error.
        ASSERT_EQ(part.d.rows == 0, part.d.values == nullptr);
        const std::vector<double> v = part.values();
        const std::vector<int32_t> l = part.labels();
        values.insert(values.end(), v.begin(), v.end());
        labels.insert(labels.end(), l.begin(), l.end());
    }
    EXPECT_EQ(whole.values(), values);
    EXPECT_EQ(whole.labels(), labels);
}

// Size in bytes, or -1 if the file cannot be opened. It is opened as binary, so that CR LF counts
// as two.
long fileSize(const std::string &path)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return -1;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fclose(in);
    return size;
}

} // namespace

TEST_F(DatasetTest, SharesPutTogetherGiveTheWholeFile)
{
    Layout crlf;
    crlf.end = "\r\n";
    Layout open;
    open.finalEnd = false;
    Layout longLines;
    // Rows 0, 3, 6 and so on get long, so that one line can reach over several shares.
    longLines.longEvery = 3;
    Layout longOpen = longLines;
    longOpen.finalEnd = false;
    longOpen.end = "\r\n";
    Layout trailing;
    trailing.trailer = "\n\n  \n";
    const struct {
        const char *name;
        std::string path;
        int rows; // generated rows, 0 for a shipped file
    } cases[] = {
        {"iris", kIris, 0},
        {"short lines", file("short.csv", generate(40, 2)), 40},
        {"CRLF", file("crlf.csv", generate(40, 2, crlf)), 40},
        {"no final line end", file("open.csv", generate(40, 2, open)), 40},
        {"long and short lines", file("long.csv", generate(60, 3, longLines)), 60},
        {"long lines, CRLF, no final line end", file("longOpen.csv", generate(60, 3, longOpen)), 60},
        {"empty lines at the end", file("trailing.csv", generate(40, 2, trailing)), 40},
        {"a header longer than the samples",
         file("names.csv", "2,1," + std::string(500, 'a') + ",b\n1,0\n2,1\n"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Data whole;
        ASSERT_EQ(0, run(kRead, c.path, whole).code);
        // A row count of 0 skips the check against generated numbers; the file with the long
        // header has samples of its own and uses it as well.
        if (c.rows > 0)
            expectGenerated(whole, c.rows, whole.d.features);
        const long size = fileSize(c.path);
        // From a single share up to more shares than the file has bytes. The large counts put
        // boundaries inside values, between CR and LF and within the header, where a row is most
        // easily lost or read twice.
        for (int32_t shares : {1, 2, 3, 4, 5, 6, 7, static_cast<int32_t>(size / 3), static_cast<int32_t>(size),
                               static_cast<int32_t>(size + 5)})
            expectSharesMakeTheWhole(c.path, shares, whole);
    }
}

TEST_F(DatasetTest, AShareHoldsOnlyItsOwnRows)
{
    const int rows = 20000;
    const std::string path = file("big.csv", generate(rows, 2));
    const int32_t shares = 4;
    int32_t total = 0;
    for (int32_t s = 0; s < shares; ++s) {
        Data part;
        HeapWatch watch;
        ASSERT_EQ(0, run(share(s, shares), path, part).code);
        total += part.d.rows;
        // An even split is 5,000 rows. Early rows have shorter numbers and so fewer bytes, so the
        // counts differ; the bound of 6,666 leaves room for that and still catches a share that
        // reads much more than its part.
        EXPECT_LT(part.d.rows, rows / 3);
        const size_t held = part.d.rows * (2 * sizeof(double) + sizeof(int32_t));
        EXPECT_GE(watch.peak(), held);
        // Bounded by this share's own rows, so a reader that loaded the whole file and cut it down
        // would fail.
        EXPECT_LT(watch.peak(), 2 * held + 64u * 1024);
    }
    EXPECT_EQ(rows, total);
}

TEST_F(DatasetTest, AFaultIsReportedByTheShareThatOwnsItsLine)
{
    // A bad value on line 302, the message the same as dataset_read's.
    std::string text = generate(400, 2);
    const size_t at = text.find("\n30000,") + 1;
    // Five characters for five, so the file keeps its size. The text starts with the valid number
    // 3e9, so a reader that stopped there would miss the fault.
    text.replace(at, 5, "3e9x9");
    const std::string path = file("fault.csv", text);
    Data whole;
    const Outcome expected = run(kRead, path, whole);
    ASSERT_EQ(DATASET_MALFORMED, expected.code);
    ASSERT_EQ(path + ":302, field 1: '3e9x9' is not a finite number", expected.message);
    for (int32_t shares : {1, 2, 5, 7}) {
        int failures = 0;
        for (int32_t s = 0; s < shares; ++s) {
            Data part;
            const Outcome o = run(share(s, shares), path, part);
            if (o.code != 0) {
                ++failures;
                // The line number counts from the start of the file, also in a share that begins
                // further on.
                EXPECT_EQ(expected.message, o.message);
                EXPECT_TRUE(isZero(part.d));
            }
        }
        // Exactly one: no share skips the bad line, and no neighbour reports it too.
        EXPECT_EQ(1, failures) << shares << " shares";
    }
}

TEST_F(DatasetTest, AnEmptyLineBeforeALaterSampleFailsSomeShare)
{
    // The empty line on line 12 fails whichever share owns it, also when that
    // share's range ends right after it and the sample lies in the next range.
    std::string text = generate(20, 2);
    const size_t at = text.find("\n1000,") + 1;
    text.insert(at, "\n");
    const std::string path = file("gap.csv", text);
    const long size = fileSize(path);
    // As many shares as bytes puts a boundary right between the empty line and the sample after
    // it.
    for (int32_t shares : {1, 2, 3, 7, static_cast<int32_t>(size)}) {
        int failures = 0;
        for (int32_t s = 0; s < shares; ++s) {
            Data part;
            const Outcome o = run(share(s, shares), path, part);
            if (o.code != 0) {
                ++failures;
                EXPECT_EQ(path + ":12: empty line before the sample on line 13", o.message);
            }
        }
        EXPECT_EQ(1, failures) << shares << " shares";
    }
    // The whole read words it by sample: rows 0 to 9 are in, so the eleventh of 20 was due.
    expectFailure(kRead, path, DATASET_MALFORMED, ":12: empty line where sample 11 of 20 was expected");
}

TEST_F(DatasetTest, ShareArgumentsAndFiles)
{
    // An index must be at least 0 and below the number of shares: one below, one at the count, and
    // no shares at all.
    for (const auto &bad : {std::make_pair(-1, 2), std::make_pair(2, 2), std::make_pair(0, 0)})
        expectBadArgument(share(bad.first, bad.second));
    // A share needs a file of known size, so the device is refused at once, while dataset_read
    // reads it up to its first NUL byte.
    if (access("/dev/zero", R_OK) == 0)
        expectFailure(share(0, 2), "/dev/zero", DATASET_CANNOT_READ, ": not a regular file");
    expectFailure(share(0, 2), dir(), DATASET_CANNOT_READ, ": is a directory");
    // Too many samples in one share is seen by that share; too many or too few
    // over all shares is for the caller to see in declaredRows.
    const std::string path = file("many.csv", "2,1,a,b\n1,0\n2,0\n3,0\n");
    expectFailure(share(0, 1), path, DATASET_MALFORMED, ":4: more samples than the 2 the header announces");
    Data first, second;
    // Neither share holds more than the 2 announced samples, so both succeed. The surplus shows
    // only when the caller adds the rows, 3, and compares them with declaredRows, 2.
    ASSERT_EQ(0, run(share(0, 2), path, first).code);
    ASSERT_EQ(0, run(share(1, 2), path, second).code);
    EXPECT_EQ(2, first.d.declaredRows);
    EXPECT_EQ(3, first.d.rows + second.d.rows);

    // The limit of held values bounds what a share holds, not what the header
    // announces: a file too large for one whole read is read in shares.
    std::string row;
    // A row of 100 ones and the class index 0, to match the 100 features of the header.
    for (int k = 0; k < 100; ++k)
        row += "1,";
    row += "0\n";
    const std::string big = file("big.csv", "10000000,100,a,b\n" + row + row);
    expectFailure(kRead, big, DATASET_MALFORMED, ":1: 10000000 rows of 100 features exceed the limit of 400000000 values");
    Data part;
    // Even a single share over the whole file passes: it holds 2 rows, 200 values, whatever the
    // header announces. That the other rows are missing is again left to the caller.
    ASSERT_EQ(0, run(share(0, 1), big, part).code);
    EXPECT_EQ(2, part.d.rows);
    EXPECT_EQ(10000000, part.d.declaredRows);
}
