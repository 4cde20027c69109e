// The names and meanings of the statuses of the library and its sibling
// modules (mthb.h): one table, in the order of the headers that define them.
#include <mthb/estimator.h>
#include <mthb/mthb.h>

#include <cstdio>
#include <cstring>

namespace {

// One row of the table that both exported functions read through find(): mthb_statusName takes the
// name and mthb_statusMeaning the meaning, so a status added as one row is known to both.
struct Status {
    int32_t code;
    // Both texts are string literals, so a pointer handed out from a row stays valid for the whole
    // run and is not the caller's to free.
    const char *name;
    const char *meaning;
};

// The name is the macro's own spelling (# does not expand its argument).
#define MTHB_STATUS(code, meaning) Status{code, #code, meaning}

// Searched from the top, so if two macros ever had the same value, the earlier row would answer
// for both.
const Status kStatuses[] = {
    // mthb.h (estimator.h uses these and defines none of its own)
    MTHB_STATUS(STATUS_DEGENERATE, "a density that has learnt no sample, or whose covariance is singular"),
    MTHB_STATUS(STATUS_DIMENSION_MISMATCH,
                "shapes that disagree: a sample, pattern or feature index that does not fit the density or model"),
    MTHB_STATUS(STATUS_MODEL_INCONSISTENT, "a category model whose densities are not one per feature set"),
    MTHB_STATUS(STATUS_COUNT_OVERFLOW, "a sample count that would pass INT32_MAX"),
    MTHB_STATUS(STATUS_NOT_FINITE, "a value or uncertainty that is NaN or infinite"),
    MTHB_STATUS(STATUS_OUT_OF_RANGE, "a statistic or log density beyond the range of double precision"),
    MTHB_STATUS(STATUS_BAD_FORMAT, "bytes that are not a record of the stored format"),
    MTHB_STATUS(STATUS_MODEL_MISMATCH, "densities or category models that cannot be merged"),
    MTHB_STATUS(STATUS_INVALID_STATISTICS, "statistics that no training could produce"),
    MTHB_STATUS(STATUS_NOT_FITTED, "an estimator that has not learnt, or is not ready to predict"),
    // csys.h
    MTHB_STATUS(CSYS_STATUS_OUT_OF_MEMORY, "out of memory: the memory service could not obtain a block"),
    MTHB_STATUS(CSYS_STATUS_BAD_ARGUMENT, "a bad argument to a system service: a null pointer or a negative size"),
    MTHB_STATUS(CSYS_STATUS_SAME_FILE, "an output file that is one of the inputs"),
    MTHB_STATUS(CSYS_STATUS_FILE_TOO_LARGE, "a file holding more bytes than the reader may take"),
    MTHB_STATUS(CSYS_STATUS_INJECTED_FAULT, "a failure injected by a test"),
    // cstd.h
    MTHB_STATUS(CSTD_STATUS_INDEX_OUT_OF_RANGE, "an index or position outside the vector"),
    MTHB_STATUS(CSTD_STATUS_BAD_ARGUMENT,
                "a bad argument: a null pointer, a negative count, or a value outside its range"),
    MTHB_STATUS(CSTD_STATUS_TYPE_MISMATCH, "vectors whose element sizes or tables differ"),
    MTHB_STATUS(CSTD_STATUS_SIZE_OVERFLOW, "a count too large for its bytes or for a 32-bit size"),
    MTHB_STATUS(CSTD_STATUS_NO_INTERFACE, "a type-name query for a name the object does not answer"),
    // cmath_nmmatrix.h
    MTHB_STATUS(CMATH_STATUS_SHAPE_MISMATCH, "matrices of incompatible shapes"),
    MTHB_STATUS(CMATH_STATUS_SINGULAR, "the inverse of a singular matrix"),
    MTHB_STATUS(CMATH_STATUS_BAD_ARGUMENT,
                "a bad argument to a matrix operation: a null pointer, a negative dimension, an index out of range"),
    MTHB_STATUS(CMATH_STATUS_SIZE_OVERFLOW, "a matrix of more than INT32_MAX elements"),
};

#undef MTHB_STATUS

// A linear scan comparing the whole code; null tells the callers to try the operating system's
// family next.
const Status *find(int32_t code)
{
    for (const Status &s : kStatuses)
        if (s.code == code)
            return &s;
    return nullptr;
}

} // namespace

extern "C" {

// Tries zero, then the table, then the system errors, and last a hexadecimal text, so the result
// is never null. A name from the table is permanent; a formatted one lies in a buffer of the
// calling thread.
MTHB_API const char *mthb_statusName(int32_t status)
{
    if (status == 0)
        return "STATUS_OK";
    if (const Status *s = find(status))
        return s->name;
    // The family of the operating system's failures: "CSYS_STATUS_SYSTEM(ENOENT)".
    if (const int e = csys_statusSystemError(status)) {
        // One buffer per thread: the text holds until the same thread next names a system error,
        // so a caller keeping it longer must copy it. The fixed part takes 20 characters, leaving
        // 27 for the errno name; snprintf cuts off anything longer.
        thread_local char system[48];
        const char *errnoName = strerrorname_np(e);
        if (errnoName != nullptr)
            std::snprintf(system, sizeof system, "CSYS_STATUS_SYSTEM(%s)", errnoName);
        else
            std::snprintf(system, sizeof system, "CSYS_STATUS_SYSTEM(%d)", e);
        return system;
    }
    // "unknown status 0x" and eight hex digits, or "success 0x" and eight.
    thread_local char text[32];
    // Zero has already returned, so a status not above 0 is negative here. The cast to unsigned
    // prints its bit pattern: -1 gives "unknown status 0xFFFFFFFF", 25 characters and the
    // terminator, within the 32 bytes.
    std::snprintf(text, sizeof text, "%s 0x%08X", status > 0 ? "success" : "unknown status",
                  static_cast<unsigned>(static_cast<uint32_t>(status)));
    return text;
}

MTHB_API const char *mthb_statusMeaning(int32_t status)
{
    // Successes are settled before the table is searched, so only negative codes reach find()
    // here, unlike in mthb_statusName.
    if (status >= 0)
        return status == 0 ? "success" : "a success: a sibling service's own success code";
    if (const Status *s = find(status))
        return s->meaning;
    if (const int e = csys_statusSystemError(status)) {
        // Separate from the buffer of mthb_statusName, so one thread can hold a status's name and
        // its meaning together; a second system error's meaning overwrites the first.
        thread_local char system[160];
        std::snprintf(system, sizeof system, "a failure of the operating system: %s", strerrordesc_np(e));
        return system;
    }
    return "a status of no module of this library";
}

} // extern "C"
