// The reader on data as users have it: CSV written by pandas (names, empty
// cells, np.savetxt's float labels), labels by name or position, the faults
// of a CSV file and their messages, chunks in bounded memory, threads and
// shares that give what one thread reading the whole file gives, the
// standard input, and .npy files written by numpy (tests/tools/testdata/npy,
// made by np.save from examples/data/iris.csv) with the header refusals.
#include "dataset.h"
#include "reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the dataset calls and the chunked reader on example files and on files made up here, and
// compares the outcome with a second reading of the same data or with literals. Whole files mostly
// go through Set, which holds the dataset with its return code and message; chunked reads go
// through readStream, which opens a data_reader, drains it and closes it. The ReaderTest fixture
// writes the made-up files into a temporary directory. The options hold plain pointers to strings
// and to a pool, so what they point to has to live until the read is over.
const std::string kIris = std::string(MTHB_EXAMPLE_DATA_DIR) + "/iris.csv";
const std::string kPandas = std::string(MTHB_TOOLS_TESTDATA_DIR) + "/pandas/";
const std::string kNpy = std::string(MTHB_TOOLS_TESTDATA_DIR) + "/npy/";

std::string slurp(const std::string &path)
{
    // Binary mode keeps carriage returns and the bytes of a .npy header as they are on disk. A
    // file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns one dataset and frees it at the end of the scope. The dataset starts zeroed, so the
// destructor has defined members to work on even if nothing was read, and the code starts at -1,
// so a Set that has read nothing does not pass for a success. read does not free what d already
// holds, so use one Set for one read.
struct Set {
    dataset d{};
    int code = -1;
    std::string message;
    Set() = default;
    Set(const std::string &path, const data_options *options = nullptr) { read(path, options); }
    ~Set() { dataset_free(&d); }
    // A copy would hold the same array pointers, and both destructors would then free them.
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    void read(const std::string &path, const data_options *options = nullptr)
    {
        // Starts as an empty string, so message is well defined even when the call writes no text.
        char text[1024] = "";
        code = dataset_readWith(path.c_str(), options, &d, text, sizeof text);
        message = text;
    }
    // A fresh copy, row after row: feature j of row i is at i * features + j. The cast comes
    // before the product so that the multiplication is done in size_t.
    std::vector<double> values() const { return {d.values, d.values + static_cast<size_t>(d.rows) * d.features}; }
    // A dataset without labels gives an empty vector, not a vector of zeros.
    std::vector<int32_t> labels() const { return d.labels ? std::vector<int32_t>(d.labels, d.labels + d.rows) : std::vector<int32_t>(); }
    // Class names in the order of their numbers, so names()[label] is the name of a row's class.
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (int32_t c = 0; c < d.classes; ++c)
            n.emplace_back(d.classNames[c]);
        return n;
    }
};

// Values equal as doubles, NaN equal to NaN.
void expectSameValues(const std::vector<double> &a, const std::vector<double> &b)
{
    // The sizes come first because the loop indexes b by the length of a. An ASSERT here leaves
    // this helper, not the test that called it.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        // NaN differs from itself, so a pair of NaN has to be let through by hand. A NaN on one
        // side alone still reaches the comparison and fails.
        if (!(std::isnan(a[k]) && std::isnan(b[k]))) {
            ASSERT_EQ(a[k], b[k]) << k;
        }
    }
}

// GoogleTest builds a new fixture object for each test, so tests do not see one another's files
// and can reuse names.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place with the name it chose, so it needs a writable
        // buffer; afterwards pattern is the path of the new directory.
        std::string pattern = ::testing::TempDir() + "reader_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string file(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the path is returned. An existing file of the same name is replaced, which
        // the loop over CSV faults relies on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir_;
};

