/*
 * serialize.h - the stored format of trained densities, category models and
 * classifiers (lists of models with optional class names), for files and
 * messages. Included by mthb.h; it may also be included on its own.
 *
 * A writer turns a record into one self-contained byte record: an 8-byte magic
 * number, a format version, the record's kind, the payload length, the payload
 * and a CRC-32 of everything before it. Integers are little-endian and doubles
 * are stored by their IEEE-754 bit patterns, so a record written on one host
 * reads back bit for bit on any other. docs/format.md describes the bytes.
 *
 * What is stored: identifiers, sample counts, dimensions, means, covariances
 * (their upper triangle; the lower one is its mirror), dependent feature sets
 * and class names. The cached inverse covariance and log-determinant are not:
 * a density read back has inverseValid 0 and its first full evaluation (or a
 * prepare step) computes them again, with the same bits.
 *
 * Writers replace the contents of a byte vector: a constructed generic vector
 * of element size 1, as cstd_vector__constructWithVtable(&bytes, 0, 1, NULL)
 * makes it, resized to the record's exact length. On failure its contents are
 * unspecified. A writer runs every check a reader makes, so what it writes
 * reads back.
 *
 * Readers take the caller's bytes (data, size: a file read into memory, a
 * message buffer) and CONSTRUCT a record in raw storage, as constructCopy does:
 * on failure the storage is unconstructed and nothing is left allocated.
 * Exactly one record must span the bytes. Every byte sequence that is not such
 * a record - truncated, corrupted, of another kind, of a version newer than the
 * library's, with trailing bytes, with counts or dimensions that the bytes
 * cannot hold, with statistics that no training could produce - is
 * STATUS_BAD_FORMAT, and the reader allocates nothing for it before the
 * checksum and every count have been checked against the bytes present. Why
 * the bytes were refused is one of the CMATH_FORMAT_* reasons below, which
 * cmath_format_explain and the Bounded readers give. What a read builds takes
 * a small multiple of the record's bytes (at most 38 times, for empty feature
 * sets; about twice for real statistics), and the Bounded readers let a
 * caller bound the features of a density, whose check costs work of the
 * order of their cube (docs/format.md, section 5).
 * A reader reads every version up to its own (2). The writers here write
 * version 1, which holds everything they store; version 2 adds to a list the
 * classifier fields that the estimator (estimator.h) saves with its models.
 *
 * Statistics that a writer refuses and a reader rejects (the reader with
 * STATUS_BAD_FORMAT): a negative sample count; an untrained density (count 0)
 * is stored without statistics; a trained one needs mean n x 1 and covariance
 * n x n, every entry finite (but for the 1 x 1 covariance [+infinity] of a
 * one-feature density without information), no negative variance, an exactly
 * symmetric covariance, a zero-variance feature covarying with nothing, and a
 * positive semi-definite covariance within a relative rounding tolerance.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef MTHB_SERIALIZE_H
#define MTHB_SERIALIZE_H

#include <mthb/mthb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Why a reader refuses bytes -------------------------------------------
 * Every refusal is STATUS_BAD_FORMAT; its reason is one of these codes, with
 * the offset (from the record's first byte) of the field or byte where the
 * reader found the problem. The checks run in the order of docs/format.md,
 * section 4, and the first that fails gives the reason.
 */
/** No problem: the bytes are a record the reader accepts. */
#define CMATH_FORMAT_OK 0
/** Fewer bytes than the 28 of the smallest record (or no bytes at all), the
 *  ones present being the start of a record. Offset -1. */
#define CMATH_FORMAT_TOO_SHORT 1
/** Not an mthb record: the magic number differs (offset: its first byte that
 *  differs; a text-mode transfer shows at 5 or 6, a 7-bit channel at 0). */
#define CMATH_FORMAT_NOT_MTHB 2
/** A version later than the library reads (offset 8). */
#define CMATH_FORMAT_NEWER_VERSION 3
/** Version 0, which no writer writes (offset 8). */
#define CMATH_FORMAT_BAD_VERSION 4
/** A record of a kind the format knows, but not the one the reader reads
 *  (offset 12). */
