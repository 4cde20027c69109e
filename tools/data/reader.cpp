// reader.cpp - the reader of reader.h: the format told from the first bytes,
// the header and first row read on the calling thread, then chunks of rows:
// text cut into parts of whole lines parsed on the pool's threads and put
// together in file order (rows, classes, the first fault), or .npy rows read
// and converted.
#include "reader.h"

#include "input.hpp"
#include "npy.hpp"
#include "numbers.hpp"
#include "split.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using data::Dialect;
using data::Problem;

// 16 * 1048576 = 16777216 bytes. data_open puts it in place of a chunkBytes of 0 or less, so
// nextSpan and nextNpy work from a positive size.
constexpr int64_t kDefaultChunkBytes = 16 << 20;

// The attribute makes the compiler check the arguments of a call against its pattern. It stands on
// a declaration of its own because GCC does not accept it in this place on a definition.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// vsnprintf cuts the result at 1023 bytes and a zero, so a long name from the file shortens the
// message instead of overrunning text. Inside data_reader the member format hides this function,
// hence the calls written ::format.
std::string format(const char *pattern, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Zero takes the s too: "0 fields", "1 field", "2 fields".
const char *plural(int64_t n)
{
    return n == 1 ? "" : "s";
}

// Signs, spaces and decimal points are refused, as is empty text, so std::stoll on an accepted
// text cannot fail for want of digits. The length is not bounded here: callers test it as well, or
// stoll could throw on overflow.
bool allDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A class index in the header of counts: strictly decimal, 1 or more.
bool countOf(const std::string &text, int64_t low, int64_t high, int64_t &value)
{
    // Eighteen digits reach at most 999999999999999999, which fits int64_t, so stoll cannot throw.
    // Leading zeros count towards the eighteen. value is written even when the range test below
    // then refuses it.
    if (!allDigits(text) || text.size() > 18)
        return false;
    value = std::stoll(text);
    return value >= low && value <= high;
}

// The storage of a chunk: replaced whole by each chunk, so it grows without
// keeping what it held and without setting what it gets (the parse writes
// every element; on several threads, each touches its own pages first).
template <class T>
class Block {
public:
    T *reserve(size_t count)
    {
        if (count > capacity_) {
            // A quarter more than asked spares an allocation when the next chunk is slightly
            // larger: a request for 1000 gets 1250, and a later one for 1200 reuses it.
            const size_t grown = count + count / 4;
            // The new array exists before the old one is freed, so a bad_alloc leaves data_ and
            // capacity_ as they were. On success, pointers handed out earlier are dead.
            data_.reset(new T[grown]);
            capacity_ = grown;
        }
        return data_.get();
    }
    T *data() { return data_.get(); }
    // No bounds check: k must be below the count last passed to reserve, and the element must have
    // been written since, because reserve leaves it unset.
    T &operator[](size_t k) { return data_[k]; }

private:
    std::unique_ptr<T[]> data_;
    size_t capacity_ = 0;
};

} // namespace

// One open file, from data_open to data_close. Opening fills format, layout and, for a header of
// counts, the classes; later calls of data_next move lines, rowsRead and linesConsumed forward and
// overwrite values and labels, so the pointers in a data_chunk last until the next call at most.
// The parse tasks read layout at the same time, so it must not change while they run. One thread
// at a time may use a reader: even data_describeRow can update the cached linesBeforeRows.
struct data_reader {
    // A copy of the caller's struct, but the strings and the pool in it are still the caller's:
    // data_next reads missingRefused and pool again, so both must outlive the reader.
    data_options options;
    std::string path, shownPath;
    data::Input input;
    // Built from input, so it stays declared after it: members are initialised in order of
    // declaration. The same holds for labelsInput and labelsLines.
    data::Lines lines{input};
    int32_t format = 0;
    bool share = false;

    // Text.
    data::Layout layout;
    std::vector<std::string> headerNames; // CSV: the first line's names
    // The names of headerNames without the label column, so that index f matches feature f of a
    // row. Empty for a header of counts and for .npy, where data_getFeatureName gives nullptr.
    std::vector<std::string> featureNames;
    int64_t declared = 0;         // the rows a header of counts announces
    // Kept so that lineOfIndex can count the lines before the share later, when a message first
    // needs them.
    int64_t shareFirst = 0;       // the offset of a share's first line
    int64_t linesBeforeRows = -1; // lines before the first row's line (-1: not counted yet)
    int64_t linesConsumed = 0;    // lines of the spans read so far
    int64_t pendingBlank = -1;    // an empty line not yet followed by a row: its index among the lines read
    int64_t pendingBlankOffset = 0;
    // One element per task of the current span; resized and reset by nextSpan, while tasks touch
    // just the element of their own index.
    std::vector<data::Part> parts;

    // .npy.
    data::NpyHeader npy;
    data::Input labelsInput;
    data::Lines labelsLines{labelsInput};
    data::NpyHeader labelsNpy;
    std::string labelsShown;
    bool labelsFile = false;
    // Stays -1 when the data file holds no labels; the column test in nextNpy then matches no
    // column.
    int64_t labelColumnNpy = -1;
    std::vector<char> raw, rawLabels;

    // Rows and classes.
    int64_t rowsRead = 0;
    Block<double> values;
    Block<int32_t> labels;
    data::Names names;                                 // names in order of first appearance
    std::vector<int32_t> classLabels;                  // the label of each class
    std::unordered_map<int32_t, int32_t> integerClass; // integer label -> class
    // Grows together with classLabels in noteIntegerLabel, so element k names class k. Stays empty
    // when the labels are names; those live in names.
    std::vector<std::string> integerNames;
    // Chooses the tables that hold the classes: integerClass and integerNames when true, names
    // when false. It is settled while opening, before a row is converted.
    bool integerLabels = false;

    // ---- Messages ----

    std::string where(int64_t line, int64_t field) const
    {
        std::string w = shownPath;
        if (line > 0)
            w += ::format(":%lld", static_cast<long long>(line));
        if (field > 0) {
            w += ::format(", field %lld", static_cast<long long>(field));
            if (layout.dialect == Dialect::csv && field <= static_cast<int64_t>(headerNames.size()) &&
                !headerNames[static_cast<size_t>(field - 1)].empty())
                w += " (" + data::shown(headerNames[static_cast<size_t>(field - 1)]) + ")";
        }
        return w + ": ";
    }

    // Returns code so that a caller can write "return fail(...)". The text goes through "%s",
    // since it may quote a percent sign from the file, and is cut to size; a null message or a
    // size of 0 drops the text and keeps the code.
    int fail(int code, const std::string &text, char *message, size_t size)
    {
        if (message && size > 0)
            std::snprintf(message, size, "%s", text.c_str());
        return code;
    }
    int malformed(int64_t line, int64_t field, const std::string &text, char *message, size_t size)
    {
        return fail(DATA_MALFORMED, where(line, field) + text, message, size);
    }
    // Callers pass errno straight after the failed read. With 0 there, strerror would report
    // success, so EIO takes its place.
    int cannotRead(int error, char *message, size_t size)
    {
        return fail(DATA_CANNOT_READ, shownPath + ": read error: " + std::strerror(error ? error : EIO), message, size);
    }
    int noMemory(char *message, size_t size)
    {
        return fail(DATA_NO_MEMORY, shownPath + ": out of memory", message, size);
    }

    static std::string expectedFirstLine()
    {
        return "expected a first line of column names, as 'sepal_length,sepal_width,species' (pandas: "
               "df.to_csv(index=False)), or the header of counts 'rows,features,class names...'";
    }

    std::string problemText(const Problem &p) const;

    // ---- Lines ----

    // The lines before offset, counted from the start of the file; -1 when
    // they cannot be.
    int64_t countLinesBefore(int64_t offset)
    {
        // Reads at most 1 MiB at a time. For offset 0 the block gets one byte, the loop does not
        // run and the count is 0.
        const int64_t size = std::min<int64_t>(offset, 1 << 20);
        std::unique_ptr<char[]> block(new char[static_cast<size_t>(size > 0 ? size : 1)]);
        int64_t count = 0;
        for (int64_t at = 0; at < offset;) {
            const int64_t got = input.read(at, block.get(), std::min<int64_t>(size, offset - at), nullptr);
            // The end of the file before offset is a failure too: a count of part of the lines
            // would make later messages name wrong ones.
            if (got <= 0)
                return -1;
            count += std::count(block.get(), block.get() + got, '\n');
            at += got;
        }
        return count;
    }

    // The line of the index-th line read since the rows began (0-based): a
    // share counts the lines before it the first time it needs them; -1 when
    // they cannot be counted.
    int64_t lineOfIndex(int64_t index)
    {
        // For a share this reads the file from its start up to shareFirst, which is why it waits
        // for a message. A failed count leaves -1, so the next call tries again.
        if (linesBeforeRows < 0)
            linesBeforeRows = countLinesBefore(shareFirst);
        return linesBeforeRows < 0 ? -1 : linesBeforeRows + 1 + index;
    }

    // ---- Classes ----

    int32_t classOfName(std::string_view name)
    {
        // An index equal to the size before the call marks a new name. The label of a named class
        // is its own index, so names a, b, a give the labels 0, 1, 0, and classLabels holds 0, 1.
        const int32_t before = names.size();
        const int32_t k = names.find(name);
        if (k == before)
            classLabels.push_back(k);
        return k;
    }

