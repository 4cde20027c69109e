// The failure record of one call (cmath_estimatorFailure): filled as the call
// finds what went wrong, handed to the caller's record on failure only.
#pragma once

#include <mthb/estimator.h>

#include <cstdint>

namespace mthb::est {

struct Learnt;

class Report {
public:
    explicit Report(cmath_estimatorFailure *out);
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // The cause and what helps; the fields that do not apply stay -1 / 0.
    void cause(int32_t cause, int32_t advice = 0);
    // The class concerned, in the order of learnt's classes.
    void forClass(const Learnt &learnt, int32_t index);
    // The sentence (printf format), replacing any earlier one; cut to fit.
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool described() const { return record.cause != CMATH_CAUSE_NONE; }

    // Returns status; on failure first completes the record (a failure no
    // step described is a failure of resources) and copies it to the
    // caller's record, when there is one.
    int32_t finish(int32_t status);

    cmath_estimatorFailure record;

private:
    cmath_estimatorFailure *out_;
};

// A class name as the sentences quote it: backslashes and control characters
// written as escapes (\\, \n, \x1b), so that a name cannot act on a terminal
// that shows the sentence, and a long name cut at a character boundary with
// "..." appended.
struct Quoted {
    char text[200];
};
Quoted quote(const char *name);

// The quoted name of class index of learnt.
Quoted quoteClass(const Learnt &learnt, int32_t index);

// "12 bytes", "3.5 MiB", "12 GiB".
struct Bytes {
    char text[32];
};
Bytes formatBytes(double bytes);

} // namespace mthb::est