// Every chunk of path read with options: the rows put together, the
// classes, and the message of a failure.
struct Stream {
    std::vector<double> values;
    std::vector<int32_t> labels;
    std::vector<std::string> classes;
    // Row counts of the non-empty chunks, in order; they show how the text was cut.
    std::vector<int32_t> chunkRows;
    std::string message;
    // The code of the last call made: DATA_OK after a complete reading, otherwise that of the
    // data_open or data_next that failed.
    int code = 0;
};

// Calls data_next until it fails or returns a chunk of no rows, and copies the rows out on the
// way. After a failure in the middle, the rows of the earlier chunks stay in the result.
Stream readStream(const std::string &path, const data_options &options)
{
    Stream s;
    char text[1024] = "";
    data_reader *r = nullptr;
    s.code = data_open(path.c_str(), &options, &r, text, sizeof text);
    // A failed open returns at once, without asking for classes or closing.
    if (s.code != DATA_OK) {
        s.message = text;
        return s;
    }
    int64_t expectedFirst = 0;
    for (;;) {
        data_chunk c;
        s.code = data_next(r, &c, text, sizeof text);
        if (s.code != DATA_OK) {
            s.message = text;
            break;
        }
        // No rows with DATA_OK is the end of the data, not a fault.
        if (c.rows == 0)
            break;
        // A chunk's first row must equal the number of rows already delivered: after chunks of 100
        // and 80 rows the next begins at 180. A gap or an overlap shows here.
        EXPECT_EQ(expectedFirst, c.first);
        expectedFirst += c.rows;
        s.chunkRows.push_back(c.rows);
        s.values.insert(s.values.end(), c.values, c.values + static_cast<size_t>(c.rows) * c.features);
        if (c.labels)
            s.labels.insert(s.labels.end(), c.labels, c.labels + c.rows);
    }
    // Asked after the loop because a class may first appear in the last chunk; names fetched right
    // after opening could be too few.
    for (int32_t k = 0; k < data_getClassCount(r); ++k)
        s.classes.emplace_back(data_getClassName(r, k));
    data_close(&r);
    return s;
}

// A CSV file of rows rows with string labels that first appear late, values
// of varied spellings, and some missing cells.
std::string ragged(int rows, int features)
{
    // The text depends on nothing but rows and features, so two calls with the same arguments give
    // the same file and a failure can be repeated.
    std::string text;
    for (int j = 0; j < features; ++j)
        text += "f" + std::to_string(j) + ",";
    text += "kind\n";
    const char *kinds[] = {"alpha", "beta", "gamma, with a comma", "delta"};
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < features; ++j) {
            // Spreads values over 0 to 100002. The product is an int, so rows must stay below
            // about 270000; the tests use at most 30000.
            const int v = (i * 7919 + j * 104729) % 100003;
            // The spelling changes along the row and down the column. Row 1, column 0 has v = 7919
            // and takes case 1: 7919 / 7.0 is 1131.285714, cut to nine characters and padded with
            // spaces as '  1131.2857 '. Row 0, column 2 takes case 2 and is left empty, since 0 %
            // 50 is 0.
            switch ((i + j) % 7) {
            case 0: text += std::to_string(v) + "e-3"; break;
            case 1: text += "  " + std::to_string(v / 7.0).substr(0, 9) + " "; break;
            case 2: text += i % 50 == 0 ? "" : std::to_string(-v); break;
            case 3: text += "\"" + std::to_string(v) + ".25\""; break;
            case 4: text += i % 97 == 0 ? "NA" : "0x1p" + std::to_string(v % 40); break;
            default: text += std::to_string(v) + "." + std::to_string(i % 10); break;
            }
            text += ",";
        }
        // The first third of the rows alternates between two classes, and the other two come after
        // it. With 20000 rows the change is at row 6666, and 6666 % 4 is 2, so 'gamma' appears
        // before 'delta'; the class order expected of the chunked reading rests on this.
        const int kind = i < rows / 3 ? i % 2 : i % 4;
        // This name holds a comma, so it must be quoted to stay one field.
        text += kind == 2 ? "\"gamma, with a comma\"" : kinds[kind];
        // Line ends are mixed within one file: rows 0, 5, 10 and so on end in CRLF, the others in
        // a line feed.
        text += i % 5 == 0 ? "\r\n" : "\n";
    }
    return text;
}

} // namespace

