// text.hpp - the text formats (CSV with a header of column names, the header
// of counts): what a line of rows must look like (Layout), the faults a line
// can have (Problem), the parse of a part of whole lines on one thread
// (Part), the classes a part names (Names) and the bytes of the input as
// spans of whole lines (Lines).
#pragma once

#include "input.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace data {

enum class Dialect { csv, counts };

// What every row of a text file must be, fixed once the header and the first
// row are read.
struct Layout {
    Dialect dialect = Dialect::csv;
    int64_t columns = 0;      // fields per row
    int32_t features = 0;
    int64_t labelColumn = -1; // the field of the label, -1 when unlabelled
    bool integerLabels = false;
    int32_t classes = 0;      // counts: class indices from 0 to classes - 1
    bool eitherMode = false;  // counts, labelled or not as the first row said
    bool refuseMissing = false; // csv: a missing value is a fault
    int64_t firstRowLine = 0; // the line of the first row (for the messages of eitherMode)
};

// The first fault found, with what its message needs.
struct Problem {
    enum Kind {
        none,
        nul,            // column
        cr,             // column
        tooLong,
        quoteCounts,    // counts: a quote outside the class names; field
        fieldsCounts,   // counts: count fields, labelled
        fieldsEither,   // counts: count fields, eitherMode
        valueCounts,    // counts: text is not a finite number; field
        classIndex,     // counts: text is not a class index; field
        fieldsCsv,      // csv: count fields
        valueCsv,       // csv: text is not a number; field
        infinite,       // csv: text is infinite; field
        overflow,       // csv: text beyond double; field
        labelMissing,   // field
        missingValue,   // field, text: refused
        labelInteger,   // field, text
        labelRange,     // field, text
        quoteOpen,      // field
        quoteText,      // field
        quoteInside,    // field
    };
    Kind kind = none;
    int64_t line = 0;   // within the part (0-based) until the merge makes it the file's line
    int64_t field = 0;  // 1-based
    int64_t column = 0; // 1-based byte of the line
    int64_t count = 0;
    std::string text;
    void set(Kind k, int64_t atLine, int64_t atField, std::string_view shown = {});
};

// Class names in order of first appearance, found again by hash.
class Names {
public:
    // The index of name, added when new.
    int32_t find(std::string_view name);
    int32_t size() const { return static_cast<int32_t>(names_.size()); }
    const std::string &operator[](int32_t k) const { return names_[static_cast<size_t>(k)]; }
    void clear();

private:
    std::vector<std::string> names_;
    std::vector<int32_t> table_; // open addressing: index + 1, 0 empty
    int32_t last_ = -1;          // the previous name found, tried first
};

// A part of whole lines parsed on one thread into rows at rowOffset of the
// chunk's arrays.
struct Part {
    const char *begin = nullptr, *end = nullptr;
    int64_t lines = 0;     // lines in [begin, end), the last perhaps without its end
    int64_t rowOffset = 0; // where its first row goes
    int64_t rows = 0;      // rows parsed
    Problem problem;
    int64_t firstBlank = -1;     // the first empty line (0-based within the part)
    int64_t rowsBeforeBlank = 0; // rows before it
    int64_t rowAfterBlank = -1;  // the first line of a row after it; the part stops there
    Names names;                 // name labels: the row's label is an index here until the merge
    std::string quoted, scratch; // a quoted field's text; long numbers for strtod
    bool noMemory = false;       // the parse ran out of memory

    // Counts the lines of [begin, end).
    void countLines();
    // Parses every line into values (features per row) and labels (NULL when
    // unlabelled) from rowOffset on, until the end or the first problem.
    void parse(const Layout &layout, double *values, int32_t *labels);
};

// A line in place: [begin, end) without its line end.
struct LineView {
    const char *begin, *end;
};

// The content of the line at begin in [begin, limit): up to its LF (without
// a CR before it), or the limit (without a final CR) for a last line without
// its end; next receives the start of the following line.
LineView lineAt(const char *begin, const char *limit, const char **next);

// Splits a line into fields (RFC 4180 quotes unquoted, spaces and tabs around
// fields trimmed). Returns false with problem set (quoteOpen, quoteText,
// quoteInside; nul and cr by column) on a fault. quoted, when given, tells
// which fields were quoted.
bool splitFields(LineView line, std::vector<std::string> &fields, Problem &problem,
                 std::vector<bool> *quoted = nullptr);

// Whether the line holds only spaces and tabs.
bool isBlank(LineView line);

// At most 24 characters of text, "..." marking the cut.
std::string shown(std::string_view text);

// The bytes of an input as spans of whole lines.
class Lines {
public:
    explicit Lines(Input &input) : input_(input) {}
    ~Lines();
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    // Starts at offset (a line start) and ends with the lines that start
    // before stop (INT64_MAX: the end of the input).
    void start(int64_t offset, int64_t stop);

    // The next span of whole lines, about want bytes or more (at least one
    // line): [*begin, *end), its file offset in *offset. Returns 1, 0 at the
    // end, -1 on a read error (errno set) or -2 for a line longer than
    // DATA_MAX_LINE (its offset in *offset). A span that reaches stop ends
    // with the last line starting before it. The span stays valid until the
    // next call.
    int next(int64_t want, data_pool *pool, const char **begin, const char **end, int64_t *offset);

    // The next line alone, as next gives it (the header and the first row);
    // peekLine leaves it to be given again, the start of what follows it in
    // *after.
    int nextLine(LineView *line, int64_t *offset);
    int peekLine(LineView *line, int64_t *offset, const char **after);

    // Reads n bytes from the current position on (the buffer first, then the
    // input) into to: binary contents read in order. Returns the bytes read,
    // fewer only at the end, or -1 with errno.
    int64_t read(char *to, int64_t n, data_pool *pool);

    // Puts n bytes read at the start of the input back, to be given again.
    void unread(const char *bytes, int64_t n);

    // Ignores the stop: the lines after it follow (a share looking past its
    // end for a row after its last empty lines).
    void clearStop() { stop_ = INT64_MAX; }

    // The offset of the first byte not yet given.
    int64_t position() const { return offset_ + static_cast<int64_t>(begin_); }

private:
    int fill(size_t want, data_pool *pool);
    // For a line without its end in [b, e): the bytes to read for more of it
    // in *size; false when it is past the limit already.
    static bool longerLine(const char *b, const char *e, size_t *size);

    Input &input_;
    // Grown with realloc, which large blocks move without a copy: a long
    // line costs its bytes once, not twice.
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    int64_t offset_ = 0; // the input offset of buffer_[0]
    size_t begin_ = 0, filled_ = 0;
    bool eof_ = false;
    int64_t stop_ = INT64_MAX;
};

} // namespace data