    // Classes are numbered by first appearance, not by value: labels 5, 3, 5 make 5 class 0 and 3
    // class 1. Callers must therefore pass the labels in file order.
    void noteIntegerLabel(int32_t label)
    {
        if (integerClass.find(label) != integerClass.end())
            return;
        // The size before the push is the index of the new class, so this line has to come before
        // the push_back below.
        integerClass.emplace(label, static_cast<int32_t>(classLabels.size()));
        classLabels.push_back(label);
        integerNames.push_back(std::to_string(label));
    }

    int lineFailure(int got, int64_t index, char *message, size_t size);
    int openText(char *message, size_t size);
    std::string readNpyHeader(data::Input &in, data::Lines &from, data::NpyHeader &h);
    int openNpy(char *message, size_t size);
    // Set by nextSpan once lines has no more text. It lets nextText tell the end of the file from
    // a span that held empty lines alone, as both leave chunk->rows at 0.
    bool ended = false;
    int nextText(data_chunk *chunk, char *message, size_t size);
    int nextSpan(data_chunk *chunk, char *message, size_t size);
    int nextNpy(data_chunk *chunk, char *message, size_t size);
    int endOfShare(char *message, size_t size);
};

// Words a fault that splitFields or a part's parse recorded; the caller adds the place with
// malformed. Several kinds quote layout (features, columns, classes, firstRowLine), so those
// fields must be filled before a row's fault is worded.
std::string data_reader::problemText(const Problem &p) const
{
    const data::Layout &L = layout;
    switch (p.kind) {
    case Problem::nul:
        return ::format("NUL byte at byte %lld of the line; the file is not text", static_cast<long long>(p.column));
    case Problem::cr:
        return ::format("carriage return not followed by a line feed at byte %lld of the line; if the line ends "
                        "are CR only (old Mac files), convert them to LF or CRLF",
                        static_cast<long long>(p.column));
    case Problem::quoteCounts:
        return "quotes are only allowed in class names";
    case Problem::tooLong:
        return ::format("line longer than the limit of %ld bytes", DATA_MAX_LINE);
    case Problem::fieldsCounts:
        return ::format("%lld field%s; expected %ld values and a class index", static_cast<long long>(p.count),
                        plural(p.count), static_cast<long>(L.features));
    // For rows that may or may not carry a class index, the first sample settled which, so the
    // message points to that line as the standard.
    case Problem::fieldsEither:
        return ::format("%lld field%s; expected %ld values %s, as in the first sample (line %lld)",
                        static_cast<long long>(p.count), plural(p.count), static_cast<long>(L.features),
                        L.labelColumn >= 0 ? "and a class index" : "and no class index",
                        static_cast<long long>(L.firstRowLine));
    case Problem::valueCounts:
        return ::format("'%s' is not a finite number", p.text.c_str());
    case Problem::classIndex:
        // Indices start at 0: three classes allow 0 to 2.
        return ::format("'%s' is not a class index from 0 to %d", p.text.c_str(), static_cast<int>(L.classes - 1));
    case Problem::fieldsCsv:
        return ::format("%lld field%s, but the first line names %lld column%s", static_cast<long long>(p.count),
                        plural(p.count), static_cast<long long>(L.columns), plural(L.columns));
    case Problem::valueCsv:
        return ::format("'%s' is not a number (a missing value is an empty field, NA, N/A, ? or NaN)", p.text.c_str());
    case Problem::infinite:
        return ::format("'%s' is infinite; every value must be a finite number or missing", p.text.c_str());
    case Problem::overflow:
        return ::format("'%s' is beyond the range of double precision; rescale the feature", p.text.c_str());
    case Problem::labelMissing:
        return "the label is missing; every row needs one";
    case Problem::missingValue:
        // An empty field has no text to quote, so it gets a wording of its own. The reason after
        // the semicolon is the caller's missingRefused when there is one.
        return (p.text.empty() ? std::string("an empty field is a missing value")
                               : ::format("'%s' is a missing value", p.text.c_str())) +
               "; " + (options.missingRefused ? options.missingRefused : "every value is needed");
    // openText took the kind of the labels from the first row, so the message names that row as
    // the one to agree with.
    case Problem::labelInteger:
        return ::format("label '%s' is not a whole number, but the labels of this column are (as on line %lld); "
                        "write every label as a whole number, or every label as a name",
                        p.text.c_str(), static_cast<long long>(L.firstRowLine));
    case Problem::labelRange:
        return ::format("label '%s' is beyond the labels from -2147483648 to 2147483647", p.text.c_str());
    case Problem::quoteOpen:
        return "quote not closed; a quoted field ends on its line";
    case Problem::quoteText:
        return "text after the closing quote; a quote inside a quoted field is written twice";
    case Problem::quoteInside:
        return L.dialect == Dialect::counts ? "quote inside a class name; put the whole name in quotes and write a "
                                              "quote inside it twice"
                                            : "quote inside an unquoted field; put the whole field in quotes and write "
                                              "a quote inside it twice";
    default:
        return "malformed line";
    }
}

// ---- Options ----------------------------------------------------------------------

extern "C" void data_options_default(data_options *options)
{
    // Zero bytes stand for the plain case: no label column or labels file named, no expected
    // number of features, the whole file rather than a share, no pool, and a chunkBytes that
    // data_open replaces by its default.
    std::memset(options, 0, sizeof *options);
    options->labels = DATA_LABELS_REQUIRED;
}

// ---- Opening text -----------------------------------------------------------------

// A failure of Lines: a read error, or a line too long (the index-th line
// since the rows began; -1: the header).
int data_reader::lineFailure(int got, int64_t index, char *message, size_t size)
{
    // -1 is a read error, with errno still as the read left it; other negative results are taken
    // as a line over the limit.
    if (got == -1)
        return cannotRead(errno, message, size);
    const int64_t line = index < 0 ? 1 : lineOfIndex(index);
    return malformed(line < 0 ? 0 : line, 0, ::format("line longer than the limit of %ld bytes", DATA_MAX_LINE), message,
                     size);
}

namespace {

bool startsUtf16(const char *text, size_t length)
{
    // The byte order mark of UTF-16: FF FE for little-endian, FE FF for big-endian.
    return length >= 2 &&
           ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

// A label column given as a name or a 0-based position among the columns:
// "" and the column, or why not.
std::string resolveColumn(const char *given, const std::vector<std::string> &names, int64_t columns, int64_t &column)
{
    // Without a given column, the last one holds the labels.
    if (!given) {
        column = columns - 1;
        return "";
    }
    const std::string text = given;
    int64_t found = -1, count = 0;
    // The search goes on after a match, to learn whether the name is repeated. A repeated name is
    // refused rather than settled by taking the first.
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == text) {
            if (found < 0)
                found = static_cast<int64_t>(k);
            ++count;
        }
    if (count > 1)
        return "the first line names " + std::to_string(count) + " columns '" + data::shown(text) +
               "'; give the label column by its position (0-based)";
    // A name wins over a position. With the columns "5", "a", "b", a given "5" is column 0 by
    // name, while "1" matches no name and falls through to position 1.
    if (found >= 0) {
        column = found;
        return "";
    }
    // Fewer than 12 digits keep stoll from overflowing. Positions are 0-based, so columns itself
    // is already out of range.
    if (allDigits(text) && text.size() < 12 && std::stoll(text) < columns) {
        column = std::stoll(text);
        return "";
    }
    return "--label '" + data::shown(text) + "' is neither a column name of the first line nor a position from 0 to " +
           std::to_string(columns - 1);
}

// Whether a label of the first row makes the labels integers.
bool wholeNumber(const std::string &label)
{
    // "3", "+3", "3.0" and "1e2" are whole; "2.5", an empty label and "setosa" are not. openText
    // asks this of the first row's label, and the answer holds for the whole column.
    const char *b = label.data(), *e = b + label.size();
    long long whole = 0;
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
    const char *from = b < e && *b == '+' ? b + 1 : b;
    const std::from_chars_result r = std::from_chars(from, e, whole);
    if (from < e && r.ec == std::errc() && r.ptr == e)
        return true;
    // Reached by forms that are no plain integer, such as "3.0", and by integers too long for long
    // long. Missing and infinite results are not FINITE, so they do not count as whole.
    double v = 0;
    return data::parseNumber(b, e, v) == DATA_NUMBER_FINITE && v == std::floor(v);
}

} // namespace