TEST_F(ReaderTest, PandasFilesReadAsTheCountsFile)
{
    Set counts(kIris), pandas(kPandas + "iris.csv"), savetxt(kPandas + "iris_savetxt.csv");
    ASSERT_EQ(0, counts.code) << counts.message;
    ASSERT_EQ(0, pandas.code) << pandas.message;
    ASSERT_EQ(0, savetxt.code) << savetxt.message;
    // Both files are called iris.csv, so the format cannot have been told from the file name.
    EXPECT_EQ(DATA_FORMAT_COUNTS, counts.d.format);
    EXPECT_EQ(DATA_FORMAT_CSV, pandas.d.format);
    EXPECT_EQ(counts.values(), pandas.values());
    EXPECT_EQ(counts.labels(), pandas.labels());
    EXPECT_EQ(counts.names(), pandas.names());
    // np.savetxt writes the labels as floats ("0.000000000000000000e+00"):
    // whole numbers, the integer labels 0, 1, 2; its values are %.18e of the
    // same doubles.
    EXPECT_EQ(counts.values(), savetxt.values());
    EXPECT_EQ(counts.labels(), savetxt.labels());
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), savetxt.names());
}

TEST_F(ReaderTest, MissingValuesAreNaN)
{
    // pandas writes a missing cell as an empty field.
    Set full(kPandas + "iris.csv"), gaps(kPandas + "iris_missing.csv");
    ASSERT_EQ(0, gaps.code) << gaps.message;
    const std::string text = slurp(kPandas + "iris_missing.csv");
    size_t empty = 0;
    // Counts empty first cells: a line feed followed at once by a comma. Starting at the first
    // line feed passes over the line of column names, and the bound stops at a line feed that ends
    // the text.
    for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
        empty += text[at + 1] == ',';
    // Counts empty cells between two commas. The search moves on by one byte, not two, so ',,,'
    // counts as two empty cells.
    for (size_t at = 0; (at = text.find(",,", at)) != std::string::npos; ++at)
        ++empty;
    size_t nan = 0;
    for (size_t k = 0; k < full.values().size(); ++k) {
        const double v = gaps.values()[k];
        if (std::isnan(v))
            ++nan;
        else
            EXPECT_EQ(full.values()[k], v) << k;
    }
    EXPECT_EQ(empty, nan);
    // Without this, a file with no gaps would pass with zero equal to zero.
    EXPECT_GT(nan, 5u);
    Set spellings(file("spell.csv", "a,b,c,y\n1,,NA,x\n?,N/A,nan,x\n-NaN,2,3,x\n"));
    ASSERT_EQ(0, spellings.code) << spellings.message;
    const std::vector<double> v = spellings.values();
    // Three rows of three features, the label column left out: places 1 to 6 are the empty cell,
    // NA, the whole second row and -NaN.
    const bool missing[9] = {false, true, true, true, true, true, true, false, false};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(missing[k], std::isnan(v[static_cast<size_t>(k)])) << k;
}

