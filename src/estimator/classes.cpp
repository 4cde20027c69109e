// Class names and the union of classes (classes.hpp).
#include "estimator/classes.hpp"

#include "frame/buffer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mthb::est {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const unsigned char *s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // lowest is the smallest code point that needs a sequence of this length. Comparing the
        // decoded value with it finds overlong forms: C0 AF decodes to 0x2F, which is below 0x80
        // and fits in one byte.
        uint32_t code = 0, lowest = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1Fu;
            lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0Fu;
            lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07u;
            lowest = 0x10000;
        } else {
            // Bytes 80 to BF can only continue a sequence, and F8 to FF have no place in UTF-8, so
            // neither can start a character.
            return false;
        }
        // The sequence must end within the n bytes before its continuation bytes are read. Since i
        // < n here, the unsigned subtraction cannot wrap.
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. E2 82 AC starts as 0x02, becomes 0x82 and ends
            // as 0x20AC.
            code = code << 6 | (s[i + k] & 0x3Fu);
        }
        // Lead bytes F5 to F7 pass the mask above and are refused here, as is F4 90 80 80, which
        // decodes to 0x110000. The surrogate range has to be tested on its own because its
        // three-byte forms are not overlong.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The length of name when it is at most kMaxNameBytes, else kMaxNameBytes + 1
// (the name is not read further).
std::size_t boundedLength(const char *name)
{
    std::size_t n = 0;
    // The bound is tested before the byte is read. The byte at index kMaxNameBytes is still
    // examined, which tells a name of exactly the permitted length from a longer one.
    while (n <= kMaxNameBytes && name[n] != '\0')
        ++n;
    return n;
}

// The name a class has by default: its label in decimal.
struct DefaultName {
    // The longest label text, -2147483648, takes 11 characters and a terminator, so 16 bytes hold
    // any int32_t.
    char text[16];
};
DefaultName defaultName(int32_t label)
{
    DefaultName d;
    std::snprintf(d.text, sizeof d.text, "%ld", static_cast<long>(label));
    return d;
}

// Compares text, not numbers: for label 7 the name "7" is the default, while "07" counts as a
// chosen name.
bool isDefault(const char *name, int32_t label) { return std::strcmp(name, defaultName(label).text) == 0; }

// Fills in the cause and label shared by the name errors and returns the status, so that a caller
// can fail with it in one expression. The message is the caller's own, written with say
// beforehand.
int32_t badName(Report &report, int32_t label)
{
    report.cause(CMATH_CAUSE_BAD_NAME);
    report.record.label = label;
    return CSTD_STATUS_BAD_ARGUMENT;
}

// Orders class indices by their names, for the test of uniqueness.
struct ByName {
    const Learnt *learnt;
    bool operator()(int32_t a, int32_t b) const { return std::strcmp(nameOf(*learnt, a), nameOf(*learnt, b)) < 0; }
};

} // namespace

// Stores the name as the next class's: its bytes go to the end of the one text buffer shared by
// the names, and its offset there goes to nameStarts. Offsets stay valid when the buffer moves as
// it grows. Appending "3" and then "cat" to empty lists gives the starts 0 and 2. Calls must
// follow the order of the classes, because the position in nameStarts is the class index.
int32_t appendName(Learnt *learnt, int32_t label, const char *name)
{
    Frame<0> f;
    // Built even when a name is given, and in the function's scope, since name may point into it
    // until the insert below has copied the bytes.
    const DefaultName fallback = defaultName(label);
    if (name == nullptr || name[0] == '\0')
        name = fallback.text;
    intptr_t size = 0;
    MTHB_TRY(f, cstd_vector__getSize(&learnt->names, &size));
    const int64_t start = size;
    // The extra byte is the terminator, which separates this name from the next and lets the
    // stored text be read as an ordinary C string.
    MTHB_TRY(f, cstd_vector__insert(&learnt->names, size, name, static_cast<intptr_t>(std::strlen(name)) + 1));
    MTHB_TRY(f, cstd_vector__pushBack(&learnt->nameStarts, &start));
    return f.exit();
}

