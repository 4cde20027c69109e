// text.cpp - lines, fields and the parse of rows of the text formats.
#include "text.hpp"

#include "numbers.hpp"
#include "reader.h"
#include "split.hpp"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace data {

// ---- Problems, names -----------------------------------------------------------

void Problem::set(Kind k, int64_t atLine, int64_t atField, std::string_view text_)
{
    // Leaves column and count untouched: code that reports a byte position or a number of fields
    // fills those in after this call.
    kind = k;
    line = atLine;
    field = atField;
    text = shown(text_);
}

std::string shown(std::string_view text)
{
    // Up to 27 bytes stay whole; 28 or more become the first 24 and "...", so the result is never
    // longer than 27 bytes. Lengths are counted in bytes, not characters.
    if (text.size() + 1 <= 28)
        return std::string(text);
    return std::string(text.substr(0, 24)) + "...";
}

namespace {

uint64_t hashOf(std::string_view text)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    // Taken as unsigned char so that bytes from 128 up hash alike whether or not plain char is
    // signed.
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

bool blankByte(char c)
{
    // A carriage return is not a blank here: trimming must leave it in place for badByte and the
    // row parsers to report.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

const char *skipBlanks(const char *p, const char *q)
{
    while (p < q && blankByte(*p))
        ++p;
    return p;
}

const char *trimBack(const char *p, const char *q)
{
    while (q > p && blankByte(q[-1]))
        --q;
    return q;
}

const char *findByte(const char *p, const char *q, char c)
{
    // A byte that is not found gives q, never a null pointer, so callers use the result directly
    // as the end of a field or line and test it against q.
    const void *at = std::memchr(p, c, static_cast<size_t>(q - p));
    return at ? static_cast<const char *>(at) : q;
}

} // namespace

int32_t Names::find(std::string_view name)
{
    // Rows of one class often follow each other, so the name found last is compared first, without
    // hashing.
    if (last_ >= 0 && names_[static_cast<size_t>(last_)] == name)
        return last_;
    if (table_.empty())
        table_.assign(64, 0);
    // The table starts at 64 slots and only doubles, so its size is a power of two and the mask
    // replaces a remainder. Probing goes slot by slot and ends because at least half the slots
    // stay empty.
    const size_t mask = table_.size() - 1;
    for (size_t at = hashOf(name) & mask;; at = (at + 1) & mask) {
        const int32_t slot = table_[at];
        if (slot == 0) {
            names_.emplace_back(name);
            // A slot holds the index plus 1, since 0 marks an empty slot: the first name is stored
            // as 1 and returned as 0.
            table_[at] = static_cast<int32_t>(names_.size());
            last_ = static_cast<int32_t>(names_.size()) - 1;
            // Half full at most: grown and filled anew.
            if (names_.size() * 2 > table_.size()) {
                // The 33rd name makes 66 > 64 and moves the table to 128 slots. The table keeps
                // indexes only, so each name is hashed again; the names are known to differ, so
                // finding an empty slot is enough. Indexes already given out do not change.
                std::vector<int32_t> grown(table_.size() * 2, 0);
                const size_t m = grown.size() - 1;
                for (size_t k = 0; k < names_.size(); ++k) {
                    size_t a = hashOf(names_[k]) & m;
                    while (grown[a] != 0)
                        a = (a + 1) & m;
                    grown[a] = static_cast<int32_t>(k) + 1;
                }
                table_.swap(grown);
            }
            return last_;
        }
        if (names_[static_cast<size_t>(slot - 1)] == name) {
            last_ = slot - 1;
            return last_;
        }
    }
}

void Names::clear()
{
    names_.clear();
    table_.clear();
    // Must be reset along with names_, or the shortcut in find would index an empty vector. The
    // next find makes a table of 64 slots again.
    last_ = -1;
}

// ---- Lines and fields -------------------------------------------------------------

LineView lineAt(const char *begin, const char *limit, const char **next)
{
    const char *lf = findByte(begin, limit, '\n');
    *next = lf < limit ? lf + 1 : limit;
    const char *end = lf;
    // Just one carriage return is dropped: of "a\r\r\n" the line keeps "a\r", which is then
    // reported as a stray carriage return. A last line without a line feed runs to limit.
    if (end > begin && end[-1] == '\r')
        --end;
    return {begin, end};
}

bool isBlank(LineView line)
{
    return skipBlanks(line.begin, line.end) == line.end;
}

namespace {

// The first NUL or CR byte of the line as a problem (the earlier of the two).
bool badByte(LineView line, Problem &problem, int64_t atLine)
{
    const char *nul = findByte(line.begin, line.end, '\0');
    // Searched only as far as the NUL, so a carriage return found here is the earlier of the two.
    const char *cr = findByte(line.begin, nul, '\r');
    if (cr < nul) {
        problem.set(Problem::cr, atLine, 0);
        // The column is the 1-based byte position in the line; field 0 in the call above means
        // that no field is named.
        problem.column = cr - line.begin + 1;
        return true;
    }
    if (nul < line.end) {
        problem.set(Problem::nul, atLine, 0);
        problem.column = nul - line.begin + 1;
        return true;
    }
    return false;
}

// Reads the quoted field at p (*p == '"') into out: RFC 4180, a doubled quote
// inside standing for one. Returns the byte after the closing quote and any
// blanks after it, or nullptr for a quote not closed.
const char *unquote(const char *p, const char *q, std::string &out)
{
    out.clear();
    for (const char *at = p + 1;;) {
        const char *quote = findByte(at, q, '"');
        if (quote == q)
            return nullptr;
        out.append(at, static_cast<size_t>(quote - at));
        // A quote directly followed by another stands for one quote and the field goes on;
        // otherwise it closes the field. For "a, ""b""" the pieces are a, then a quote, b, a
        // quote, and the last quote closes: a, "b". The caller still has to check that a comma or
        // the end of the line follows.
        if (quote + 1 < q && quote[1] == '"') {
            out.push_back('"');
            at = quote + 2;
            continue;
        }
        return skipBlanks(quote + 1, q);
    }
}

} // namespace

bool splitFields(LineView line, std::vector<std::string> &fields, Problem &problem, std::vector<bool> *quoted)
{
    fields.clear();
    if (quoted)
        quoted->clear();
    if (badByte(line, problem, 0))
        return false;
    std::string text;
    for (const char *p = line.begin;;) {
        p = skipBlanks(p, line.end);
        const int64_t field = static_cast<int64_t>(fields.size()) + 1;
        const char *end;
        const bool isQuoted = p < line.end && *p == '"';
        if (isQuoted) {
            end = unquote(p, line.end, text);
            if (!end) {
                problem.set(Problem::quoteOpen, 0, field);
                return false;
            }
            if (end < line.end && *end != ',') {
                problem.set(Problem::quoteText, 0, field);
                return false;
            }
        } else {
            // Only an unquoted field is trimmed; blanks inside quotes are kept as part of the
            // text.
            end = findByte(p, line.end, ',');
            const char *stop = trimBack(p, end);
            if (findByte(p, stop, '"') < stop) {
                problem.set(Problem::quoteInside, 0, field);
                return false;
            }
            text.assign(p, stop);
        }
        fields.push_back(text);
        if (quoted)
            quoted->push_back(isQuoted);
        // The end is tested after the field is stored, so an empty line gives one empty field and
        // "a," gives two, the second empty.
        if (end >= line.end)
            return true;
        p = end + 1;
    }
}

// ---- Rows ---------------------------------------------------------------------

void Part::countLines()
{
    // Counts empty lines and a last line without its line feed: "a\nb" and "a\nb\n" are both 2. As
    // parse makes at most one row of a line, this is an upper bound on the rows of the part.
    int64_t n = 0;
    for (const char *p = begin; p < end;) {
        const char *lf = findByte(p, end, '\n');
        ++n;
        p = lf < end ? lf + 1 : end;
    }
    lines = n;
}

namespace {

// An integer label: digits with an optional sign, or a number with a whole
// value (np.savetxt writes labels as "1.000000000000000000e+00").
Problem::Kind integerLabel(const char *p, const char *q, int32_t &label)
{
    if (p == q)
        return Problem::labelMissing;
    long long whole = 0;
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over.
    const char *from = p < q && *p == '+' ? p + 1 : p;
    const std::from_chars_result r = std::from_chars(from, q, whole);
    double value;
    // Plain digits end here. "1.0" stops at the point, and a number too large for long long sets
    // an error; both go on to parseNumber, where the first becomes 1 and the second is reported as
    // out of range.
    if (r.ec == std::errc() && r.ptr == q) {
        value = static_cast<double>(whole);
        if (whole < INT32_MIN || whole > INT32_MAX)
            return Problem::labelRange;
    } else {
        const int kind = parseNumber(p, q, value);
        if (kind == DATA_NUMBER_MISSING)
            return Problem::labelMissing;
        if (kind != DATA_NUMBER_FINITE || value != std::floor(value))
            return Problem::labelInteger;
        // Has to come before the cast below: converting a double outside the range of int32_t is
        // undefined behaviour.
        if (value < INT32_MIN || value > INT32_MAX)
            return Problem::labelRange;
    }
    label = static_cast<int32_t>(value);
    return Problem::none;
}

// One CSV row in [p, q). Returns false with problem set.
bool parseCsvRow(const Layout &L, const char *p, const char *q, int64_t atLine, double *row, int32_t *label,
                 Part &part)
{
    Names &names = part.names;
    Problem &problem = part.problem;
    std::string &quoted = part.quoted;
    // column counts every field and f only the features, so the values stay dense in row when the
    // label column lies between them: with the label in column 1 of 4, columns 0, 2 and 3 go to
    // row[0], row[1] and row[2].
    int64_t column = 0;
    int32_t f = 0;
    for (const char *at = p;;) {
        at = skipBlanks(at, q);
        const int64_t field = column + 1;
        // Tested before the field is parsed, so a row that is too long never writes past its place
        // in values. With 5 columns and 7 fields, the count starts at 6 on the sixth field and the
        // one comma left makes it 7.
        if (column == L.columns) {
            // More fields than columns: count them for the message.
            int64_t count = column + 1;
            for (const char *c = at; (c = findByte(c, q, ',')) < q; ++c)
                ++count;
            problem.set(Problem::fieldsCsv, atLine, 0);
            problem.count = count;
            return false;
        }
        const char *fieldEnd;
        const char *tokenBegin, *tokenEnd;
        if (at < q && *at == '"') {
            const char *after = unquote(at, q, quoted);
            if (!after) {
                problem.set(Problem::quoteOpen, atLine, field);
                return false;
            }
            if (after < q && *after != ',') {
                problem.set(Problem::quoteText, atLine, field);
                return false;
            }
            fieldEnd = after;
            // The token now points into part.quoted, which the next quoted field overwrites, so it
            // must be used up before the loop goes on. Blanks just inside the quotes are trimmed
            // too.
            tokenBegin = skipBlanks(quoted.data(), quoted.data() + quoted.size());
            tokenEnd = trimBack(tokenBegin, quoted.data() + quoted.size());
            if (findByte(tokenBegin, tokenEnd, '\0') < tokenEnd || findByte(tokenBegin, tokenEnd, '\r') < tokenEnd) {
                // Given the whole row rather than the token, so that the column is counted from
                // the start of the line and the earliest bad byte is the one named.
                badByte({p, q}, problem, atLine);
                return false;
            }
        } else {
            if (column != L.labelColumn) {
                // The common case: a number that ends at a delimiter.
                double v;
                const char *stop = readNumberPrefix(at, q, v);
                if (stop) {
                    const char *s = skipBlanks(stop, q);
                    // The value is taken only when a comma or the end follows and it is finite.
                    // Everything else, such as "1.5x", an empty field, NaN or infinity, falls
                    // through to the slower path, which reads the field again and tells missing
                    // values from errors.
                    if ((s == q || *s == ',') && std::isfinite(v)) {
                        row[f++] = v;
                        ++column;
                        if (s == q)
                            break;
                        at = s + 1;
                        continue;
                    }
                }
            }
            fieldEnd = findByte(at, q, ',');
            tokenBegin = at;
            tokenEnd = trimBack(at, fieldEnd);
            const char *quote = findByte(tokenBegin, tokenEnd, '"');
            // Bad bytes are reported before a stray quote, even when the quote stands first in the
            // field.
            if (findByte(tokenBegin, tokenEnd, '\0') < tokenEnd || findByte(tokenBegin, tokenEnd, '\r') < tokenEnd) {
                badByte({p, q}, problem, atLine);
                return false;
            }
            if (quote < tokenEnd) {
                problem.set(Problem::quoteInside, atLine, field);
                return false;
            }
        }
        if (column == L.labelColumn) {
            if (L.integerLabels) {
                const Problem::Kind kind = integerLabel(tokenBegin, tokenEnd, *label);
                if (kind != Problem::none) {
                    problem.set(kind, atLine, field, std::string_view(tokenBegin, static_cast<size_t>(tokenEnd - tokenBegin)));
                    return false;
                }
            } else {
                // A name is needed for a class, so an empty field is refused here, while text such
                // as "NA" is a name like any other in this branch.
                if (tokenBegin == tokenEnd) {
                    problem.set(Problem::labelMissing, atLine, field);
                    return false;
                }
                *label = names.find(std::string_view(tokenBegin, static_cast<size_t>(tokenEnd - tokenBegin)));
            }
        } else {
            double v;
            const int kind = parseNumber(tokenBegin, tokenEnd, v, &part.scratch);
            if (kind == DATA_NUMBER_MISSING && L.refuseMissing) {
                problem.set(Problem::missingValue, atLine, field,
                            std::string_view(tokenBegin, static_cast<size_t>(tokenEnd - tokenBegin)));
                return false;
            }
            if (kind == DATA_NUMBER_FINITE || kind == DATA_NUMBER_MISSING) {
                // Each missing value is stored as the same quiet NaN, whatever its spelling in the
                // file.
                row[f++] = kind == DATA_NUMBER_FINITE ? v : std::nan("");
            } else {
                const std::string_view text(tokenBegin, static_cast<size_t>(tokenEnd - tokenBegin));
                problem.set(kind == DATA_NUMBER_INFINITE   ? Problem::infinite
                            : kind == DATA_NUMBER_OVERFLOW ? Problem::overflow
                                                           : Problem::valueCsv,
                            atLine, field, text);
                return false;
            }
        }
        ++column;
        if (fieldEnd >= q)
            break;
        at = fieldEnd + 1;
    }
    // Only rows with too few fields get here, as the loop returns on too many. A trailing comma
    // counts as one more, empty field.
    if (column != L.columns) {
        problem.set(Problem::fieldsCsv, atLine, 0);
        problem.count = column;
        return false;
    }
    return true;
}

// A class index of the counts header: a decimal integer from 0 to classes - 1.
bool classIndex(const char *p, const char *q, int32_t classes, int32_t &label)
{
    long long index = -1;
    const char *from = p < q && *p == '+' ? p + 1 : p;
    // Refuses an empty field, a lone plus, and a second sign after the plus, which from_chars
    // would otherwise read as a minus.
    if (from == q || (from > p && (*from == '-' || *from == '+')))
        return false;
    const std::from_chars_result r = std::from_chars(from, q, index);
    // With 3 classes "2" and "+2" pass, while "3", "-1", "1.0" and numbers too large for long long
    // do not: unlike integerLabel, no fractional spelling is accepted.
    if (r.ec != std::errc() || r.ptr != q || index < 0 || index >= classes)
        return false;
    label = static_cast<int32_t>(index);
    return true;
}

// One row of the header of counts in [p, q).
bool parseCountsRow(const Layout &L, const char *p, const char *q, int64_t atLine, double *row, int32_t *label,
                    Part &part)
{
    Problem &problem = part.problem;
    // The earliest NUL or CR ends the line, as a quote does the fields.
    if (badByte({p, q}, problem, atLine))
        return false;
    // Commas are counted before anything is parsed, and count is the current 1-based field, so at
    // the first quote it is that quote's field: 3 in 1,2,"a".
    int64_t count = 1, quoteField = 0;
    for (const char *c = p; c < q; ++c) {
        if (*c == ',')
            ++count;
        else if (*c == '"' && quoteField == 0)
            quoteField = count;
    }
    if (quoteField > 0) {
        problem.set(Problem::quoteCounts, atLine, quoteField);
        return false;
    }
    // Past this test the row has exactly L.columns fields, so the loop below can step from comma
    // to comma without checking for the end of the row.
    if (count != L.columns) {
        problem.set(L.eitherMode ? Problem::fieldsEither : Problem::fieldsCounts, atLine, 0);
        problem.count = count;
        return false;
    }
    const char *at = p;
    for (int64_t k = 0; k < L.columns; ++k) {
        const char *end = findByte(at, q, ',');
        const char *b = skipBlanks(at, end), *e = trimBack(b, end);
        if (k < L.features) {
            double v;
            // Anything but a finite number is refused, missing values included, so this layout
            // never puts a NaN into values.
            if (parseNumber(b, e, v, &part.scratch) != DATA_NUMBER_FINITE) {
                problem.set(Problem::valueCounts, atLine, k + 1, std::string_view(b, static_cast<size_t>(e - b)));
                return false;
            }
            row[k] = v;
        } else if (!classIndex(b, e, L.classes, *label)) {
            problem.set(Problem::classIndex, atLine, k + 1, std::string_view(b, static_cast<size_t>(e - b)));
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

void Part::parse(const Layout &layout, double *values, int32_t *labels)
{
    rows = 0;
    // Names are numbered from 0 within this part, so the same label number in two parts can stand
    // for different names. Only rows and names are reset here; firstBlank must be negative on
    // entry, or the first row is taken for a row after a blank line.
    names.clear();
    int64_t line = 0;
    for (const char *p = begin; p < end; ++line) {
        const char *next;
        const LineView view = lineAt(p, end, &next);
        p = next;
        if (isBlank(view)) {
            if (firstBlank < 0) {
                // A blank line is recorded, not reported, since a part cannot see whether rows
                // follow in the next one. For two rows, two blank lines and a row, firstBlank is
                // 2, rowsBeforeBlank 2 and rowAfterBlank 4; lines count from 0 within the part.
                firstBlank = line;
                rowsBeforeBlank = rows;
            }
            continue;
        }
        if (firstBlank >= 0) {
            rowAfterBlank = line;
            return;
        }
        // rowOffset is this part's first row in the shared block, so parts can write at the same
        // time as long as their ranges of rows do not overlap.
        double *row = values + (rowOffset + rows) * layout.features;
        int32_t *label = labels ? labels + rowOffset + rows : nullptr;
        int32_t ignored = 0;
        if (view.end - view.begin > DATA_MAX_LINE) {
            problem.set(Problem::tooLong, line, 0);
            return;
        }
        const bool ok = layout.dialect == Dialect::csv
                            ? parseCsvRow(layout, view.begin, view.end, line, row, label ? label : &ignored, *this)
                            : parseCountsRow(layout, view.begin, view.end, line, row, label ? label : &ignored, *this);
        // Parsing stops at the first problem, so rows is then the number of good rows before it.
        if (!ok)
            return;
        ++rows;
    }
}

// ---- The input as lines -------------------------------------------------------

Lines::~Lines()
{
    std::free(buffer_);
}

void Lines::start(int64_t offset, int64_t stop)
{
    // offset_ is the position in the input of the buffer's first byte. Buffered bytes are
    // forgotten, but the memory is kept for reuse.
    offset_ = offset;
    begin_ = filled_ = 0;
    eof_ = false;
    stop_ = stop;
}

// Reads until the buffer holds want unread bytes or the input ends. Returns
// 0, or -1 on a read error.
int Lines::fill(size_t want, data_pool *pool)
{
    // The unread bytes move to the front.
    if (begin_ > 0) {
        // offset_ advances by as much as the bytes move, so each byte keeps its position in the
        // input. Because of this move and the realloc below, pointers given out by next, nextLine
        // and peekLine hold only until the next call that fills.
        std::memmove(buffer_, buffer_ + begin_, filled_ - begin_);
        offset_ += static_cast<int64_t>(begin_);
        filled_ -= begin_;
        begin_ = 0;
    }
    // The buffer holds no more than the input can still give: a small file
    // costs a small buffer.
    if (input_.seekable()) {
        // The extra 1 makes room for the read that returns 0 and sets eof_. For a file of 100
        // bytes want becomes 101: the first read brings 100, the second finds the end. When the
        // buffer already holds more than size() allows for, one further byte is still asked for.
        const int64_t left = input_.size() - offset_ + 1;
        if (left < static_cast<int64_t>(want))
            want = static_cast<size_t>(left < static_cast<int64_t>(filled_) + 1 ? filled_ + 1 : left);
    }
    while (!eof_ && filled_ < want) {
        // From a pipe the buffer doubles as bytes arrive.
        size_t step = want;
        // The first step is 65536 bytes, and after these have arrived 196608, so a large want
        // alone does not reserve memory for a short stream.
        if (!input_.seekable() && step > 2 * filled_ + 65536)
            step = 2 * filled_ + 65536;
        if (capacity_ < step) {
            char *grown = static_cast<char *>(std::realloc(buffer_, step));
            if (!grown)
                throw std::bad_alloc();
            // Assigned only once realloc has succeeded; on failure buffer_ still owns the old
            // block and the destructor frees it.
            buffer_ = grown;
            capacity_ = step;
        }
        const int64_t got = input_.read(offset_ + static_cast<int64_t>(filled_), buffer_ + filled_,
                                        static_cast<int64_t>(step - filled_), pool);
        if (got < 0)
            return -1;
        if (got == 0)
            eof_ = true;
        filled_ += static_cast<size_t>(got);
    }
    return 0;
}

bool Lines::longerLine(const char *b, const char *e, size_t *size)
{
    // The 2 bytes over the limit leave room for a line end. The new size always exceeds what is
    // held, 4096 bytes leading to 12288 and the cap lying 4096 above the limit, so each retry
    // either brings more bytes or meets the end of the input.
    if (static_cast<int64_t>(e - b) > DATA_MAX_LINE + 2)
        return false;
    *size = std::min<size_t>(static_cast<size_t>(e - b) * 2 + 4096, DATA_MAX_LINE + 4096);
    return true;
}

int Lines::next(int64_t want, data_pool *pool, const char **begin, const char **end, int64_t *offset)
{
    // Returns 1 with a span of lines, 0 when nothing is left, -1 on a read error, or -2 with
    // *offset at the start of a line that is too long.
    if (position() >= stop_)
        return 0;
    // Near the end of a share little more than its rest is read; the 65536 bytes are for the line
    // that crosses stop_.
    if (stop_ != INT64_MAX && want > stop_ - position() + 65536)
        want = stop_ - position() + 65536;
    size_t size = static_cast<size_t>(want < 4096 ? 4096 : want);
    for (;;) {
        if (filled_ - begin_ < size && !eof_ && fill(size, pool) != 0)
            return -1;
        // Taken anew on each round, after fill, which may have moved or reallocated the buffer.
        const char *b = buffer_ + begin_, *e = buffer_ + filled_;
        if (b == e)
            return 0;
        // The span ends after its last line feed, or at the end of the input.
        const char *cut = e;
        // Before the end of the input the span is cut back to the last line feed, and the partial
        // line behind it stays buffered for the next call. At the end, a last line without a line
        // feed is given as it is.
        if (!eof_ || (e > b && e[-1] == '\n')) {
            cut = b;
            for (const char *p = e; p > b; --p)
                if (p[-1] == '\n') {
                    cut = p;
                    break;
                }
        }
        if (cut == b) {
            // No whole line yet: a longer one, up to the limit. A NUL byte
            // gives a binary file away at once: the line so far is given,
            // for its parse to name it.
            if (std::memchr(b, '\0', static_cast<size_t>(e - b)) != nullptr) {
                *begin = b;
                *end = e;
                *offset = position();
                begin_ = filled_;
                return 1;
            }
            if (!longerLine(b, e, &size)) {
                *offset = position();
                return -2;
            }
            continue;
        }
        // Lines that start at or after stop belong to the next share.
        const int64_t at = position();
        // With at 100, stop_ 110 and lines starting at 100, 106 and 115, the cut falls at 115: the
        // line from 106 crosses stop_ but starts before it. The next call then finds its position
        // past stop_ and returns 0.
        if (stop_ != INT64_MAX && at + (cut - b) > stop_)
            cut = b + lineStartAtOrAfter(b, cut - b, stop_ - at);
        *begin = b;
        *end = cut;
        *offset = at;
        begin_ += static_cast<size_t>(cut - b);
        return 1;
    }
}

void Lines::unread(const char *bytes, int64_t n)
{
    // bytes must be the first n bytes of the input and must not lie in buffer_, which may be
    // reallocated here. Reading resumes at position n, as offset_ becomes 0 and filled_ n. The
    // extra byte keeps the allocation from being empty when n is 0.
    if (capacity_ < static_cast<size_t>(n) || !buffer_) {
        char *grown = static_cast<char *>(std::realloc(buffer_, static_cast<size_t>(n) + 1));
        if (!grown)
            throw std::bad_alloc();
        buffer_ = grown;
        capacity_ = static_cast<size_t>(n) + 1;
    }
    if (n > 0)
        std::memcpy(buffer_, bytes, static_cast<size_t>(n));
    offset_ = 0;
    begin_ = 0;
    filled_ = static_cast<size_t>(n);
    eof_ = false;
}

int64_t Lines::read(char *to, int64_t n, data_pool *pool)
{
    // Buffered bytes are handed out first; the rest goes from the input straight to the caller's
    // memory, without a copy through the buffer.
    const int64_t have = static_cast<int64_t>(filled_ - begin_);
    const int64_t take = have < n ? have : n;
    if (take > 0)
        std::memcpy(to, buffer_ + begin_, static_cast<size_t>(take));
    begin_ += static_cast<size_t>(take);
    if (take == n)
        return n;
    // Must come before begin_ is cleared, as the position includes the bytes just consumed. From
    // here on the buffer is empty and offset_ is where the input is read next.
    offset_ = position();
    begin_ = filled_ = 0;
    if (eof_)
        return take;
    const int64_t got = input_.read(offset_, to + take, n - take, pool);
    if (got < 0)
        return -1;
    offset_ += got;
    // Fewer bytes than asked for are taken as the end of the input; the caller sees it as a total
    // below n.
    if (got < n - take)
        eof_ = true;
    return take + got;
}

int Lines::nextLine(LineView *line, int64_t *offset)
{
    const char *next = nullptr;
    const int got = peekLine(line, offset, &next);
    // Only the start of the unread bytes moves, so the line just returned stays readable until the
    // buffer is next filled.
    if (got == 1)
        begin_ = static_cast<size_t>(next - buffer_);
    return got;
}

int Lines::peekLine(LineView *line, int64_t *offset, const char **after)
{
    // Does not consume the line: begin_ stays, and a second call gives the same line. stop_ is not
    // looked at here, unlike in next.
    size_t size = 4096;
    for (;;) {
        if (filled_ - begin_ < size && !eof_ && fill(size, nullptr) != 0)
            return -1;
        const char *b = buffer_ + begin_, *e = buffer_ + filled_;
        if (b == e)
            return 0;
        const char *lf = findByte(b, e, '\n');
        // Without a line feed more is read, unless the input has ended or a NUL byte shows up;
        // then the bytes so far are given as the line, and the NUL is left for the parse to
        // report.
        if (lf == e && !eof_ && std::memchr(b, '\0', static_cast<size_t>(e - b)) == nullptr) {
            if (!longerLine(b, e, &size)) {
                *offset = position();
                return -2;
            }
            continue;
        }
        const char *next;
        *line = lineAt(b, e, &next);
        // Needed besides longerLine: the buffer can hold somewhat more than the limit, so a line
        // that is too long may still have its line feed in it.
        if (line->end - line->begin > DATA_MAX_LINE) {
            *offset = position();
            return -2;
        }
        *offset = position();
        *after = next;
        return 1;
    }
}

} // namespace data