TEST_F(ReaderTest, TheLabelColumnByNameOrPosition)
{
    const std::string path = file("mid.csv", "x,species,y\n1,a,2\n3,b,4\n5,a,6\n");
    data_options o;
    data_options_default(&o);
    // Both name the middle column, as positions count from 0. The columns on either side close up,
    // so row 0 keeps 1 and 2.
    for (const char *given : {"species", "1"}) {
        o.labelColumn = given;
        Set s(path, &o);
        ASSERT_EQ(0, s.code) << s.message;
        EXPECT_EQ(2, s.d.features);
        EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), s.values());
        EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), s.labels());
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), s.names());
    }
    // By default the last column, here numbers: integer labels.
    o.labelColumn = nullptr;
    Set last(file("last.csv", "x,species,y\n1,7,2\n3,8,4\n5,9,6\n"), &o);
    ASSERT_EQ(0, last.code) << last.message;
    EXPECT_EQ(DATA_FORMAT_CSV, last.d.format);
    EXPECT_EQ((std::vector<double>{1, 7, 3, 8, 5, 9}), last.values());
    EXPECT_EQ((std::vector<std::string>{"2", "4", "6"}), last.names());
    const struct {
        const char *given;
        std::string text;
    } refused[] = {
        {"kind", "'kind' is neither a column name of the first line nor a position from 0 to 2"},
        {"3", "'3' is neither a column name"},
    };
    for (const auto &r : refused) {
        o.labelColumn = r.given;
        Set s(path, &o);
        // The option is wrong here, not the file, so the code differs from the DATA_MALFORMED of a
        // bad file.
        EXPECT_EQ(DATA_BAD_ARGUMENT, s.code);
        EXPECT_NE(std::string::npos, s.message.find(r.text)) << s.message;
    }
    // The name fits two columns, and the reader refuses it instead of taking the first.
    o.labelColumn = "a";
    Set twice(file("twice.csv", "a,a,b\n1,2,x\n"), &o);
    EXPECT_NE(std::string::npos, twice.message.find("names 2 columns 'a'; give the label column by its position"))
        << twice.message;
}

TEST_F(ReaderTest, IntegerLabelsAreTheirNumbers)
{
    // Classes sorted by label in a data set; the reader numbers them by first
    // appearance.
    const std::string path = file("ints.csv", "a,label\n1,7\n2,-1\n3,7\n4,3\n5,+3\n6,7.0\n");
    Set s(path);
    ASSERT_EQ(0, s.code) << s.message;
    EXPECT_EQ((std::vector<std::string>{"-1", "3", "7"}), s.names());
    EXPECT_EQ((std::vector<int32_t>{2, 0, 2, 1, 1, 2}), s.labels());
    data_options o;
    data_options_default(&o);
    const Stream stream = readStream(path, o);
    // In a chunk the labels are the integers themselves, not places in the class list: the second
    // row carries -1, although its class is listed at place 1.
    EXPECT_EQ((std::vector<int32_t>{7, -1, 7, 3, 3, 7}), stream.labels);
    EXPECT_EQ((std::vector<std::string>{"7", "-1", "3"}), stream.classes);
}