// Sorts class indices by name and compares neighbours, which avoids comparing each name with all
// the others. The classes themselves keep their order; on a duplicate the report carries the class
// index and label.
int32_t checkUniqueNames(const Learnt &learnt, Report &report)
{
    Frame<1> f;
    const int32_t total = classCount(learnt);
    Buffer<int32_t, 64> order;
    MTHB_TRY(f, order.obtain(f, static_cast<std::size_t>(total)));
    for (int32_t k = 0; k < total; ++k)
        order.data[k] = k;
    // Equal names end up next to each other, so the loop below needs to look at adjacent entries
    // alone.
    std::sort(order.data, order.data + total, ByName{&learnt});
    for (int32_t i = 1; i < total; ++i) {
        // The sort may leave equal names in either order. Taking the smaller index as a and the
        // larger as b makes the report the same each time: for neighbours 5 and 2 the message
        // names class 2 first and the record points at class 5.
        const int32_t a = std::min(order.data[i - 1], order.data[i]), b = std::max(order.data[i - 1], order.data[i]);
        if (std::strcmp(nameOf(learnt, a), nameOf(learnt, b)) == 0) {
            report.record.classIndex = b;
            report.say("classes %ld and %ld are both named '%s'", static_cast<long>(labelsOf(learnt)[a]),
                       static_cast<long>(labelsOf(learnt)[b]), quoteClass(learnt, a).text);
            MTHB_FAIL(f, badName(report, labelsOf(learnt)[b]));
        }
    }
    return f.exit();
}

// Succeeds when the largest feature set is within kMaxSetFeatures and the estimated bytes for the
// given number of classes are within memoryLimit. It allocates nothing, so it can run before the
// lists are grown.
int32_t checkMemory(const cstd_vector_vector32 &sets, int64_t classes, int64_t memoryLimit, Report &report)
{
    int32_t largest = 0;
    // The strict comparison keeps the first of several equally large sets: sizes 2, 5, 5 give
    // index 1.
    for (int32_t s = 0; s < setCount(sets); ++s)
        if (cstd_vector32_sizeOf(&setAt(sets, s)) > cstd_vector32_sizeOf(&setAt(sets, largest)))
            largest = s;
    // With no sets, largest is still 0 but there is no element 0 to read, so the size is taken as
    // 0.
    const intptr_t size = setCount(sets) > 0 ? cstd_vector32_sizeOf(&setAt(sets, largest)) : 0;
    const double needed = modelBytes(sets, classes);
    if (size <= kMaxSetFeatures && needed <= static_cast<double>(memoryLimit))
        return 0;
    report.cause(CMATH_CAUSE_TOO_LARGE, setCount(sets) == 1 ? CMATH_ADVICE_NAIVE : CMATH_ADVICE_SMALLER_SETS);
    report.record.set = largest;
    report.record.expected = memoryLimit;
    // Converting a double beyond the int64_t range is undefined. The threshold 9.2e18 lies just
    // under INT64_MAX, about 9.22e18, and larger estimates are reported as INT64_MAX.
    report.record.found = needed < 9.2e18 ? static_cast<int64_t>(needed) : INT64_MAX;
    // When both limits are exceeded, the message is about the set size, since a higher memory
    // limit would not help there.
    if (size > kMaxSetFeatures)
        report.say("feature set %ld holds %ld features, beyond the %ld a set may hold (its covariance would "
                   "have more entries than a matrix holds)",
                   static_cast<long>(largest), static_cast<long>(size), static_cast<long>(kMaxSetFeatures));
    else
        report.say("the statistics and models of %lld class%s over these feature sets need %s (feature set %ld "
                   "alone has %ld features), more than the memory limit of %s",
                   static_cast<long long>(classes), classes == 1 ? "" : "es", formatBytes(needed).text,
                   static_cast<long>(largest), static_cast<long>(size),
                   formatBytes(static_cast<double>(memoryLimit)).text);
    return CSYS_STATUS_OUT_OF_MEMORY;
}

