// The one parser of the stored format, shared by every reader and by the
// explanation of a refused record (cmath_format_explain): the bytes come from
// outside and are parsed as untrusted. The header and the checksum are checked
// before anything is built; every count and dimension is then checked against
// the bytes that remain before it sizes anything, so a forged count fails
// before any allocation. A refusal is STATUS_BAD_FORMAT with its reason
// (CMATH_FORMAT_*) and offset in the FormatProblem; only the sibling services'
// own failures (memory) come back as they are.
#pragma once

#include "serialize/classifierRecord.hpp"
#include "serialize/format.hpp"

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb::format {

// One read of a record: where its bytes start (offsets count from there), the
// payload still to read, the largest density dimension accepted, one above the
// largest feature index read so far, and where a refusal is reported.
class Parser {
public:
    // problem may be null; when not, it is reset to no problem.
    Parser(uint32_t maxDimension, FormatProblem *problem);

    ByteReader in;
    uint32_t maxDimension;
    int64_t width = 0;

    // The offset of the next byte to read.
    int64_t offset() const { return in.at() - record_; }
    // Reports reason at offset (when a problem is wanted) and returns
    // STATUS_BAD_FORMAT.
    int32_t refuse(int32_t reason, int64_t offset);
    // Starts on a record whose payload is in.
    void start(const uint8_t *record, ByteReader payload)
    {
        record_ = record;
        in = payload;
    }

private:
    const uint8_t *record_ = nullptr;
    FormatProblem *problem_;
};

// The dimension bound of a reader: requested 0 is the format's limit, and no
// bound exceeds it. A negative request is CSTD_STATUS_BAD_ARGUMENT.
int32_t dimensionBound(int32_t requested, uint32_t *bound);

// Checks that the size bytes at data hold one record of the kind (0: any kind
// the format knows), of a version this library reads, whose length and
// checksum match; the parser then reads its payload. version and kind receive
// the record's.
int32_t openRecord(Parser &p, const void *data, intptr_t size, uint32_t kind, uint32_t *version,
                   uint32_t *recordKind);

// Read a body into a constructed record: an untrained density, an empty
// model, an empty value vector of models. readList's names (a constructed
// byte vector, or null to check and drop them) receives the names, and its
// fields (constructed, or null to check and drop them) the classifier fields
// of a version-2 list.
int32_t readDensity(Parser &p, cmath_PDFMultivariateNormal *density);
int32_t readModel(Parser &p, cmath_categoryModelBayesian *model);
int32_t readList(Parser &p, uint32_t version, cstd_vector *models, cstd_vector *names, ClassifierFields *fields);

// The body must end where the payload ends.
int32_t finishRecord(Parser &p);

} // namespace mthb::format