TEST_F(ReaderTest, CsvFaultsNameTheLineTheFieldAndTheColumn)
{
    const struct {
        const char *name;
        // A std::string because one case contains a NUL byte: its length of 13 is passed
        // explicitly, as a plain literal would end at the NUL.
        std::string text;
        std::string tail;
    } cases[] = {
        {"too few fields", "a,b,y\n1,2,x\n1,2\n", ":3: 2 fields, but the first line names 3 columns"},
        {"too many fields", "a,b,y\n1,2,x,4\n", ":2: 4 fields, but the first line names 3 columns; expected a first line of column names"},
        {"not a number", "a,b,y\n1,2,x\n1,x2,x\n", ":3, field 2 (b): 'x2' is not a number (a missing value is"},
        {"infinite", "a,b,y\n1,inf,x\n", ":2, field 2 (b): 'inf' is infinite"},
        {"beyond double", "a,b,y\n1,-1e999,x\n", ":2, field 2 (b): '-1e999' is beyond the range of double"},
        {"missing label", "a,b,y\n1,2,\n", ":2, field 3 (y): the label is missing"},
        {"a name among integer labels", "a,y\n1,2\n1,two\n", ":3, field 2 (y): label 'two' is not a whole number, but the labels of this column are (as on line 2)"},
        {"a fraction among integer labels", "a,y\n1,2\n1,2.5\n", ":3, field 2 (y): label '2.5' is not a whole number"},
        {"a label beyond int32", "a,y\n1,2\n1,2147483648\n", ":3, field 2 (y): label '2147483648' is beyond"},
        {"empty line before a row", "a,y\n1,x\n\n2,x\n", ":3: empty line before the row on line 4"},
        {"quote not closed", "a,y\n\"1,x\n", ":2, field 1 (a): quote not closed"},
        {"text after a quote", "a,y\n\"1\"2,x\n", ":2, field 1 (a): text after the closing quote"},
        {"quote inside a field", "a,y\n1,x\"y\n", ":2, field 2 (y): quote inside an unquoted field"},
        {"NUL byte", std::string("a,y\n1,x\n2,\0y\n", 13), ":3: NUL byte at byte 3 of the line"},
        {"stray carriage return", "a,y\n1\r,x\n", ":2: carriage return not followed by a line feed at byte 2"},
        {"a first line of numbers", "1.5,2,3\n1,2,x\n", ":1: the first line holds numbers, not column names; expected a first line of column names, as 'sepal_length,sepal_width,species'"},
        {"one column", "a\n1\n", ":1: the first line names 1 column; expected the feature columns and a label column"},
        {"empty file", "", ":1: empty file; expected a first line of column names"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("bad.csv", c.text);
        Set s(path);
        EXPECT_EQ(DATA_MALFORMED, s.code);
        // Compares as many characters as are expected, so the message may go on after the tail.
        EXPECT_EQ(path + c.tail, s.message.substr(0, path.size() + c.tail.size())) << s.message;
    }
    // What is allowed: quotes around any field, CRLF, a byte order mark,
    // empty lines at the end, spaces around fields.
    Set fine(file("fine.csv", "\xEF\xBB\xBF\"a\", b ,y\r\n\"1.5\", 2 ,\"x, \"\"quoted\"\"\"\r\n3,4,y\n\n \n"));
    // Doubled quotes inside a quoted field read as one quote, and the closing lines, one of them
    // holding a space, add no row: two rows of two values remain.
    ASSERT_EQ(0, fine.code) << fine.message;
    EXPECT_EQ((std::vector<double>{1.5, 2, 3, 4}), fine.values());
    EXPECT_EQ((std::vector<std::string>{"x, \"quoted\"", "y"}), fine.names());
}

TEST_F(ReaderTest, ChunksStayBoundedAndFollowEachOther)
{
    const std::string text = ragged(20000, 5);
    const std::string path = file("big.csv", text);
    Set whole(path);
    ASSERT_EQ(0, whole.code) << whole.message;
    data_options o;
    data_options_default(&o);
    o.chunkBytes = 16384;
    const Stream s = readStream(path, o);
    ASSERT_EQ(0, s.code) << s.message;
    EXPECT_GT(s.chunkRows.size(), 20u);
    for (int32_t rows : s.chunkRows)
        EXPECT_LE(rows, 16384 / 12) << "a chunk holds about chunkBytes of text";
    // The data has missing cells, and a plain vector comparison would fail on their NaN.
    expectSameValues(whole.values(), s.values);
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma, with a comma", "delta"}), s.classes);
    // Rows are named by their lines.
    data_reader *r = nullptr;
    char message[256];
    ASSERT_EQ(0, data_open(path.c_str(), &o, &r, message, sizeof message));
    char where[256];
    data_describeRow(r, 0, where, sizeof where);
    EXPECT_EQ(path + ":2", std::string(where));
    data_describeRow(r, 12345, where, sizeof where);
    EXPECT_EQ(path + ":12347", std::string(where));
    data_close(&r);
}

TEST_F(ReaderTest, ThreadsGiveWhatOneThreadGives)
{
    // Rows, classes and the first fault, byte for byte, with 1 and 4 threads
    // and parts cut at many places.
    std::string text = ragged(30000, 4);
    const std::string good = file("good.csv", text);
    // Two faults, the earlier named: a bad value deep in the file (line
    // 21001), a wrong width after it.
    size_t at = 0;
    for (int line = 0; line < 21000; ++line)
        at = text.find('\n', at) + 1;
    std::string bad = text;
    bad.insert(at, "1,2,3,x y,alpha\n");
    // The second fault goes in at the start of a line at least 100000 bytes further on. That is
    // more than the 65536 byte chunk, so the two can fall to different chunks or threads, and the
    // later one must still not be the one reported.
    bad.insert(bad.find('\n', at + 100000) + 1, "1,2\n");
    const std::string faulty = file("faulty.csv", bad);
    data_pool *pool = nullptr;
    ASSERT_EQ(0, data_pool_new(4, &pool));
    for (int64_t chunk : {int64_t(0), int64_t(65536), int64_t(200000)}) {
        SCOPED_TRACE(chunk);
        data_options one, four;
        data_options_default(&one);
        one.chunkBytes = chunk;
        // Copied from one, so that the pool is the sole difference between the two readings.
        four = one;
        four.pool = pool;
        const Stream a = readStream(good, one), b = readStream(good, four);
        ASSERT_EQ(0, a.code) << a.message;
        ASSERT_EQ(0, b.code) << b.message;
        ASSERT_EQ(a.values.size(), b.values.size());
        // Compares bytes because NaN is unequal to itself; this also tells 0 from -0. The sizes
        // were asserted first, so the comparison stays inside both arrays.
        EXPECT_EQ(0, std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)));
        EXPECT_EQ(a.labels, b.labels);
        EXPECT_EQ(a.classes, b.classes);
        const Stream c = readStream(faulty, one), d = readStream(faulty, four);
        EXPECT_EQ(DATA_MALFORMED, c.code);
        EXPECT_EQ(c.message, d.message);
        EXPECT_NE(std::string::npos, c.message.find(":21001, field 4 (f3): 'x y' is not a number")) << c.message;
    }
    // Deleted after the last readStream, which has closed its reader by the time it returns.
    data_pool_delete(&pool);
}