// Checks the given names and writes them, sorted by label, to labels and names, which must each
// have room for given.count entries. The strings are not copied: names receives the caller's
// pointers, so the texts must live as long as the output is used. On a repeated label the call
// fails with the outputs partly written.
int32_t checkNames(const cmath_classNames &given, int32_t *labels, const char **names, Report &report)
{
    Frame<1> f;
    // Null arrays are accepted together with a count of 0; the loops then do nothing and the call
    // succeeds.
    if (given.count < 0 || (given.count > 0 && (given.labels == nullptr || given.names == nullptr))) {
        report.cause(CMATH_CAUSE_BAD_ARGUMENT);
        report.say("class names: %ld names with %s", static_cast<long>(given.count),
                   given.count < 0 ? "a negative count" : "no labels or no names");
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    }
    for (int32_t i = 0; i < given.count; ++i) {
        const int32_t label = given.labels[i];
        const char *name = given.names[i];
        if (name == nullptr) {
            report.say("class %ld: its name is null", static_cast<long>(label));
            MTHB_FAIL(f, badName(report, label));
        }
        const std::size_t n = boundedLength(name);
        if (n == 0 || n > kMaxNameBytes) {
            // The first format uses the label alone; a printf-style format ignores surplus
            // arguments. The message for a long name states the limit because boundedLength stops
            // counting just past it.
            report.say(n == 0 ? "class %ld: its name is empty" : "class %ld: its name is longer than %ld bytes",
                       static_cast<long>(label), static_cast<long>(kMaxNameBytes));
            MTHB_FAIL(f, badName(report, label));
        }
        if (!validUtf8(reinterpret_cast<const unsigned char *>(name), n)) {
            report.say("class %ld: its name is not valid UTF-8", static_cast<long>(label));
            MTHB_FAIL(f, badName(report, label));
        }
    }
    // Sorted by label, through an order of the pairs.
    Buffer<int32_t, 64> order;
    MTHB_TRY(f, order.obtain(f, static_cast<std::size_t>(given.count)));
    for (int32_t i = 0; i < given.count; ++i)
        order.data[i] = i;
    // Labels and names are parallel arrays that may not be changed here, so an array of positions
    // is sorted and both are then read through it.
    std::sort(order.data, order.data + given.count,
              [&](int32_t a, int32_t b) { return given.labels[a] < given.labels[b]; });
    for (int32_t i = 0; i < given.count; ++i) {
        labels[i] = given.labels[order.data[i]];
        names[i] = given.names[order.data[i]];
        // After the sort equal labels are neighbours: 4, 2, 4 becomes 2, 4, 4 and fails at i = 2.
        // A label given twice is refused even if both names agree.
        if (i > 0 && labels[i] == labels[i - 1]) {
            report.say("class %ld is named twice ('%s' and '%s')", static_cast<long>(labels[i]),
                       quote(names[i - 1]).text, quote(names[i]).text);
            MTHB_FAIL(f, badName(report, labels[i]));
        }
    }
    return f.exit();
}