// Decides what a text file is and where its rows begin. It reads the header line, peeks at the
// first row without consuming it, chooses between a header of counts and one of column names, and
// fills layout for the parse. Last, it points lines at the rows, or at the lines of the share. The
// format has to be known before a fault in the header is reported, since the two formats word it
// differently.
int data_reader::openText(char *message, size_t size)
{
    data::LineView header;
    int64_t offset = 0;
    int got = lines.nextLine(&header, &offset);
    if (got == 0)
        return malformed(1, 0, "empty file; " + expectedFirstLine(), message, size);
    if (got < 0)
        return lineFailure(got, -1, message, size);
    // A UTF-8 byte order mark is skipped; UTF-16 is named as such.
    const char *text = header.begin;
    // text and length keep the line as read, mark included; only header.begin moves past a UTF-8
    // mark. The UTF-16 test below needs the first bytes.
    const size_t length = static_cast<size_t>(header.end - header.begin);
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        header.begin += 3;
    // UTF-16 without a mark shows by where the first zero byte falls in plain Latin text: "a" is
    // 61 00 in little-endian, so byte 1, and 00 61 in big-endian, so byte 0 with a nonzero byte
    // after it.
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', length));
    if (startsUtf16(text, length) || (nul && (nul - text == 1 || (nul == text && length > 1 && text[1] != '\0'))))
        return malformed(1, 0, "the file is UTF-16 text; save it as UTF-8", message, size);
    // A line feed ends a line here, so a file with CR alone would arrive as one huge header line.
    if (std::memchr(header.begin, '\r', static_cast<size_t>(header.end - header.begin)))
        return malformed(1, 0, "the line ends are CR only (old Mac files); convert them to LF or CRLF", message, size);

    Problem problem;
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    // A failure is kept in problem and not returned yet: the counts branch and the CSV branch
    // below report it in different words.
    const bool split = data::splitFields(header, fields, problem, &quoted);
    // The first two fields as written, for a header that breaks the rules of
    // quotes: whole numbers make it a header of counts all the same.
    std::string rawFirst, rawSecond;
    {
        // A copy, cut at plain commas with no regard for quotes, because the split may have failed
        // on the quotes.
        const std::string line(header.begin, header.end);
        const size_t comma = line.find(',');
        const auto trim = [](std::string t) {
            // Text of blanks alone gives npos for both ends; it becomes an empty string, which
            // allDigits refuses.
            const size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
        };
        rawFirst = trim(line.substr(0, comma));
        // With no second comma, find gives npos and the length comes out larger than the line;
        // substr then stops at the line's end.
        if (comma != std::string::npos)
            rawSecond = trim(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    }
    // The first row tells the two text formats apart (and, below, the kind
    // of labels). The header's view is not used after the peek.
    data::LineView first{nullptr, nullptr};
    const char *after = nullptr;
    int64_t firstOffset = 0;
    // Only a read error stops here. Another negative result, like the end of the file, leaves
    // haveFirst false, and the header is judged without a first row.
    got = lines.peekLine(&first, &firstOffset, &after);
    if (got == -1)
        return lineFailure(got, 0, message, size);
    const bool haveFirst = got == 1;
    // Copied because the row is looked at again after the format is chosen: for its number of
    // fields and, in CSV, for its label.
    std::string firstRow = haveFirst ? std::string(first.begin, first.end) : std::string();
    // Commas plus one, quotes ignored: "5.1,3.5,1.4,0.2,0" gives 5. In the counts format quotes
    // belong to class names in the header, so the plain count fits its rows.
    const int64_t firstFields = haveFirst ? 1 + std::count(firstRow.begin(), firstRow.end(), ',') : 0;
    const bool firstBlank = haveFirst && data::isBlank({firstRow.data(), firstRow.data() + firstRow.size()});
    bool counts = false;
    // Whole numbers of rows and features (1 or more), which the first row
    // matches: a header of column names "0,1,2,3,label" (pandas, from a
    // numpy array) is none.
    if (split && fields.size() >= 2 && allDigits(fields[0]) && allDigits(fields[1]) && fields[1].size() < 12 &&
        fields[0].find_first_not_of('0') != std::string::npos) {
        const int64_t claimed = std::stoll(fields[1]);
        // "150,4,setosa,versicolor" above a row of 5 fields claims 4 features, and 5 = 4 + 1 makes
        // it a header of counts. "1,2,3,label" above a row of 4 fields claims 2, and 4 is neither
        // 2 nor 3, so these are column names. With no first row, or an empty one, the digits alone
        // decide.
        counts = claimed >= 1 && (!haveFirst || firstBlank || firstFields == claimed || firstFields == claimed + 1);
    }
    // Broken quotes later in the line do not hide a header of counts: with two leading whole
    // numbers the fault is reported below as one of that format, not as a bad column name.
    if (!split && allDigits(rawFirst) && allDigits(rawSecond))
        counts = true;

    if (counts) {
        // ---- The header of counts: rows,features,class names ----
        format = DATA_FORMAT_COUNTS;
        layout.dialect = Dialect::counts;
        if (options.labelColumn || options.labelsPath)
            return fail(DATA_BAD_ARGUMENT,
                        shownPath + ": a file with the header 'rows,features,class names...' has its class index "
                                    "last; --label and --labels apply to files with a header of column names",
                        message, size);
        // Quotes are allowed in the class names alone.
        if (!split)
            return malformed(1, problem.field,
                             problem.field <= 2 && problem.kind == Problem::quoteInside
                                 ? std::string("quotes are only allowed in class names")
                                 : problemText(problem),
                             message, size);
        // A quoted "150" splits into the same digits as a bare one, so the quotes show in these
        // flags alone.
        for (size_t k = 0; k < 2; ++k)
            if (quoted[k])
                return malformed(1, static_cast<int64_t>(k) + 1, "quotes are only allowed in class names", message,
                                 size);
        // Required labels need rows, features and two classes, hence 4 fields. With optional
        // labels the class names may be left out, hence 2.
        const bool labelled = options.labels == DATA_LABELS_REQUIRED;
        const int64_t count = static_cast<int64_t>(fields.size());
        if (count < (labelled ? 4 : 2))
            return malformed(1, 0,
                             ::format("header has %lld field%s; expected %s", static_cast<long long>(count),
                                      plural(count),
                                      labelled ? "'rows,features,' and at least two class names"
                                               : "'rows,features' and, for labelled rows, class names"),
                             message, size);
        int64_t rows = 0, features = 0;
        if (!countOf(fields[0], 1, INT64_MAX / 4, rows))
            return malformed(1, 1, ::format("'%s' is not a number of rows (1 or more)", data::shown(fields[0]).c_str()),
                             message, size);
        if (!countOf(fields[1], 1, DATA_MAX_FEATURES, features))
            return malformed(1, 2,
                             ::format("'%s' is not a number of features from 1 to %ld", data::shown(fields[1]).c_str(),
                                      DATA_MAX_FEATURES),
                             message, size);
        if (options.features > 0 && features != options.features)
            return malformed(1, 2,
                             ::format("the header announces %lld feature%s; expected %ld%s%s",
                                      static_cast<long long>(features), plural(features),
                                      static_cast<long>(options.features), options.featuresOf ? ", the features of " : "",
                                      options.featuresOf ? options.featuresOf : ""),
                             message, size);
        // Names start at field index 2, and k + 1 is the 1-based field for the message. Two equal
        // names would share one class in classOfName, and the number of classes would then fall
        // short of layout.classes.
        for (int64_t k = 2; k < count; ++k) {
            if (fields[static_cast<size_t>(k)].empty())
                return malformed(1, k + 1, "empty class name", message, size);
            for (int64_t j = 2; j < k; ++j)
                if (fields[static_cast<size_t>(j)] == fields[static_cast<size_t>(k)])
                    return malformed(1, k + 1,
                                     ::format("class name '%s' twice (fields %lld and %lld); every class needs a name "
                                              "of its own",
                                              data::shown(fields[static_cast<size_t>(k)]).c_str(),
                                              static_cast<long long>(j + 1), static_cast<long long>(k + 1)),
                                     message, size);
        }
        declared = rows;
        layout.features = static_cast<int32_t>(features);
        layout.classes = static_cast<int32_t>(count - 2);
        // Registered in header order, so class index 0 in a row is the first name. nextSpan can
        // leave the indices of this format as they are and translates labels for CSV alone.
        for (int64_t k = 2; k < count; ++k)
            classOfName(fields[static_cast<size_t>(k)]);
        // The class index follows the values: with 4 features a row has 5 columns and the label is
        // column 4, counted from 0.
        layout.columns = features + 1;
        layout.labelColumn = features;
        if (!labelled) {
            // Labelled or not, as the first row says.
            layout.eitherMode = true;
            layout.firstRowLine = 2;
            // The length 3 is given because the set contains a zero byte, at which a plain C
            // string would end. A row with one of these bytes is not judged by its commas; the
            // layout stays labelled for the parse.
            const bool plain = firstRow.find_first_of(std::string("\"\r\0", 3)) == std::string::npos;
            if (haveFirst && !firstBlank && plain) {
                // A class index needs names to point at, so a labelled row under a header without
                // class names is refused here.
                if (firstFields == features + 1 && layout.classes == 0)
                    return malformed(2, 0,
                                     ::format("%lld fields: %lld values and a class index, but the header names no "
                                              "classes",
                                              static_cast<long long>(firstFields), static_cast<long long>(features)),
                                     message, size);
                if (firstFields != features && firstFields != features + 1)
                    return malformed(2, 0,
                                     ::format("%lld field%s; expected %lld values, then a class index if the rows are "
                                              "labelled",
                                              static_cast<long long>(firstFields), plural(firstFields),
                                              static_cast<long long>(features)),
                                     message, size);
                if (firstFields == features) {
                    layout.columns = features;
                    layout.labelColumn = -1;
                }
            }
        }
    } else {
        // ---- CSV with a header of column names ----
        format = DATA_FORMAT_CSV;
        layout.dialect = Dialect::csv;
        if (!split)
            return malformed(1, problem.field, problemText(problem), message, size);
        headerNames = fields;
        const int64_t columns = static_cast<int64_t>(fields.size());
        // A first line made of finite numbers alone is taken for data without a header. One field
        // that is empty or not a finite number is enough to make it names, so "0,1,2,label"
        // passes, and so does a column called "NA".
        bool numeric = true;
        for (const std::string &f : fields) {
            double v;
            if (f.empty() || data::parseNumber(f.data(), f.data() + f.size(), v) != DATA_NUMBER_FINITE)
                numeric = false;
        }
        if (numeric)
            return malformed(1, 0, "the first line holds numbers, not column names; " + expectedFirstLine(), message,
                             size);
        layout.columns = columns;
        const int64_t wanted = options.features;
        bool labelled = !options.labelsPath;
        if (options.labelsPath)
            return fail(DATA_BAD_ARGUMENT,
                        shownPath + ": --labels takes the labels of a .npy file of data; a CSV file holds its labels "
                                    "in a column (--label)",
                        message, size);
        // With optional labels the width decides. If 4 features are wanted, 4 columns mean no
        // labels and 5 mean a label column; 6 go on as labelled, leave 5 features and are refused
        // below.
        if (options.labels == DATA_LABELS_OPTIONAL && wanted > 0 && columns == wanted) {
            labelled = false;
            if (options.labelColumn)
                return malformed(1, 0,
                                 ::format("%lld columns, the features of %s alone: there is no label column for "
                                          "--label",
                                          static_cast<long long>(columns),
                                          options.featuresOf ? options.featuresOf : "the model"),
                                 message, size);
        }
        if (labelled && columns < 2)
            return malformed(1, 0,
                             "the first line names 1 column; expected the feature columns and a label column, as "
                             "'sepal_length,sepal_width,species'",
                             message, size);
        // resolveColumn writes layout.labelColumn, which the loop over the feature names and the
        // reading of the first label below depend on.
        if (labelled) {
            const std::string why = resolveColumn(options.labelColumn, fields, columns, layout.labelColumn);
            if (!why.empty())
                return fail(DATA_BAD_ARGUMENT, shownPath + ": " + why, message, size);
        }
        const int64_t features = columns - (labelled ? 1 : 0);
        if (wanted > 0 && features != wanted)
            return malformed(1, 0,
                             ::format("%lld columns; expected %ld features%s%s%s", static_cast<long long>(columns),
                                      static_cast<long>(wanted), options.featuresOf ? " (" : "",
                                      options.featuresOf ? options.featuresOf : "", options.featuresOf ? ")" : "") +
                                 (options.labels == DATA_LABELS_OPTIONAL
                                      ? std::string(" and perhaps a label column")
                                      : std::string()),
                             message, size);
        // Tested on the 64-bit count, before the cast to int32_t below could change it.
        if (features > DATA_MAX_FEATURES)
            return malformed(1, 0,
                             ::format("%lld features, more than the %ld a row may hold", static_cast<long long>(features),
                                      DATA_MAX_FEATURES),
                             message, size);
        layout.features = static_cast<int32_t>(features);
        // The order of the file is kept and the label column is skipped: columns a, b, c with the
        // label at 1 give the features a, c.
        for (int64_t k = 0; k < columns; ++k)
            if (k != layout.labelColumn)
                featureNames.push_back(fields[static_cast<size_t>(k)]);
        // The first row's label decides: a whole number makes integer labels.
        layout.firstRowLine = 2;
        if (labelled && haveFirst) {
            // A row that does not split, or is too short to have a label, settles nothing here and
            // its problem is dropped; the parse meets the same row again and reports it with its
            // place.
            std::vector<std::string> row;
            Problem ignored;
            const data::LineView view{firstRow.data(), firstRow.data() + firstRow.size()};
            if (data::splitFields(view, row, ignored) && layout.labelColumn < static_cast<int64_t>(row.size()))
                layout.integerLabels = wholeNumber(row[static_cast<size_t>(layout.labelColumn)]);
        }
        // layout.integerLabels is for the parts' parse; the reader's own flag chooses the class
        // tables and answers data_hasIntegerLabels. The two must agree.
        integerLabels = layout.integerLabels;
        // Without a reason from the caller, missing values are let through; with one, the parse is
        // told to refuse them and problemText quotes the reason.
        layout.refuseMissing = options.missingRefused != nullptr;
    }

    // The rows: all of them, or the lines that start in the share's range.
    const int64_t rowsStart = lines.position();
    // The header alone comes before the rows. A share that starts further on puts -1 here below.
    linesBeforeRows = 1;
    if (share) {
        const int64_t fileSize = input.size();
        // This share's stop is computed exactly as the next share's start, so neighbouring shares
        // meet without a gap or an overlap.
        const int64_t start = data::shareStart(fileSize, options.share, options.shares);
        const int64_t stop = data::shareStart(fileSize, options.share + 1, options.shares);
        int64_t firstLine = rowsStart;
        // A share whose range starts within the header, or right after it, begins at the first row
        // and needs no search.
        if (start > rowsStart) {
            // The rule of split.hpp: a line starting at start is the share's
            // when the byte before it ends a line; else the share begins after
            // the next line feed.
            char before = 0;
            if (input.read(start - 1, &before, 1, nullptr) != 1)
                return cannotRead(errno, message, size);
            firstLine = start;
            if (before != '\n') {
                // The search goes in steps of 64 KiB, so a long line does not have to fit in
                // memory.
                const int64_t windowSize = 1 << 16;
                std::unique_ptr<char[]> window(new char[windowSize]);
                // Holds when no line feed follows: the share then has no lines, as the last line
                // started before it.
                firstLine = fileSize;
                for (int64_t at = start; at < fileSize;) {
                    const int64_t n = input.read(at, window.get(), windowSize, nullptr);
                    if (n < 0)
                        return cannotRead(errno, message, size);
                    if (n == 0)
                        break;
                    const void *lf = std::memchr(window.get(), '\n', static_cast<size_t>(n));
                    if (lf) {
                        // In "ab\ncd\n" with start 4, byte 3 is 'c', so the line belongs to an
                        // earlier share. The window begins at 'd', its line feed is at index 1,
                        // and the share starts at 4 + 1 + 1 = 6.
                        firstLine = at + (static_cast<const char *>(lf) - window.get()) + 1;
                        break;
                    }
                    at += n;
                }
            }
            linesBeforeRows = -1; // counted when a message needs it
        }
        shareFirst = firstLine;
        // One line longer than a share's range, or a range inside the header, can put stop before
        // firstLine; the range is then made empty instead of negative.
        lines.start(firstLine, stop > firstLine ? stop : firstLine);
    }
    return DATA_OK;
}

// ---- Opening .npy files --------------------------------------------------------

std::string data_reader::readNpyHeader(data::Input &in, data::Lines &from, data::NpyHeader &h)
{
    // Reads the header in up to three steps, taking no byte beyond it, so that from stands at the
    // first element afterwards. nextNpy relies on this for files in C order, and a pipe could not
    // go back. Returns "" or the reason for refusal, without the file's name, because the caller
    // knows which of two files it is.
    unsigned char first[12] = {0};
    const int64_t got = from.read(reinterpret_cast<char *>(first), 10, nullptr);
    if (got < 0)
        return std::string("read error: ") + std::strerror(errno);
    int64_t have = got;
    // Version 1 stores its header length in 2 bytes (6 of magic, 2 of version, 2 of length make
    // 10); later versions use 4, so 2 more bytes are needed before the size is known.
    if (got == 10 && first[6] >= 2) {
        const int64_t more = from.read(reinterpret_cast<char *>(first) + 10, 2, nullptr);
        if (more < 0)
            return std::string("read error: ") + std::strerror(errno);
        have += more;
    }
    const int64_t total = data::npyHeaderSize(first, have);
    if (total == -2)
        return "a .npy file of a version mthb does not read (it reads 1.0, 2.0 and 3.0)";
    if (total < 0)
        return data::looksLikeNpy(reinterpret_cast<const char *>(first), have) ? "a truncated .npy header"
                                                                                : "not a .npy file";
    // The size comes from the file itself, so it is bounded before memory is taken for it.
    if (total > (1 << 24))
        return ::format("its .npy header announces %lld bytes; mthb reads headers up to 16 MiB",
                        static_cast<long long>(total));
    std::vector<char> bytes(static_cast<size_t>(total));
    // The bytes already read go in front, since parseNpyHeader wants the header from its first
    // byte.
    std::memcpy(bytes.data(), first, static_cast<size_t>(have));
    const int64_t rest = from.read(bytes.data() + have, total - have, nullptr);
    if (rest < 0)
        return std::string("read error: ") + std::strerror(errno);
    if (rest < total - have)
        return "a truncated .npy header";
    const std::string why = data::parseNpyHeader(bytes.data(), total, h);
    if (!why.empty())
        return why;
    // A regular file holds exactly the elements of the shape.
    if (in.seekable()) {
        // With a header of 128 bytes, 150 rows of 4 doubles make 128 + 150 * 4 * 8 = 4928 bytes.
        // Both a shorter and a longer file are refused, before a row is read.
        const int64_t expected = h.dataOffset + h.rows * h.cols * h.itemSize;
        if (in.size() != expected)
            return ::format("%lld bytes, but its header's shape and type take %lld", static_cast<long long>(in.size()),
                            static_cast<long long>(expected));
    } else if (h.fortran) {
        // nextNpy gathers the rows of this order from places spread over the file, which takes
        // reads at chosen offsets.
        return "a Fortran-order .npy file cannot be read from a pipe; give its path, or save it in C order "
               "(np.ascontiguousarray)";
    }
    return "";
}

// Settles, before rows are read, where the labels are: in a file of their own, in one column of
// the data, or nowhere. The number of features follows from that. An order matters here: both
// headers are read first, since the checks compare their shapes, and layout.features is set before
// it is compared with the caller's number.
int data_reader::openNpy(char *message, size_t size)
{
    format = DATA_FORMAT_NPY;
    layout.dialect = Dialect::csv; // no column names: messages name rows
    std::string why = readNpyHeader(input, lines, npy);
    // This limit is for the values alone; a labels file may hold integers, booleans or strings as
    // well.
    if (why.empty() && npy.type != data::NpyHeader::float64 && npy.type != data::NpyHeader::float32)
        why = "its values are not float64 or float32 (np.asarray(X, dtype=np.float64) converts them)";
    if (why.empty() && npy.dimensions != 2)
        why = ::format("a 1-dimensional array of %lld values; the data is 2-dimensional, one sample a row "
                       "(X.reshape(-1, 1) for one feature)",
                       static_cast<long long>(npy.rows));
    if (!why.empty())
        return fail(DATA_MALFORMED, shownPath + ": " + why, message, size);
    if (share)
        return fail(DATA_BAD_ARGUMENT, shownPath + ": a .npy file is not read in shares", message, size);
    const int64_t cols = npy.cols;
    bool labelled = options.labels == DATA_LABELS_REQUIRED;
    if (options.labelsPath) {
        // Two sources of labels would contradict each other, so the pair is refused before the
        // labels file is opened.
        if (options.labelColumn)
            return fail(DATA_BAD_ARGUMENT, "--label and --labels exclude each other", message, size);
        labelsShown = std::strcmp(options.labelsPath, "-") == 0 ? "(standard input)" : options.labelsPath;
        const int error = labelsInput.open(options.labelsPath);
        if (error != 0)
            return fail(DATA_CANNOT_READ,
                        labelsShown + (error == EISDIR ? ": is a directory, not a data file"
                                                       : std::string(": cannot open: ") + std::strerror(error)),
                        message, size);
        labelsLines.start(0, INT64_MAX);
        why = readNpyHeader(labelsInput, labelsLines, labelsNpy);
        // The number of columns is what counts: a shape of (150, 1) passes, one of (150, 3) does
        // not.
        if (why.empty() && labelsNpy.cols != 1)
            why = ::format("labels of shape (%lld, %lld); expected one label per row, shape (%lld,)",
                           static_cast<long long>(labelsNpy.rows), static_cast<long long>(labelsNpy.cols),
                           static_cast<long long>(npy.rows));
        // nextNpy takes the same number of rows from both files for a chunk, so they must agree in
        // length from the start.
        if (why.empty() && labelsNpy.rows != npy.rows)
            why = ::format("%lld labels for the %lld rows of %s", static_cast<long long>(labelsNpy.rows),
                           static_cast<long long>(npy.rows), shownPath.c_str());
        if (!why.empty())
            return fail(DATA_MALFORMED, labelsShown + ": " + why, message, size);
        labelsFile = true;
        labelled = true;
        // Whatever is not a string type is read as a number. Floating-point labels pass too, as
        // long as nextNpy finds each one whole and within int32_t.
        integerLabels = labelsNpy.type != data::NpyHeader::unicode && labelsNpy.type != data::NpyHeader::bytes;
    } else {
        // Labelled or not, as the width tells.
        if (options.labels == DATA_LABELS_OPTIONAL)
            labelled = cols != options.features;
        if (!labelled && options.labelColumn)
            return fail(DATA_MALFORMED,
                        shownPath + ::format(": %lld columns, the features of %s alone: there is no label column for "
                                             "--label",
                                             static_cast<long long>(cols),
                                             options.featuresOf ? options.featuresOf : "the model"),
                        message, size);
        if (labelled) {
            if (cols < 2)
                return fail(DATA_MALFORMED,
                            shownPath + ": one column; expected the features and a label column, or the labels in a "
                                        "file of their own (--labels)",
                            message, size);
            labelColumnNpy = cols - 1;
            if (options.labelColumn) {
                const std::string text = options.labelColumn;
                // There are no names to match, so the text must be a position. At most 11 digits
                // keep stoll within range.
                if (!allDigits(text) || text.size() > 11 || std::stoll(text) >= cols)
                    return fail(DATA_BAD_ARGUMENT,
                                shownPath + ": --label '" + data::shown(text) +
                                    "' is not a column position from 0 to " + std::to_string(cols - 1) +
                                    " (a .npy file names no columns)",
                                message, size);
                labelColumnNpy = std::stoll(text);
            }
            // The column shares the floating-point type of the values, so its labels can be
            // numbers alone.
            integerLabels = true;
        }
    }
    // A label column takes one from the width; labels in their own file take nothing.
    const int64_t features = cols - (labelled && !labelsFile ? 1 : 0);
    if (features > DATA_MAX_FEATURES || features < 1)
        return fail(DATA_MALFORMED,
                    shownPath + ::format(": %lld features; a row holds 1 to %ld", static_cast<long long>(features),
                                         DATA_MAX_FEATURES),
                    message, size);
    layout.features = static_cast<int32_t>(features);
    // A mere sign here: 0 says that there are labels, whatever their place, for the tests of
    // labelColumn >= 0. The column itself is in labelColumnNpy.
    layout.labelColumn = labelled ? 0 : -1;
    if (options.features > 0 && layout.features != options.features)
        return fail(DATA_MALFORMED,
                    shownPath + ::format(": %lld columns; expected %ld features%s%s%s", static_cast<long long>(cols),
                                         static_cast<long>(options.features), options.featuresOf ? " (" : "",
                                         options.featuresOf ? options.featuresOf : "", options.featuresOf ? ")" : "") +
                        (options.labels == DATA_LABELS_OPTIONAL && !options.labelsPath
                             ? std::string(" and perhaps a label column")
                             : std::string()),
                    message, size);
    return DATA_OK;
}

// Checks the options, opens the file, tells its format from the first bytes and hands over to
// openNpy or openText. *reader is set on success alone; until then r owns the reader, so each
// early return frees it. A bad_alloc on the way becomes DATA_NO_MEMORY rather than crossing the C
// interface.
extern "C" int data_open(const char *path, const data_options *given, data_reader **reader, char *message, size_t size)
{
    *reader = nullptr;
    if (message && size > 0)
        message[0] = '\0';
    data_options options;
    if (given)
        options = *given;
    else
        data_options_default(&options);
    // For refusals made before there is a reader whose fail could be used.
    const auto refuse = [&](const std::string &text) {
        if (message && size > 0)
            std::snprintf(message, size, "%s", text.c_str());
        return DATA_BAD_ARGUMENT;
    };
    if (!path || !*path)
        return refuse("data_open: no path");
    // Optional labels are recognised by the width of the data, so they need a known number of
    // features to compare it with.
    if ((options.labels != DATA_LABELS_REQUIRED && options.labels != DATA_LABELS_OPTIONAL) ||
        (options.labels == DATA_LABELS_OPTIONAL && options.features < 1) || options.features < 0 ||
        options.features > DATA_MAX_FEATURES)
        return refuse(::format("data_open: labels %d with %ld features; expected labels required, or optional with 1 "
                               "to %ld features",
                               static_cast<int>(options.labels), static_cast<long>(options.features), DATA_MAX_FEATURES));
    // shares 0 means the whole file, and then share must be 0 too. With 4 shares, 0 to 3 are
    // valid.
    if (options.shares < 0 || options.share < 0 || (options.shares > 0 && options.share >= options.shares) ||
        (options.shares == 0 && options.share != 0))
        return refuse(::format("data_open: share %ld of %ld; expected 0 <= share < shares",
                               static_cast<long>(options.share), static_cast<long>(options.shares)));
    std::unique_ptr<data_reader> r(new (std::nothrow) data_reader);
    if (!r) {
        if (message && size > 0)
            std::snprintf(message, size, "%s: out of memory", path);
        return DATA_NO_MEMORY;
    }
    try {
        r->options = options;
        r->path = path;
        r->shownPath = std::strcmp(path, "-") == 0 ? "(standard input)" : path;
        // Even a single share counts as one: at the end of its text the number of samples a header
        // of counts announces is not compared with the rows read.
        r->share = options.shares >= 1;
        if (r->options.chunkBytes <= 0)
            r->options.chunkBytes = kDefaultChunkBytes;
        const int error = r->input.open(path);
        if (error != 0)
            return r->fail(DATA_CANNOT_READ,
                           r->shownPath + (error == EISDIR ? ": is a directory, not a data file"
                                                           : std::string(": cannot open: ") + std::strerror(error)),
                           message, size);
        // The bounds of a share are computed from the file's size, and its first line is found by
        // reading at an offset.
        if (r->share && !r->input.seekable())
            return r->fail(DATA_CANNOT_READ, r->shownPath + ": not a regular file; a share needs a file of known size",
                           message, size);
        // The first bytes tell a .npy file; Lines keeps them for either reader.
        char magic[6] = {0};
        r->lines.start(0, INT64_MAX);
        const int64_t got = r->lines.read(magic, 6, nullptr);
        if (got < 0)
            return r->cannotRead(errno, message, size);
        const bool isNpy = data::looksLikeNpy(magic, got);
        // The bytes are given back after a fresh start, so the chosen opener sees the file from
        // its first byte. This needs no seek and therefore works for a pipe. got may be below 6
        // for a very short file.
        r->lines.start(0, INT64_MAX);
        r->lines.unread(magic, got);
        const int code = isNpy ? r->openNpy(message, size) : r->openText(message, size);
        if (code != DATA_OK)
            return code;
    } catch (const std::bad_alloc &) {
        // Worded from path and not from the reader's shownPath, whose own allocation may be the
        // one that failed.
        if (message && size > 0)
            std::snprintf(message, size, "%s: out of memory", std::strcmp(path, "-") == 0 ? "(standard input)" : path);
        return DATA_NO_MEMORY;
    }
    *reader = r.release();
    return DATA_OK;
}

// ---- Chunks of text ----------------------------------------------------------------

namespace {

// What the tasks of both passes over a span share. values and labels are null while lines are
// counted, and are set between the two runs, once the total is known.
struct PartsJob {
    data_reader *reader;
    double *values;
    int32_t *labels;
};

// The first pass. Its counts give each part the row at which its output starts, which the second
// pass needs before it can write in parallel.
void countPart(void *context, int32_t k)
{
    static_cast<PartsJob *>(context)->reader->parts[static_cast<size_t>(k)].countLines();
}

void parsePart(void *context, int32_t k)
{
    PartsJob &job = *static_cast<PartsJob *>(context);
    data::Part &part = job.reader->parts[static_cast<size_t>(k)];
    // A task may run on a worker thread: nothing may leave it.
    try {
        // Parts write from their own rowOffset on, so tasks share the two arrays without a lock.
        // Faults are left in the part for nextSpan to judge in file order.
        part.parse(job.reader->layout, job.values, job.labels);
    } catch (const std::bad_alloc &) {
        // A mark for nextSpan, which looks at the parts after the run, back on the calling thread.
        part.noMemory = true;
    }
}

const char *rowWord(const data::Layout &layout)
{
    return layout.dialect == Dialect::counts ? "sample" : "row";
}

} // namespace

// At the end of a share: an empty line at its end is refused when a row
// follows it in a later share (as a whole read refuses it).
int data_reader::endOfShare(char *message, size_t size)
{
    // No empty line is waiting for a row, so the share ends well without reading beyond it.
    if (pendingBlank < 0)
        return DATA_OK;
    // Lets lines read past the end of the share, into text that belongs to later ones, to look for
    // a row.
    lines.clearStop();
    int64_t after = 0; // the lines after the empty one up to the row
    // From the empty line to the end of the share, itself included. With the empty line at index
    // 8, 10 lines consumed and 1 more empty line after the share, the row lies 2 + 1 = 3 lines
    // below the empty one.
    int64_t blankLines = linesConsumed - pendingBlank;
    for (;;) {
        data::LineView line;
        int64_t offset = 0;
        const int got = lines.nextLine(&line, &offset);
        // Nothing but empty lines up to the end of the file: they are allowed there.
        if (got == 0)
            return DATA_OK;
        if (got < 0)
            return lineFailure(got, linesConsumed + after, message, size);
        if (!data::isBlank(line))
            break;
        ++after;
    }
    const int64_t blank = lineOfIndex(pendingBlank);
    // If the lines before the share cannot be counted, the byte offset noted by nextSpan still
    // names the place.
    if (blank < 0)
        return fail(DATA_MALFORMED,
                    shownPath + ::format(": line at byte %lld: empty line before a later %s",
                                         static_cast<long long>(pendingBlankOffset), rowWord(layout)),
                    message, size);
    return malformed(blank, 0,
                     ::format("empty line before the %s on line %lld", rowWord(layout),
                              static_cast<long long>(blank + blankLines + after)),
                     message, size);
}

int data_reader::nextText(data_chunk *chunk, char *message, size_t size)
{
    // Spans of empty lines alone give no chunk: the next span is read.
    for (;;) {
        // A chunk without rows tells the caller that the data has ended, so a span of empty lines
        // must not be returned as one. data_next has zeroed the chunk, so rows is 0 until a span
        // fills it.
        const int code = nextSpan(chunk, message, size);
        if (code != DATA_OK || chunk->rows > 0 || ended)
            return code;
    }
}

// Reads one span of whole lines and turns it into a chunk in four stages: cut it into parts, count
// their lines in parallel, parse them in parallel into shared arrays, then go through the parts in
// order on the calling thread. The last stage picks the first fault and numbers the classes, so
// both come out the same whatever the number of threads.
int data_reader::nextSpan(data_chunk *chunk, char *message, size_t size)
{
    const int32_t threads = data_pool_threads(options.pool);
    const char *begin = nullptr, *end = nullptr;
    int64_t offset = 0;
    const int got = lines.next(options.chunkBytes, options.pool, &begin, &end, &offset);
    if (got < 0)
        return lineFailure(got, linesConsumed, message, size);
    if (got == 0) {
        // Set before the checks below, so that nextText stops whichever way they return.
        ended = true;
        if (share)
            return endOfShare(message, size);
        if (layout.dialect == Dialect::counts && rowsRead < declared)
            return malformed(linesConsumed + 2, 0,
                             ::format("end of file after %lld of the %lld samples the header announces",
                                      static_cast<long long>(rowsRead), static_cast<long long>(declared)),
                             message, size);
        return DATA_OK;
    }

    // One part per thread, of whole lines, by the rule of split.hpp.
    const int64_t bytes = end - begin;
    // At least 64 KiB a part, so short spans are not spread thin: 200000 bytes on 8 threads make
    // 200000 / 65536 = 3 parts. There is one part at the least.
    const int64_t count = std::min<int64_t>(threads, std::max<int64_t>(1, bytes / 65536));
    parts.resize(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        data::Part &p = parts[static_cast<size_t>(k)];
        // Clears the counts, names and problem left from the previous span, since the elements of
        // parts are reused.
        p = data::Part();
        p.begin = begin + data::partStart(begin, bytes, k, count);
        // The end of part k is computed as the start of part k + 1, so the parts cover the span
        // without gap or overlap.
        p.end = begin + data::partStart(begin, bytes, k + 1, count);
    }
    PartsJob job{this, nullptr, nullptr};
    data_pool_run(options.pool, static_cast<int32_t>(count), countPart, &job);
    int64_t total = 0;
    for (data::Part &p : parts) {
        // This counts lines, not rows. The two agree in a span that is accepted, because an empty
        // line with a row after it is refused below; so the rows lie in the arrays without holes.
        p.rowOffset = total;
        total += p.lines;
    }
    const bool labelled = layout.labelColumn >= 0;
    // Room for one row per line, which is at least the number of rows. The arrays must not be
    // reserved again before the chunk is handed out, as the tasks write through these pointers.
    job.values = values.reserve(static_cast<size_t>(total) * static_cast<size_t>(layout.features));
    job.labels = labelled ? labels.reserve(static_cast<size_t>(total)) : nullptr;
    data_pool_run(options.pool, static_cast<int32_t>(count), parsePart, &job);
    for (const data::Part &p : parts)
        if (p.noMemory)
            return noMemory(message, size);

    // Put together in file order: the first fault by line, the classes in
    // order of first appearance. A line is named by its index among the
    // lines since the rows began.
    const bool counts = layout.dialect == Dialect::counts;
    // A share does not know how many samples come before it, so the rules that compare a place in
    // the file with the announced total are for whole reads.
    const bool countsWhole = counts && !share;
    int64_t rows = 0, linesBeforePart = linesConsumed;
    for (int64_t k = 0; k < count; ++k) {
        data::Part &p = parts[static_cast<size_t>(k)];
        const auto line = [&](int64_t local) { return lineOfIndex(linesBeforePart + local); };
        // A row after an empty line of an earlier part.
        const int64_t firstRow = p.firstBlank == 0 ? p.rowAfterBlank : (p.lines > 0 ? 0 : -1);
        // An empty line from an earlier part or span is fine until something other than an empty
        // line follows. A part counts as such when it has rows, a row after its own empty lines,
        // or a faulty line.
        if (pendingBlank >= 0 && firstRow >= 0 && (p.rows > 0 || p.rowAfterBlank >= 0 || p.problem.kind != Problem::none)) {
            // In a whole read an empty line before the last announced sample has been refused
            // already (case 1), so what follows this one is a sample too many.
            if (countsWhole)
                return malformed(line(firstRow), 0,
                                 ::format("more samples than the %lld the header announces",
                                          static_cast<long long>(declared)),
                                 message, size);
            return malformed(lineOfIndex(pendingBlank), 0,
                             ::format("empty line before the %s on line %lld", rowWord(layout),
                                      static_cast<long long>(line(firstRow))),
                             message, size);
        }
        // Faults in line order: an empty line where rows were due (counts), a
        // row too many (counts), the part's own problem, a row after an empty
        // line.
        int64_t at = INT64_MAX;
        // at is the line, within the part, of the earliest fault so far, and which is its message.
        // The tests below replace it for a smaller line only, so on a tie the fault tested first
        // stays.
        int which = 0;
        const int64_t sample = rowsRead + rows;
        // Fewer samples than announced come before the empty line, so it stands where a sample was
        // due. Once all have been read, an empty line is no fault by itself.
        if (countsWhole && p.firstBlank >= 0 && sample + p.rowsBeforeBlank < declared) {
            at = p.firstBlank;
            which = 1;
        }
        if (counts && sample + p.rows > declared && declared - sample < at) {
            at = declared - sample; // rows are lines until an empty one
            which = 2;
        }
        if (counts && sample + p.rows == declared && p.problem.kind != Problem::none && p.problem.line == p.rows &&
            p.problem.line < at) {
            at = p.problem.line; // a bad row beyond the announced ones is a row too many
            which = 2;
        }
        if (p.problem.kind != Problem::none && p.problem.line < at) {
            at = p.problem.line;
            which = 3;
        }
        if (p.rowAfterBlank >= 0 && p.rowAfterBlank < at) {
            at = p.rowAfterBlank;
            which = 4;
        }
        switch (which) {
        case 1:
            // Samples are numbered from 1 in the message, hence the + 1.
            return malformed(line(at), 0,
                             ::format("empty line where sample %lld of %lld was expected",
                                      static_cast<long long>(sample + p.rowsBeforeBlank + 1),
                                      static_cast<long long>(declared)),
                             message, size);
        case 2:
            return malformed(line(at), 0,
                             ::format("more samples than the %lld the header announces", static_cast<long long>(declared)),
                             message, size);
        case 3:
            // A first row that does not fit the first line: perhaps the first
            // line is not what it should be.
            if (p.problem.kind == Problem::fieldsCsv && linesBeforePart + at == 0)
                return malformed(line(at), 0, problemText(p.problem) + "; " + expectedFirstLine(), message, size);
            return malformed(line(at), p.problem.field, problemText(p.problem), message, size);
        case 4:
            if (countsWhole)
                return malformed(line(at), 0,
                                 ::format("more samples than the %lld the header announces",
                                          static_cast<long long>(declared)),
                                 message, size);
            return malformed(line(p.firstBlank), 0,
                             ::format("empty line before the %s on line %lld", rowWord(layout),
                                      static_cast<long long>(line(at))),
                             message, size);
        default:
            break;
        }
        // The part's names become the file's classes.
        if (labelled && format == DATA_FORMAT_CSV) {
            int32_t *l = labels.data() + p.rowOffset;
            if (integerLabels) {
                // The labels stay the integers of the file; data_getClassOfLabel gives their
                // class. Going through the rows in order keeps the classes in order of first
                // appearance.
                for (int64_t i = 0; i < p.rows; ++i)
                    noteIntegerLabel(l[i]);
            } else {
                // A part numbers names by itself. If its names are b, a and the file's classes are
                // already a = 0, b = 1, the map is 1, 0 and the part's labels 0, 1, 0 become 1, 0,
                // 1.
                std::vector<int32_t> map(static_cast<size_t>(p.names.size()));
                for (int32_t n = 0; n < p.names.size(); ++n)
                    map[static_cast<size_t>(n)] = classOfName(p.names[n]);
                for (int64_t i = 0; i < p.rows; ++i)
                    l[i] = map[static_cast<size_t>(l[i])];
            }
        }
        // The first empty line is the one kept, across parts and spans, until a row proves it
        // misplaced or the data ends.
        if (p.firstBlank >= 0 && pendingBlank < 0) {
            pendingBlank = linesBeforePart + p.firstBlank;
            // Steps over the lines before the empty one to find its byte offset. They are followed
            // by another line, so memchr finds a line feed for each.
            const char *q = p.begin;
            for (int64_t i = 0; i < p.firstBlank; ++i)
                q = static_cast<const char *>(std::memchr(q, '\n', static_cast<size_t>(p.end - q))) + 1;
            pendingBlankOffset = offset + (q - begin);
        }
        rows += p.rows;
        linesBeforePart += p.lines;
    }
    // Moved on after the loop, since the line indices of this span are counted from the old value.
    linesConsumed = linesBeforePart;
    // The index of the chunk's first row, taken before rowsRead moves on. In a share, rows are
    // counted from the share's start.
    chunk->first = rowsRead;
    chunk->rows = static_cast<int32_t>(rows);
    chunk->features = layout.features;
    // The reader's own storage, not a copy: the next chunk overwrites it.
    chunk->values = values.data();
    chunk->labels = labelled ? labels.data() : nullptr;
    rowsRead += rows;
    return DATA_OK;
}

// ---- Chunks of .npy rows ---------------------------------------------------------

int data_reader::nextNpy(data_chunk *chunk, char *message, size_t size)
{
    const int64_t left = npy.rows - rowsRead;
    // The chunk was zeroed by data_next, so this returns rows = 0, the sign of the end.
    if (left <= 0)
        return DATA_OK;
    const int64_t rowBytes = npy.cols * npy.itemSize;
    // A row of 4 doubles is 32 bytes, so 16777216 bytes give 524288 rows. A row wider than
    // chunkBytes still gives 1, or the reading would not move on.
    const int64_t want = std::max<int64_t>(1, options.chunkBytes / std::max<int64_t>(1, rowBytes));
    // The cap keeps the count within the int32_t of chunk->rows.
    const int64_t rows = std::min<int64_t>(left, std::min<int64_t>(want, INT32_MAX / 2));
    raw.resize(static_cast<size_t>(rows * rowBytes));
    if (!npy.fortran) {
        const int64_t got = lines.read(raw.data(), rows * rowBytes, options.pool);
        if (got < 0)
            return cannotRead(errno, message, size);
        if (got < rows * rowBytes)
            return fail(DATA_MALFORMED,
                        shownPath + ::format(": truncated: %lld of the %lld rows its header announces",
                                             static_cast<long long>(rowsRead + got / rowBytes),
                                             static_cast<long long>(npy.rows)),
                        message, size);
    } else {
        // Column-major: each column's stretch of these rows.
        for (int64_t c = 0; c < npy.cols; ++c) {
            // Column c starts c * npy.rows elements in. With 100 rows, column 2, 30 rows read,
            // 8-byte elements and a 128-byte header, the offset is 128 + (200 + 30) * 8 = 1968.
            const int64_t at = npy.dataOffset + (c * npy.rows + rowsRead) * npy.itemSize;
            const int64_t got = input.read(at, raw.data() + c * rows * npy.itemSize, rows * npy.itemSize, nullptr);
            if (got != rows * npy.itemSize)
                return got < 0 ? cannotRead(errno, message, size)
                               : fail(DATA_MALFORMED, shownPath + ": truncated", message, size);
        }
    }
    const int32_t F = layout.features;
    values.reserve(static_cast<size_t>(rows) * static_cast<size_t>(F));
    const bool labelled = layout.labelColumn >= 0;
    if (labelled)
        labels.reserve(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i) {
        int32_t f = 0;
        for (int64_t c = 0; c < npy.cols; ++c) {
            // In raw, the stretches of a column-major file lie rows apart, the size of this chunk,
            // and not npy.rows apart as in the file.
            const int64_t element = npy.fortran ? c * rows + i : i * npy.cols + c;
            const double v = data::npyValue(npy, raw.data(), element);
            if (c == labelColumnNpy) {
                // NaN equals nothing, itself included, so the negated comparison refuses it. An
                // infinity equals its own floor and is caught by the range, which also keeps the
                // cast to int32_t defined.
                if (!(v == std::floor(v)) || v < INT32_MIN || v > INT32_MAX)
                    return fail(DATA_MALFORMED,
                                shownPath + ::format(", row %lld, column %lld: label %.17g is not a whole number from "
                                                     "-2147483648 to 2147483647",
                                                     static_cast<long long>(rowsRead + i), static_cast<long long>(c), v),
                                message, size);
                labels[static_cast<size_t>(i)] = static_cast<int32_t>(v);
                noteIntegerLabel(labels[static_cast<size_t>(i)]);
                continue;
            }
            // Without missingRefused a NaN is stored as it is and stands for a missing value.
            if (std::isnan(v) && options.missingRefused)
                return fail(DATA_MALFORMED,
                            shownPath + ::format(", row %lld, column %lld: a missing value (NaN); %s",
                                                 static_cast<long long>(rowsRead + i), static_cast<long long>(c),
                                                 options.missingRefused),
                            message, size);
            if (std::isinf(v))
                return fail(DATA_MALFORMED,
                            shownPath + ::format(", row %lld, column %lld: the value is infinite; every value must be "
                                                 "finite, or NaN for a missing one",
                                                 static_cast<long long>(rowsRead + i), static_cast<long long>(c)),
                            message, size);
            // f counts features and not columns: the label column is left by continue before f
            // moves, so the values of a row stay adjacent.
            values[static_cast<size_t>(i) * static_cast<size_t>(F) + static_cast<size_t>(f++)] = v;
        }
    }
    if (labelsFile) {
        const int64_t labelBytes = labelsNpy.itemSize;
        rawLabels.resize(static_cast<size_t>(rows * labelBytes));
        // Labels are read in step with the values, the same number of rows per chunk, so element i
        // belongs to row i.
        const int64_t got = labelsLines.read(rawLabels.data(), rows * labelBytes, nullptr);
        if (got < 0)
            return fail(DATA_CANNOT_READ, labelsShown + ": read error: " + std::strerror(errno), message, size);
        if (got < rows * labelBytes)
            return fail(DATA_MALFORMED, labelsShown + ": truncated", message, size);
        for (int64_t i = 0; i < rows; ++i) {
            const char *element = rawLabels.data() + i * labelBytes;
            if (integerLabels) {
                const double v = data::npyValue(labelsNpy, rawLabels.data(), i);
                if (!(v == std::floor(v)) || v < INT32_MIN || v > INT32_MAX)
                    return fail(DATA_MALFORMED,
                                labelsShown + ::format(", row %lld: label %.17g is not a whole number from -2147483648 "
                                                       "to 2147483647",
                                                       static_cast<long long>(rowsRead + i), v),
                                message, size);
                labels[static_cast<size_t>(i)] = static_cast<int32_t>(v);
                noteIntegerLabel(labels[static_cast<size_t>(i)]);
                continue;
            }
            // Strings: bytes (S), or UTF-32 code points (U) written as UTF-8;
            // trailing zeros pad them.
            std::string name;
            // Takes the full width of the element; the cut at the first zero byte after this
            // branch removes the padding.
            if (labelsNpy.type == data::NpyHeader::bytes) {
                name.assign(element, static_cast<size_t>(labelBytes));
            } else {
                for (int64_t c = 0; c < labelBytes / 4; ++c) {
                    unsigned char b[4];
                    std::memcpy(b, element + 4 * c, 4);
                    if (labelsNpy.swap)
                        std::swap(b[0], b[3]), std::swap(b[1], b[2]);
                    const uint32_t cp = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
                    // A zero code point begins the padding, so the name ends here.
                    if (cp == 0)
                        break;
                    // Beyond the last code point, or half of a surrogate pair: neither has a UTF-8
                    // form.
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        return fail(DATA_MALFORMED,
                                    labelsShown + ::format(", row %lld: a label holds no Unicode character %#x",
                                                           static_cast<long long>(rowsRead + i), cp),
                                    message, size);
                    // One to four bytes by size, with 6 bits in each byte after the first: E9
                    // becomes C3 A9 (E9 >> 6 is 3, its low 6 bits are 29), 20AC becomes E2 82 AC,
                    // and 1F600 becomes F0 9F 98 80.
                    if (cp < 0x80) {
                        name.push_back(static_cast<char>(cp));
                    } else if (cp < 0x800) {
                        name.push_back(static_cast<char>(0xC0 | cp >> 6));
                        name.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else if (cp < 0x10000) {
                        name.push_back(static_cast<char>(0xE0 | cp >> 12));
                        name.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
                        name.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else {
                        name.push_back(static_cast<char>(0xF0 | cp >> 18));
                        name.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
                        name.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
                        name.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                }
            }
            const size_t zero = name.find('\0');
            if (zero != std::string::npos)
                name.resize(zero);
            // Tested after the padding is gone, so an element of zeros alone counts as a missing
            // label.
            if (name.empty())
                return fail(DATA_MALFORMED,
                            labelsShown + ::format(", row %lld: the label is empty; every row needs one",
                                                   static_cast<long long>(rowsRead + i)),
                            message, size);
            // Rows are visited in order, so classes are numbered by first appearance, as for CSV
            // names.
            labels[static_cast<size_t>(i)] = classOfName(name);
        }
    }
    chunk->first = rowsRead;
    chunk->rows = static_cast<int32_t>(rows);
    chunk->features = F;
    chunk->values = values.data();
    chunk->labels = labelled ? labels.data() : nullptr;
    rowsRead += rows;
    // The size of a regular file was compared with the header when it was opened; a pipe can be
    // checked only once its last row has been read.
    if (rowsRead == npy.rows && !npy.fortran && !input.seekable()) {
        // From a pipe, nothing may follow the elements.
        char extra;
        if (lines.read(&extra, 1, nullptr) == 1)
            return fail(DATA_MALFORMED,
                        shownPath + ": bytes follow the elements its header announces", message, size);
    }
    return DATA_OK;
}

// ---- The interface ---------------------------------------------------------------

extern "C" int data_next(data_reader *reader, data_chunk *chunk, char *message, size_t size)
{
    // Cleared first, so that a return without rows, at the end of the data, leaves rows 0 and null
    // pointers.
    std::memset(chunk, 0, sizeof *chunk);
    if (message && size > 0)
        message[0] = '\0';
    try {
        return reader->format == DATA_FORMAT_NPY ? reader->nextNpy(chunk, message, size)
                                                 : reader->nextText(chunk, message, size);
    } catch (const std::bad_alloc &) {
        // The chunk may have been filled in part when memory ran out, so it is cleared again
        // before the failure is reported.
        std::memset(chunk, 0, sizeof *chunk);
        return reader->noMemory(message, size);
    }
}

extern "C" int32_t data_getFormat(const data_reader *reader)
{
    return reader->format;
}

extern "C" int32_t data_getFeatures(const data_reader *reader)
{
    return reader->layout.features;
}

extern "C" int data_isLabelled(const data_reader *reader)
{
    // Holds for .npy too, where labelColumn is 0 for any labelled data.
    return reader->layout.labelColumn >= 0;
}

extern "C" int64_t data_getRowsRead(const data_reader *reader)
{
    return reader->rowsRead;
}

extern "C" int64_t data_getDeclaredRows(const data_reader *reader)
{
    // 0 says that the format announces no number of rows.
    return reader->format == DATA_FORMAT_COUNTS ? reader->declared : 0;
}

extern "C" const char *data_getFeatureName(const data_reader *reader, int32_t f)
{
    // nullptr for an index out of range, and for files whose features have no names.
    return f >= 0 && static_cast<size_t>(f) < reader->featureNames.size() ? reader->featureNames[static_cast<size_t>(f)].c_str()
                                                                            : nullptr;
}

extern "C" int32_t data_getClassCount(const data_reader *reader)
{
    // For CSV and .npy the count can grow with each chunk, so it is final only after the last one;
    // a header of counts fixes it at opening.
    return static_cast<int32_t>(reader->classLabels.size());
}

extern "C" int32_t data_getClassLabel(const data_reader *reader, int32_t k)
{
    // No range check: k must be from 0 to data_getClassCount - 1. The same holds for
    // data_getClassName.
    return reader->classLabels[static_cast<size_t>(k)];
}

extern "C" const char *data_getClassName(const data_reader *reader, int32_t k)
{
    // The text belongs to the reader. Reading more rows can add classes and move the stored
    // strings, so a pointer kept across data_next may be dead.
    return reader->integerLabels ? reader->integerNames[static_cast<size_t>(k)].c_str()
                                 : reader->names[k].c_str();
}

extern "C" int32_t data_getClassOfLabel(const data_reader *reader, int32_t label)
{
    if (reader->integerLabels) {
        // Labels 5 and 3, seen in that order, give 0 for 5 and 1 for 3; a label not seen so far
        // gives -1.
        const auto found = reader->integerClass.find(label);
        return found == reader->integerClass.end() ? -1 : found->second;
    }
    // A named class has its own index as its label, so a range check is enough.
    return label >= 0 && label < static_cast<int32_t>(reader->classLabels.size()) ? label : -1;
}

extern "C" int data_hasIntegerLabels(const data_reader *reader)
{
    return reader->integerLabels;
}

// Gives a row's place for a message, without the trailing colon that where adds. row counts from 0
// since the start of what this reader reads, as chunk->first does. For a share the first call may
// read the file from its start to count lines.
extern "C" void data_describeRow(const data_reader *reader, int64_t row, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    if (reader->format == DATA_FORMAT_NPY) {
        std::snprintf(text, size, "%s, row %lld", reader->shownPath.c_str(), static_cast<long long>(row));
        return;
    }
    // Rows are consecutive lines from the first row's on.
    const int64_t line = const_cast<data_reader *>(reader)->lineOfIndex(row);
    // lineOfIndex gives -1 when the lines cannot be counted; the row's index then stands in.
    if (line > 0)
        std::snprintf(text, size, "%s:%lld", reader->shownPath.c_str(), static_cast<long long>(line));
    else
        std::snprintf(text, size, "%s, row %lld", reader->shownPath.c_str(), static_cast<long long>(row));
}

extern "C" const char *data_getDisplayName(const data_reader *reader)
{
    return reader->shownPath.c_str();
}

extern "C" void data_close(data_reader **reader)
{
    if (!reader)
        return;
    // Deleting a null pointer does nothing, so an open that failed needs no test before this call.
    // The arrays of the last chunk and the names handed out go with the reader.
    delete *reader;
    *reader = nullptr;
}