TEST_F(ReaderTest, SharesOfCsvPutTogetherGiveTheWhole)
{
    const std::string path = file("shares.csv", ragged(3000, 3));
    Set whole(path);
    ASSERT_EQ(0, whole.code) << whole.message;
    for (int32_t shares : {2, 5, 13}) {
        std::vector<double> values;
        std::vector<std::string> labels;
        // Shares are taken in rising order, so appending them must give the rows in file order.
        for (int32_t s = 0; s < shares; ++s) {
            dataset part{};
            char message[512];
            ASSERT_EQ(0, dataset_readShare(path.c_str(), s, shares, &part, message, sizeof message)) << message;
            values.insert(values.end(), part.values, part.values + static_cast<size_t>(part.rows) * part.features);
            // Each share numbers the classes it sees: compare by name.
            for (int32_t i = 0; i < part.rows; ++i)
                labels.emplace_back(part.classNames[part.labels[i]]);
            // The values and names were copied out above, so the share can be freed before the
            // next is read.
            dataset_free(&part);
        }
        expectSameValues(whole.values(), values);
        std::vector<std::string> expected;
        for (int32_t label : whole.labels())
            expected.emplace_back(whole.names()[static_cast<size_t>(label)]);
        EXPECT_EQ(expected, labels) << shares << " shares";
    }
}

TEST_F(ReaderTest, StandardInputIsAPipe)
{
    const std::string text = slurp(kPandas + "iris.csv");
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // Keeps the real standard input so that it can be put back after the test has replaced it.
    const int saved = dup(STDIN_FILENO);
    dup2(pipeEnds[0], STDIN_FILENO);
    close(pipeEnds[0]);
    // A separate thread, because a pipe holds a limited amount: writing the whole text before
    // reading could block with nobody to empty it.
    std::thread writer([&] {
        // In pieces, as a pipe delivers them.
        for (size_t at = 0; at < text.size(); at += 777)
            if (write(pipeEnds[1], text.data() + at, std::min<size_t>(777, text.size() - at)) < 0)
                break;
        // Closing the write end is what gives the reader its end of file; while it stays open, the
        // read would wait for more.
        close(pipeEnds[1]);
    });
    Set piped("-");
    writer.join();
    // Standard input is restored before the assertions, so a failure that leaves the test early
    // does not leave the pipe in its place for later tests.
    dup2(saved, STDIN_FILENO);
    close(saved);
    Set direct(kPandas + "iris.csv");
    ASSERT_EQ(0, piped.code) << piped.message;
    EXPECT_EQ(direct.values(), piped.values());
    EXPECT_EQ(direct.labels(), piped.labels());
    Set none(file("x.csv", "a,y\n1,zz\n"));
    EXPECT_EQ(0, none.code);
}