// Fills learnt with the classes of old (which may be null) and those of the incoming labels.
// learnt->sets must be set beforehand, and its names, name starts, rows and statistics must be
// empty, because they are appended to and then indexed by class. Known classes bring their row
// counts and statistics along; new ones start with zero rows and an untrained model.
int32_t uniteClasses(Learnt *learnt, const Learnt *old, const int32_t *incoming, int32_t count,
                     const IncomingNames &names, int64_t memoryLimit, Report &report)
{
    Frame<1> f;
    const int32_t oldCount = old != nullptr ? classCount(*old) : 0;
    const int32_t *oldLabels = old != nullptr ? labelsOf(*old) : nullptr;
    Buffer<int32_t, 64> united;
    MTHB_TRY(f, united.obtain(f, static_cast<std::size_t>(oldCount) + static_cast<std::size_t>(count)));
    // Both inputs must be sorted by label without repeats. Labels 1, 4 united with 2, 4 give 1, 2,
    // 4, so total is 3, while the buffer has room for all 4 in case none were shared.
    const int32_t total =
        static_cast<int32_t>(std::set_union(oldLabels, oldLabels + oldCount, incoming, incoming + count, united.data) -
                             united.data);
    // A name may be given for a class that only the old estimator knows, so the search is in the
    // union, not in the incoming labels.
    for (int32_t i = 0; i < names.count; ++i)
        if (findClass(united.data, total, names.labels[i]) < 0) {
            report.say("class %ld is named '%s', but no row has the label %ld and the estimator has no such class",
                       static_cast<long>(names.labels[i]), quote(names.names[i]).text,
                       static_cast<long>(names.labels[i]));
            MTHB_FAIL(f, badName(report, names.labels[i]));
        }
    // The limit applies to the old and new classes together, and is tested before the lists of
    // learnt are touched.
    MTHB_TRY(f, checkMemory(learnt->sets, total, memoryLimit, report));

    MTHB_TRY(f, cstd_vector32s_assignElements(&learnt->labels, united.data, total));
    MTHB_TRY(f, cstd_vector__reserve(&learnt->rows, total));
    MTHB_TRY(f, cstd_vector__reserve(&learnt->nameStarts, total));
    MTHB_TRY(f, cstd_vector__reserve(&learnt->statistics, total));
    const int32_t sets = setCount(learnt->sets);
    for (int32_t k = 0; k < total; ++k) {
        const int32_t label = united.data[k];
        const int32_t was = findClass(oldLabels, oldCount, label);
        const int32_t given = findClass(names.labels, names.count, label);
        const char *existing = was >= 0 ? nameOf(*old, was) : nullptr;
        const char *offered = given >= 0 ? names.names[given] : nullptr;
        const DefaultName fallback = defaultName(label);
        // An existing name wins over an offered one, and the decimal label is the last resort. The
        // test below refines the case where both exist and differ.
        const char *name = existing != nullptr ? existing : offered != nullptr ? offered : fallback.text;
        if (existing != nullptr && offered != nullptr && std::strcmp(existing, offered) != 0) {
            // A default name gives way to a chosen one. For label 7, "7" with "cat" offered
            // becomes "cat"; "cat" with "7" offered stays "cat"; "cat" with "dog" offered is an
            // error.
            if (isDefault(existing, label)) {
                name = offered;
            } else if (!isDefault(offered, label)) {
                report.record.classIndex = k;
                report.say("class %ld is named '%s' and cannot also be named '%s'", static_cast<long>(label),
                           quote(existing).text, quote(offered).text);
                MTHB_FAIL(f, badName(report, label));
            }
        }
        MTHB_TRY(f, appendName(learnt, label, name));
        const int64_t rows = was >= 0 ? rowsOf(*old)[was] : 0;
        MTHB_TRY(f, cstd_vector__pushBack(&learnt->rows, &rows));
        if (was >= 0) {
            MTHB_TRY(f, cstd_vector__pushBack(&learnt->statistics, &statisticsOf(*old)[was]));
        } else {
            MTHB_TRY(f, cstd_vector__pushBack(&learnt->statistics, nullptr));
            // One model is appended per turn of the loop, so index k is the one just added. The
            // reference is taken after the push, since a push can move the elements.
            cmath_categoryModelBayesian &model = statisticsOf(*learnt)[k];
            model.identifier = label;
            MTHB_TRY(f, cmath_categoryModelBayesian_setDependentFeatureSets(&model, &learnt->sets));
            // One density per feature set, even before any training.
            // cmath_categoryModelBayesian_merge accepts a density list that is empty or exactly as
            // long as the sets, and refuses other lengths.
            MTHB_TRY(f, cstd_vector__resize(&model.densities, sets));
        }
    }

    // Uniqueness can be judged only once each class has its final name, because defaults can clash
    // too: if class 3 was named "5" and a new class 5 has no name offered, both end up as "5" and
    // the union fails.
    MTHB_TRY(f, checkUniqueNames(*learnt, report));
    return f.exit();
}

} // namespace mthb::est