#define CMATH_FORMAT_OTHER_KIND 5
/** A kind the format does not know (offset 12). */
#define CMATH_FORMAT_UNKNOWN_KIND 6
/** The payload length announces more bytes than are present: the record was
 *  cut short (offset: the end of the bytes). */
#define CMATH_FORMAT_TRUNCATED 7
/** Bytes after the end of the record, or inside the payload after the end of
 *  the body (offset: the first of them). */
#define CMATH_FORMAT_TRAILING_BYTES 8
/** The CRC-32 does not match the bytes: they were damaged (offset: the
 *  checksum, 4 bytes before the end). */
#define CMATH_FORMAT_CHECKSUM 9
/** A count, length or dimension that the bytes after it cannot hold, or a
 *  body that ends inside a field (offset: the count, or the field). */
#define CMATH_FORMAT_COUNT 10
/** A density of more features than the reader accepts: the format's limit
 *  46340, or a smaller bound the caller gave (offset: the dimension). */
#define CMATH_FORMAT_DIMENSION_LIMIT 11
/** Statistics that no training could produce: a negative sample count, an
 *  untrained density with statistics, a NaN or an infinity, a negative
 *  variance, a constant feature that covaries, a covariance that is not
 *  positive semi-definite (offset: the density's body, or its field). */
#define CMATH_FORMAT_BAD_STATISTICS 12
/** A feature index that is negative as a signed 32-bit integer (offset: the
 *  index). */
#define CMATH_FORMAT_BAD_SET 13
/** A model whose densities are neither none nor one per set, or whose trained
 *  density has another dimension than its set's size (offset: the density
 *  count, or the density's dimension). */
#define CMATH_FORMAT_BAD_MODEL 14
/** Class names that are not one per model, not UTF-8, or longer than 4096
 *  bytes (offset: the first such name, or the end of the names when some are
 *  missing). */
#define CMATH_FORMAT_BAD_NAME 15
/** A classifier field of a version-2 list out of its range: a width not above
 *  every feature index, an unknown kind or policy, a negative prior strength
 *  or row count, a class prior that is not finite and positive, features left
 *  out that are not ascending or not below the width (offset: the field). */
#define CMATH_FORMAT_BAD_CLASSIFIER_FIELD 16
/** A well-formed list that no estimator can hold (two models of one label, a
 *  class that learnt nothing, feature sets that differ between classes);
 *  given by the estimator's loader (estimator.h), not by these readers. */
#define CMATH_FORMAT_BAD_CLASSES 17

/** Kinds of record (bytes 12 to 15 of a record), for cmath_format_explain. */
#define CMATH_FORMAT_KIND_ANY 0
#define CMATH_FORMAT_KIND_DENSITY 1
#define CMATH_FORMAT_KIND_MODEL 2
#define CMATH_FORMAT_KIND_MODEL_LIST 3

/** The most features a stored density may have: its covariance then holds at
 *  most 2^31 - 1 elements, the limit of the matrix module. */
#define CMATH_FORMAT_MAX_DIMENSION 46340

/** Why a reader refused bytes: a CMATH_FORMAT_* reason and the offset, from
 *  the record's first byte, of the field or byte where it found the problem
 *  (-1 when the reason concerns no single place, and with CMATH_FORMAT_OK). */
typedef struct cmath_formatProblem {
    int32_t reason;
    int64_t offset;
} cmath_formatProblem;

/**
 * The one-line text of a CMATH_FORMAT_* reason, in English, without a final
 * full stop: "checksum mismatch: the bytes were damaged". An unknown code
 * gives "an unknown reason". The text is a constant of the library.
 * One of the exports that return a value rather than a status: it reads a
 * constant table, so it cannot fail.
 */
MTHB_API const char *cmath_format_reasonText(int32_t reason);