TEST_F(ReaderTest, NpyFilesReadAsNumpyWroteThem)
{
    Set csv(kIris);
    ASSERT_EQ(0, csv.code);
    data_options o;
    data_options_default(&o);
    const std::string y = kNpy + "iris_y.npy", names = kNpy + "iris_names.npy", bytes = kNpy + "iris_names_bytes.npy";
    for (const std::string &labels : {y, names, bytes}) {
        for (const char *x : {"iris_X.npy", "iris_X_big.npy"}) {
            SCOPED_TRACE(std::string(x) + " " + labels);
            // The braced list holds copies of the three strings, so this pointer is good inside
            // the loop only; labelsPath is set again before the next read.
            o.labelsPath = labels.c_str();
            Set s(kNpy + x, &o);
            ASSERT_EQ(0, s.code) << s.message;
            EXPECT_EQ(DATA_FORMAT_NPY, s.d.format);
            EXPECT_EQ(csv.values(), s.values());
            EXPECT_EQ(csv.labels(), s.labels());
            const std::vector<std::string> integers = {"0", "1", "2"};
            // The class names come from the labels file: the integer file gives '0', '1', '2', the
            // two name files give the species as in the CSV.
            EXPECT_EQ(labels == y ? integers : csv.names(), s.names());
        }
    }
    // float32 in Fortran order: the floats of the values.
    o.labelsPath = y.c_str();
    Set f32(kNpy + "iris_X_f32_fortran.npy", &o);
    ASSERT_EQ(0, f32.code) << f32.message;
    // The expected value is rounded to float and widened again: 5.1 becomes about 5.0999999.
    // Fortran order stores column after column, so the match by k also shows that the values were
    // put back row by row.
    for (size_t k = 0; k < csv.values().size(); ++k)
        ASSERT_EQ(static_cast<double>(static_cast<float>(csv.values()[k])), f32.values()[k]) << k;
    // The labels in the last column, or a column given by position.
    o.labelsPath = nullptr;
    Set xy(kNpy + "iris_Xy.npy", &o);
    ASSERT_EQ(0, xy.code) << xy.message;
    EXPECT_EQ(csv.values(), xy.values());
    EXPECT_EQ(csv.labels(), xy.labels());
    // Column 4 is the last of five, so this must give the same labels as the default.
    o.labelColumn = "4";
    Set fourth(kNpy + "iris_Xy.npy", &o);
    ASSERT_EQ(0, fourth.code) << fourth.message;
    EXPECT_EQ(csv.labels(), fourth.labels());
    // For a prediction, labelled or not as the width tells.
    dataset either{};
    char message[512];
    // Four features are wanted: a width of five leaves one column for the labels, while a width of
    // four means there are none.
    ASSERT_EQ(0, dataset_readWithFeatures((kNpy + "iris_Xy.npy").c_str(), 4, &either, message, sizeof message)) << message;
    EXPECT_NE(nullptr, either.labels);
    // Freed before the same variable is filled again, or the first arrays would be lost.
    dataset_free(&either);
    ASSERT_EQ(0, dataset_readWithFeatures((kNpy + "iris_X.npy").c_str(), 4, &either, message, sizeof message)) << message;
    EXPECT_EQ(nullptr, either.labels);
    // 150 rows of 4 features are 600 values.
    EXPECT_EQ(csv.values(), std::vector<double>(either.values, either.values + 600));
    dataset_free(&either);
    // Labels must be whole numbers: the sepal lengths are not.
    o.labelColumn = "0";
    // The first value, 5.1, shows as 5.0999999999999996 because the message prints 17 significant
    // digits. Rows of an array count from 0, unlike the lines of a CSV file.
    Set first(kNpy + "iris_Xy.npy", &o);
    EXPECT_EQ(DATA_MALFORMED, first.code);
    EXPECT_NE(std::string::npos, first.message.find("iris_Xy.npy, row 0, column 0: label 5.0999999999999996 is not a whole number"))
        << first.message;
}