/**
 * Says whether the size bytes at data are a record that the reader of kind
 * accepts, and if not why: the same checks as the readers, in the same order
 * (it runs them, into temporaries released again, so it costs what a read
 * costs and leaves nothing allocated).
 * kind:         CMATH_FORMAT_KIND_ANY (the reader of the kind the record
 *               names), or the kind of a reader: a record of another kind is
 *               CMATH_FORMAT_OTHER_KIND.
 * maxDimension: the most features a density may have, as for the Bounded
 *               readers: 0 for the format's limit.
 * problem:      receives CMATH_FORMAT_OK and offset -1 for a record the
 *               reader accepts, else the reason and offset of the first
 *               problem; written only when the call returns 0.
 * Malformed bytes are not a failure of the call: it returns 0 having judged
 * them. Statuses: CSTD_STATUS_BAD_ARGUMENT (problem null, an unknown kind, a
 * negative maxDimension), memory failures (the bytes are then not judged).
 */
MTHB_API int32_t cmath_format_explain(const void *data, intptr_t size, int32_t kind, int32_t maxDimension,
                                      cmath_formatProblem *problem);

/**
 * Writes density as a record of kind density.
 * density: read only; an untrained density (sampleCount 0) is stored as such,
 *          without its matrices.
 * bytes:   a constructed byte vector (element size 1); its contents are
 *          replaced by the record.
 * Statuses: STATUS_DIMENSION_MISMATCH (bytes of another element size; a
 * trained density whose mean is not d x 1 or whose covariance is not d x d,
 * or whose valid cache is not d x d), STATUS_NOT_FINITE (a NaN or infinite
 * statistic, the 1 x 1 [+infinity] covariance excepted),
 * STATUS_INVALID_STATISTICS (a negative count, a negative variance, a
 * covariance not symmetric or not positive semi-definite), memory failures.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_serialize(const cmath_PDFMultivariateNormal *density,
                                                       cstd_vector *bytes);

/**
 * Constructs density in raw storage from a record of kind density spanning
 * the size bytes at data.
 * On success density holds the stored identifier, sampleCount, mean and
 * covariance, with inverseValid 0 (an untrained one has empty matrices).
 * On failure density is unconstructed.
 * Statuses: STATUS_BAD_FORMAT (the bytes are not such a record; also a null
 * data or a size below the smallest record), memory failures.
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromBytes(cmath_PDFMultivariateNormal *density,
                                                                const void *data, intptr_t size);

/**
 * cmath_PDFMultivariateNormal_constructFromBytes with a bound and a reason.
 * The three Bounded readers read what their plain readers read, refuse a
 * density of more than maxDimension features (CMATH_FORMAT_DIMENSION_LIMIT)
 * from its header, before any of its statistics is read, checked or given
 * storage, and say why they refused bytes.
 * maxDimension: 0 for the format's limit (CMATH_FORMAT_MAX_DIMENSION, which a
 *               larger bound also means); negative is CSTD_STATUS_BAD_ARGUMENT.
 *               Reading a density of n features costs about 8 n^2 bytes of
 *               file and memory and n^3 / 3 multiply-adds for the check of its
 *               statistics (docs/format.md, section 5): a caller that reads
 *               files of unknown origin bounds n by what it is willing to pay.
 * problem:      null, or receives CMATH_FORMAT_OK and -1, or on
 *               STATUS_BAD_FORMAT the reason and offset of the refusal (as
 *               cmath_format_explain gives them).
 */
MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromBytesBounded(cmath_PDFMultivariateNormal *density,
                                                                       const void *data, intptr_t size,
                                                                       int32_t maxDimension,
                                                                       cmath_formatProblem *problem);

/**
 * Writes model as a record of kind model: identifier, dependent feature sets
 * and densities (none for a model not adapted yet, else one per set).
 * bytes: a constructed byte vector (element size 1), contents replaced.
 * Statuses: STATUS_MODEL_INCONSISTENT (densities present but not one per set),
 * STATUS_DIMENSION_MISMATCH (bytes of another element size, a set index that
 * is negative as a signed 32-bit integer, a trained density whose dimension
 * differs from its set's size or whose shapes disagree), the statistics'
 * statuses of cmath_PDFMultivariateNormal_serialize, memory failures.
 */