TEST_F(ReaderTest, NpyHeadersAreCheckedStrictly)
{
    const std::string good = slurp(kNpy + "iris_X.npy");
    // Swaps the first occurrence of a piece of the good file. The replacements used below are as
    // long as what they replace, so the header keeps its length and the elements their place. If
    // the piece is not there, the check names it before replace throws.
    const auto edited = [&](const std::string &from, const std::string &to) {
        std::string b = good;
        const size_t at = b.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        b.replace(at, from.size(), to);
        return b;
    };
    const struct {
        const char *name;
        std::string path;
        // The sizes in these texts come from a header of 128 bytes and 150 * 4 doubles of 8 bytes:
        // 128 + 4800 = 4928. The truncated file is one double short at 4920, the long one has one
        // too many at 4936. The header's final line feed is byte 127, which one case turns into a
        // space.
        std::string text;
    } cases[] = {
        {"integers", kNpy + "wrong_dtype.npy", "its values are not float64 or float32"},
        {"three dimensions", kNpy + "three_dims.npy", "its shape has 3 dimensions; mthb reads 1 or 2"},
        {"one dimension", kNpy + "one_dim.npy", "a 1-dimensional array of 5 values"},
        {"objects", kNpy + "objects.npy", "its dtype '|O' is not one mthb reads"},
        {"truncated", kNpy + "truncated.npy", "4920 bytes, but its header's shape and type take 4928"},
        {"bytes after the elements", kNpy + "extra_bytes.npy", "4936 bytes, but its header's shape and type take 4928"},
        {"an unknown key", file("key.npy", edited("'fortran_order'", "'fortran_ordeX'")), "the key 'fortran_ordeX'"},
        {"a float of 2 bytes", file("f2.npy", edited("'<f8'", "'<f2'")), "a float of 2 bytes; save float64 or float32"},
        {"no byte order", file("f8.npy", edited("'<f8'", "'|f8'")), "gives no byte order"},
        {"a newer version", file("v4.npy", edited(std::string("NUMPY\x01", 6), std::string("NUMPY\x04", 6))),
         "a .npy file of a version mthb does not read"},
        {"no line feed", file("lf.npy", good.substr(0, 127) + " " + good.substr(128)), "does not end with a line feed"},
        {"text after the dict", file("after.npy", edited("}         ", "} x       ")), "text after the dict"},
    };
    data_options o;
    data_options_default(&o);
    const std::string y = kNpy + "iris_y.npy";
    // The labels file is a good one in all of these cases, so the refusal has to come from the
    // data file.
    o.labelsPath = y.c_str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Set s(c.path, &o);
        EXPECT_EQ(DATA_MALFORMED, s.code);
        // Found at 0, so the message begins with the path of the refused file.
        EXPECT_EQ(0u, s.message.find(c.path + ": ")) << s.message;
        EXPECT_NE(std::string::npos, s.message.find(c.text)) << s.message;
    }
    // Labels that do not fit the rows.
    const std::string five = kNpy + "one_dim.npy";
    // The one-dimensional file refused above as data is taken here as a list of labels, and fails
    // on its count.
    o.labelsPath = five.c_str();
    Set mismatch(kNpy + "iris_X.npy", &o);
    EXPECT_EQ(DATA_MALFORMED, mismatch.code);
    EXPECT_NE(std::string::npos, mismatch.message.find("5 labels for the 150 rows")) << mismatch.message;
}