MTHB_API int32_t cmath_categoryModelBayesian_serialize(const cmath_categoryModelBayesian *model,
                                                       cstd_vector *bytes);

/**
 * Constructs model in raw storage from a record of kind model spanning the
 * size bytes at data: identifier, sets and densities as stored (each density
 * with inverseValid 0). Beyond the checks of a density's record, the sets'
 * indices must not be negative, the densities be none or one per set, and
 * each trained density's dimension be its set's size.
 * On failure model is unconstructed.
 * Statuses: STATUS_BAD_FORMAT, memory failures.
 */
MTHB_API int32_t cmath_categoryModelBayesian_constructFromBytes(cmath_categoryModelBayesian *model,
                                                                const void *data, intptr_t size);

/** cmath_categoryModelBayesian_constructFromBytes with a bound and a reason,
 *  as cmath_PDFMultivariateNormal_constructFromBytesBounded. */
MTHB_API int32_t cmath_categoryModelBayesian_constructFromBytesBounded(cmath_categoryModelBayesian *model,
                                                                       const void *data, intptr_t size,
                                                                       int32_t maxDimension,
                                                                       cmath_formatProblem *problem);

/**
 * Writes a classifier, a list of models with optional class names, as a
 * record of kind model list.
 * models: a value vector of category models, read only.
 * names:  null (no names), or a byte vector (element size 1) holding one
 *         zero-terminated UTF-8 name per model, back to back, in the models'
 *         order ("setosa\0versicolor\0virginica\0"); an empty name is "\0".
 *         Each name is at most 4096 bytes long (terminator not counted).
 *         An empty names vector with no models is the same as null. Must not
 *         be bytes.
 * bytes:  a constructed byte vector (element size 1), contents replaced.
 * Statuses: STATUS_DIMENSION_MISMATCH (a names vector or bytes of another
 * element size; names that are not exactly one zero-terminated name per
 * model), STATUS_BAD_FORMAT (a name that is not valid UTF-8 or is longer than
 * 4096 bytes: the format cannot store it), the statuses of
 * cmath_categoryModelBayesian_serialize for each model, memory failures.
 */
MTHB_API int32_t cmath_categoryModelBayesian_serializeList(const cstd_vector_cmath_categoryModelBayesian *models,
                                                           const cstd_vector *names, cstd_vector *bytes);

/**
 * Constructs a list of models from a record of kind model list spanning the
 * size bytes at data: a plain list (version 1) or an estimator's (version 2,
 * whose classifier fields are checked and dropped).
 * models: raw storage; on success a value vector of category models (as
 *         cstd_vector_cmath_categoryModelBayesian_construct makes it) holding
 *         the stored models in order; on failure unconstructed.
 * names:  null (names, if stored, are checked and dropped), or a constructed
 *         byte vector (element size 1) whose contents are replaced by the
 *         stored names, one zero-terminated UTF-8 name per model, or emptied
 *         when the list was written without names. Unchanged on failure
 *         (but for a release failing at the exit, reported after the names
 *         were replaced).
 * The names must be valid UTF-8, at most 4096 bytes each, one per model.
 * Statuses: STATUS_DIMENSION_MISMATCH (names of another element size; checked
 * first, models then left unconstructed), STATUS_BAD_FORMAT, memory failures.
 */
MTHB_API int32_t cmath_categoryModelBayesian_constructListFromBytes(cstd_vector_cmath_categoryModelBayesian *models,
                                                                    cstd_vector *names, const void *data,
                                                                    intptr_t size);

/** cmath_categoryModelBayesian_constructListFromBytes with a bound and a
 *  reason, as cmath_PDFMultivariateNormal_constructFromBytesBounded. */
MTHB_API int32_t cmath_categoryModelBayesian_constructListFromBytesBounded(
    cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names, const void *data, intptr_t size,
    int32_t maxDimension, cmath_formatProblem *problem);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_SERIALIZE_H */
