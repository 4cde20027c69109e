/*
 * modelFile.c - writing and reading the model file.
 *
 * A record of the stored format (docs/format.md, section 2) is a 24-byte
 * header (an 8-byte magic number, the format version and the record's kind -
 * 1 density, 2 category model, 3 list of models - as 32-bit and the payload
 * length as 64-bit little-endian integers), the payload and a CRC-32 of
 * everything before it. mthb's reader only answers
 * STATUS_BAD_FORMAT; the header tells the user why: not such a file at all,
 * a newer version, another kind of record, truncated, damaged. The magic
 * number, version and kind expected are those of a record the library
 * writes here, so they follow the library.
 */
#define _POSIX_C_SOURCE 200809L

#include "modelFile.h"

#include "messages.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Stores a list of category models with their class names as one record, and loads it again with
   an explanation when the library refuses it. The record keeps no count of features of its own, so
   when the sets do not reach the last feature, writing adds a temporary extra set and density to
   every model, and reading takes the count from the largest index before stripping that addition.
   Reading judges the header first, but only to word the message: the library decides whether the
   bytes are a model list. Failures are reported where they occur, and a failed read leaves the
   caller a zeroed model. */
#define HEADER_SIZE 24
#define TRAILER_SIZE 4
#define MAGIC_SIZE 8

/* Bitwise CRC-32, lowest bit first, without a table. For empty data the loop does not run and the
   result is ~0xFFFFFFFF, that is 0. */
uint32_t cli_crc32(const unsigned char *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    size_t i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        /* 0u - (crc & 1u) is all ones when the bit shifted out is 1 and zero otherwise, so the
           polynomial is applied without a branch. */
        for (bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* Starts at the last byte, the most significant one, so the result does not depend on the
   machine's byte order. The bytes 10 01 (hexadecimal) give 0x0110 = 272. At most 8 bytes fit the
   result. */
static uint64_t littleEndian(const unsigned char *p, int bytes)
{
    uint64_t value = 0;
    int k;
    for (k = bytes - 1; k >= 0; --k)
        value = value << 8 | p[k];
    return value;
}

/* ---- Writing ------------------------------------------------------------------ */

/* Appends to every model the set {feature} with a density without
 * information, or removes it again (remove nonzero). */
static int32_t widthMarker(cstd_vector_cmath_categoryModelBayesian *models, int32_t feature,
                           int remove)
{
    cmath_categoryModelBayesian *m = NULL;
    cmath_PDFMultivariateNormal density;
    cstd_vector32 set;
    const double mean = 0.0, infinite = HUGE_VAL;
    const uint32_t index = (uint32_t)feature;
    int32_t count = 0, c,
            status =
                cstd_vector_cmath_categoryModelBayesian_getBeginSize(models, (void **)&m, &count);
    if (status < 0)
        return status;
    /* Pops the last entries without looking at them, so this may only follow a successful addition
       with nothing appended in between. */
    if (remove) {
        for (c = 0; c < count && status >= 0; ++c) {
            status = cstd_vector_vector32_popBack(&m[c].dependentFeatureSets);
            if (status >= 0)
                status = cstd_vector_cmath_PDFMultivariateNormal_popBack(&m[c].densities);
        }
        return status;
    }
    status = cstd_vector32_construct(&set, 0);
    if (status < 0)
        return status;
    status = cstd_vector32_pushBack(&set, &index);
    /* One sample, mean 0 and an infinite variance: the 1 x 1 infinite covariance is what
       uninformative looks for when the file is read. */
    if (status >= 0)
        status =
            cmath_PDFMultivariateNormal_constructFromStatistics(&density, 1, 1, &mean, &infinite);
    if (status >= 0) {
        for (c = 0; c < count && status >= 0; ++c) {
            /* The one density is offered to each model in turn, so it takes on that model's
               identifier before it is appended. */
            density.identifier = m[c].identifier;
            status = cstd_vector_vector32_pushBack(&m[c].dependentFeatureSets, &set);
            if (status >= 0) {
                status =
                    cstd_vector_cmath_PDFMultivariateNormal_pushBack(&m[c].densities, &density);
                /* The set went in but its density did not; taking the set out again keeps the two
                   vectors equally long. */
                if (status < 0)
                    cstd_vector_vector32_popBack(&m[c].dependentFeatureSets);
            }
        }
        /* A model that did not get the marker is the first of those to keep. */
        if (status < 0)
            while (--c > 0) {
                /* The for loop has already stepped c past the model that failed, and --c brings it
                   back to that one. After a failure at model 2, c is 3 here; models 1 and 0 lose
                   their markers and model 2, which kept none, is left alone. */
                cstd_vector_vector32_popBack(&m[c - 1].dependentFeatureSets);
                cstd_vector_cmath_PDFMultivariateNormal_popBack(&m[c - 1].densities);
            }
        cmath_PDFMultivariateNormal_destruct(&density);
    }
    cstd_vector32_destruct(&set);
    return status;
}

/* The largest feature index of any model's sets plus one. */
static int32_t modelsWidth(const cstd_vector_cmath_categoryModelBayesian *models, int32_t *width)
{
    const cmath_categoryModelBayesian *m = NULL;
    int32_t count = 0, c, k, j,
            status = cstd_vector_cmath_categoryModelBayesian_getBeginSizeConst(
                models, (const void **)&m, &count);
    *width = 0;
    for (c = 0; status >= 0 && c < count; ++c) {
        const cstd_vector32 *sets = NULL;
        int32_t setCount = 0;
        status = cstd_vector_vector32_getSize(&m[c].dependentFeatureSets, &setCount);
        if (status >= 0)
            status = cstd_vector_vector32_getBeginConst(&m[c].dependentFeatureSets, &sets);
        for (k = 0; status >= 0 && k < setCount; ++k) {
            const uint32_t *indices = NULL;
            int32_t size = 0;
            status = cstd_vector32_getSize(&sets[k], &size);
            if (status >= 0 && size > 0)
                status = cstd_vector32_getBeginConst(&sets[k], &indices);
            /* An index of INT32_MAX or more is passed over, since adding one to it would not fit
               an int32_t. */
            for (j = 0; status >= 0 && j < size; ++j)
                if (indices[j] < (uint32_t)INT32_MAX && (int32_t)indices[j] + 1 > *width)
                    *width = (int32_t)indices[j] + 1;
        }
    }
    return status;
}

/* Changes the models for the time of the call when a marker is needed, and restores them on the
   way out, so they must not be read from elsewhere meanwhile. classNames needs one string per
   model, in the models' order. The file stays open for the caller, and *written remains 0 unless
   the whole record was handed over. */
int cli_modelFile_write(cli_safeFile *file, cstd_vector_cmath_categoryModelBayesian *models,
                        char *const *classNames, int32_t features, size_t *written)
{
    cstd_vector names, bytes;
    const void *data = NULL;
    int32_t count = 0, c, width = 0;
    int haveNames = 0, haveBytes = 0, marked = 0, exitStatus = CLI_EXIT_OK;
    intptr_t size = 0;

    *written = 0;
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getSize(models, &count),
              "reading the models");
    /* A vector of single bytes: the names are stored back to back, each with its terminating zero.
       "cat" and "dog" take 8 bytes. takeNames splits them again by those zeros. */
    CLI_CHECK(cstd_vector__constructWithVtable(&names, 0, 1, NULL), "constructing the names");
    haveNames = 1;
    for (c = 0; c < count; ++c) {
        CLI_CHECK(cstd_vector__getSize(&names, &size), "reading the names");
        CLI_CHECK(
            cstd_vector__insert(&names, size, classNames[c], (intptr_t)strlen(classNames[c]) + 1),
            "storing the class names");
    }
    CLI_CHECK(cstd_vector__constructWithVtable(&bytes, 0, 1, NULL), "constructing the bytes");
    haveBytes = 1;
    CLI_CHECK(modelsWidth(models, &width), "reading the feature sets");
    /* With 10 features and a largest used index of 7, width is 8, and the marker {9} is added so
       that a reader finds 10 again. If feature 9 is in use, nothing is added. */
    if (width < features) {
        CLI_CHECK(widthMarker(models, features - 1, 0), "recording the number of features");
        /* Set only after success: a failed widthMarker has already undone its own additions, and
           removing again would pop real sets. */
        marked = 1;
    }
    CLI_CHECK(cmath_categoryModelBayesian_serializeList(models, &names, &bytes),
              "cmath_categoryModelBayesian_serializeList");
    CLI_CHECK(cstd_vector__getBeginConst(&bytes, &data), "reading the bytes");
    CLI_CHECK(cstd_vector__getSize(&bytes, &size), "reading the bytes");
    if (fwrite(data, 1, (size_t)size, file->file) != (size_t)size) {
        cli_error("%s: cannot write", file->path);
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    *written = (size_t)size;

done:
    /* Reached on success and failure alike. The flags tell which steps were completed and have to
       be undone, and a clean-up failure is reported only when nothing failed before. */
    if (marked) {
        const int32_t status = widthMarker(models, features - 1, 1);
        if (status < 0 && exitStatus == CLI_EXIT_OK)
            exitStatus = cli_reportFailure(status, "removing the record of the number of features");
    }
    if (haveBytes) {
        const int32_t status = cstd_vector__destruct(&bytes);
        if (status < 0 && exitStatus == CLI_EXIT_OK)
            exitStatus = cli_reportFailure(status, "releasing the bytes");
    }
    if (haveNames) {
        const int32_t status = cstd_vector__destruct(&names);
        if (status < 0 && exitStatus == CLI_EXIT_OK)
            exitStatus = cli_reportFailure(status, "releasing the names");
    }
    return exitStatus;
}

/* ---- Reading ------------------------------------------------------------------ */

int cli_model_destruct(cli_model *model)
{
    int exitStatus = CLI_EXIT_OK;
    int32_t c;
    if (model->haveModels) {
        const int32_t status = cstd_vector_cmath_categoryModelBayesian_destruct(&model->models);
        if (status < 0)
            exitStatus = cli_reportFailure(status, "releasing the models");
    }
    if (model->classNames)
        for (c = 0; c < model->classes; ++c)
            free(model->classNames[c]);
    free(model->classNames);
    memset(model, 0, sizeof *model);
    return exitStatus;
}

/* The header of a record the library writes: magic number, version, kind. */
static int32_t referenceHeader(unsigned char *header)
{
    cstd_vector_cmath_categoryModelBayesian none;
    cstd_vector bytes;
    int32_t status = cstd_vector_cmath_categoryModelBayesian_construct(&none, 0);
    if (status < 0)
        return status;
    status = cstd_vector__constructWithVtable(&bytes, 0, 1, NULL);
    if (status >= 0) {
        const void *data = NULL;
        intptr_t size = 0;
        status = cmath_categoryModelBayesian_serializeList(&none, NULL, &bytes);
        if (status >= 0)
            status = cstd_vector__getBeginSizeConst(&bytes, &data, &size);
        if (status >= 0 && size < HEADER_SIZE)
            status = STATUS_BAD_FORMAT;
        /* The bytes are copied out before the vector that holds them is destructed. */
        if (status >= 0)
            memcpy(header, data, HEADER_SIZE);
        cstd_vector__destruct(&bytes);
    }
    cstd_vector_cmath_categoryModelBayesian_destruct(&none);
    return status;
}

/* Whether the density has no information: 1 x 1, covariance +infinity. */
static int uninformative(const cmath_PDFMultivariateNormal *density)
{
    return density->sampleCount > 0 && density->covariance.rows == 1 &&
           density->covariance.cols == 1 && isinf(density->covariance.rowPointers[0][0]);
}

/* Removes the record of the number of features from every model. */
static int32_t removeWidthMarker(cli_model *model)
{
    cmath_categoryModelBayesian *m = NULL;
    int32_t count = 0, c,
            status = cstd_vector_cmath_categoryModelBayesian_getBeginSize(&model->models,
                                                                          (void **)&m, &count);
    for (c = 0; status >= 0 && c < count; ++c) {
        cmath_categoryModelBayesian *model_ = &m[c];
        const cstd_vector32 *sets = NULL;
        const cmath_PDFMultivariateNormal *densities = NULL;
        int32_t setCount = 0, densityCount = 0, size = 0;
        const uint32_t *index = NULL;
        status = cstd_vector_vector32_getSize(&model_->dependentFeatureSets, &setCount);
        if (status >= 0)
            status = cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(
                &model_->densities, (const void **)&densities, &densityCount);
        /* A model with a single set is left alone, so removal never leaves a model without sets.
           After a negative status, continue leads to the loop's condition, which ends the loop. */
        if (status < 0 || setCount < 2 || densityCount != setCount ||
            !uninformative(&densities[setCount - 1]))
            continue;
        status = cstd_vector_vector32_getBeginConst(&model_->dependentFeatureSets, &sets);
        if (status >= 0)
            status = cstd_vector32_getSize(&sets[setCount - 1], &size);
        if (status >= 0 && size == 1)
            status = cstd_vector32_getBeginConst(&sets[setCount - 1], &index);
        /* The order matters: index is still NULL unless the status is good and the set has exactly
           one element. */
        if (status < 0 || size != 1 || (int32_t)index[0] != model->features - 1)
            continue;
        status = cstd_vector_vector32_popBack(&model_->dependentFeatureSets);
        if (status >= 0)
            status = cstd_vector_cmath_PDFMultivariateNormal_popBack(&model_->densities);
    }
    return status;
}

/* Splits the stored names into one string per model; "class <i>" for a list
 * stored without names. Returns a CLI_EXIT_ status, failures reported. */
static int takeNames(cli_model *model, const cstd_vector *names)
{
    const void *begin = NULL;
    const char *p;
    intptr_t size = 0;
    int32_t c;
    const int32_t status = cstd_vector__getBeginSizeConst(names, &begin, &size);
    if (status < 0)
        return cli_reportFailure(status, "reading the class names");
    p = (const char *)begin;
    /* calloc leaves unfilled entries NULL, which lets cli_model_destruct free a list that was only
       partly built. */
    model->classNames = (char **)calloc((size_t)model->classes, sizeof *model->classNames);
    if (!model->classNames)
        return cli_outOfMemory();
    for (c = 0; c < model->classes; ++c) {
        char fallback[32];
        const char *name = fallback;
        size_t length;
        if (size > 0) {
            name = p;
            p += strlen(p) + 1;
        } else {
            /* The number is the position from 0, so the first class without a stored name is
               "class 0". */
            snprintf(fallback, sizeof fallback, "class %ld", (long)c);
        }
        length = strlen(name);
        model->classNames[c] = (char *)malloc(length + 1);
        if (!model->classNames[c])
            return cli_outOfMemory();
        memcpy(model->classNames[c], name, length + 1);
    }
    return CLI_EXIT_OK;
}

/* Before the library is called, failures return directly with the model still zeroed; later ones
   go through done, which releases what was built. An unreadable path or a refused content gives
   CLI_EXIT_BAD_INPUT, a failing call or lack of memory CLI_EXIT_FAILED_CALL. */
int cli_modelFile_read(const char *path, cli_model *model)
{
    unsigned char reference[HEADER_SIZE], header[HEADER_SIZE];
    unsigned char *data = NULL;
    const char *reason = NULL;
    char detail[160];
    cstd_vector names;
    FILE *file = NULL;
    size_t got = 0, total = 0;
    uint64_t announced = 0;
    int32_t status, count = 0;
    int haveNames = 0, exitStatus = CLI_EXIT_OK;

    memset(model, 0, sizeof *model);
    detail[0] = '\0';
    status = referenceHeader(reference);
    if (status < 0)
        return cli_reportFailure(status, "writing a reference record");
    {
        struct stat info;
        /* On some platforms fopen opens a directory for reading and only the read fails, so this
           gives the clearer message. If stat itself fails, fopen is left to report why. */
        if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
            cli_error("%s: is a directory", path);
            return CLI_EXIT_BAD_INPUT;
        }
    }
    file = fopen(path, "rb");
    if (!file) {
        cli_error("%s: cannot open: %s", path, strerror(errno));
        return CLI_EXIT_BAD_INPUT;
    }
    /* A short count is no error by itself: a file smaller than a header is judged below, and only
       ferror marks a failed read. */
    got = fread(header, 1, HEADER_SIZE, file);
    if (ferror(file)) {
        cli_error("%s: cannot read: %s", path, strerror(errno));
        fclose(file);
        return CLI_EXIT_BAD_INPUT;
    }

    /* The verdict of the header; the bytes then go to mthb all the same. */
    if (got < MAGIC_SIZE || memcmp(header, reference, MAGIC_SIZE) != 0) {
        /* Fixed texts go to reason, texts with numbers to detail, and at most one of them is set.
           The branches build on each other: the magic number is compared first, and the fields
           after it are read only once all 24 bytes are known to be there. */
        reason = got == 0 ? "empty file, not an mthb model file" : "not an mthb model file";
        total = got;
    } else if (got < HEADER_SIZE) {
        snprintf(detail, sizeof detail, "truncated: %lu bytes, fewer than the %d of a header",
                 (unsigned long)got, HEADER_SIZE);
        total = got;
    } else if (littleEndian(header + 8, 4) > littleEndian(reference + 8, 4)) {
        snprintf(detail, sizeof detail,
                 "written in format version %lu by a newer mthb; this one reads versions up to %lu",
                 (unsigned long)littleEndian(header + 8, 4),
                 (unsigned long)littleEndian(reference + 8, 4));
        total = got;
    } else if (littleEndian(header + 12, 4) != littleEndian(reference + 12, 4)) {
        const uint64_t kind = littleEndian(header + 12, 4);
        snprintf(detail, sizeof detail, "an mthb record of kind %lu (%s), not a list of models",
                 (unsigned long)kind,
                 kind == 1   ? "a single density"
                 : kind == 2 ? "a single category model"
                             : "unknown to this mthb");
        total = got;
    } else {
        announced = littleEndian(header + 16, 8);
        /* Tested before the sizes are added, so that a damaged length can neither wrap the sum nor
           ask for a huge allocation. */
        if (announced > CLI_MAX_MODEL_FILE_BYTES - HEADER_SIZE - TRAILER_SIZE) {
            snprintf(detail, sizeof detail,
                     "its header announces %llu bytes, more than a model file may hold",
                     (unsigned long long)announced);
            total = got;
        } else {
            /* The announced length covers the payload alone: 100 bytes announced make a record of
               24 + 100 + 4 = 128. */
            total = (size_t)announced + HEADER_SIZE + TRAILER_SIZE;
        }
    }
    /* One byte more than the record, to tell bytes after it. */
    data = (unsigned char *)malloc(total + 1);
    if (!data) {
        fclose(file);
        return cli_outOfMemory();
    }
    memcpy(data, header, got < total ? got : total);
    /* The rest of the file is read only if the header raised no objection; otherwise the library
       gets just the header bytes read so far. */
    if (!reason && !detail[0]) {
        /* For a record of 128 bytes the buffer has 129 and up to 105 are read after the header. A
           got of 128 is an exact fit, less means truncated, and 129 shows that something follows
           the record. */
        got += fread(data + got, 1, total + 1 - got, file);
        if (ferror(file)) {
            cli_error("%s: cannot read: %s", path, strerror(errno));
            fclose(file);
            free(data);
            return CLI_EXIT_BAD_INPUT;
        }
        if (got < total)
            snprintf(detail, sizeof detail, "truncated: %lu of the %lu bytes its header announces",
                     (unsigned long)got, (unsigned long)total);
        else if (got > total)
            snprintf(detail, sizeof detail, "bytes follow the end of its record (%lu bytes)",
                     (unsigned long)total);
        /* From here total is what was really read, so the library sees a truncated record or the
           extra byte as it is. */
        total = got;
    }
    fclose(file);

    status = cstd_vector__constructWithVtable(&names, 0, 1, NULL);
    if (status < 0) {
        free(data);
        return cli_reportFailure(status, "constructing the names");
    }
    haveNames = 1;
    status = cmath_categoryModelBayesian_constructListFromBytes(&model->models, &names, data,
                                                                (intptr_t)total);
    if (status >= 0) {
        model->haveModels = 1;
        if (reason || detail[0]) {
            /* A record the library takes is a model file, whatever the header said. */
            reason = NULL;
            detail[0] = '\0';
        }
    } else if (status == STATUS_BAD_FORMAT) {
        if (!reason && !detail[0]) {
            /* Reached only when header and length agreed, so the checksum separates the remaining
               cases: a mismatch means that the bytes were altered, a match that the record was
               written with contents the library does not accept. The size test keeps the
               subtraction from wrapping. */
            const int crcMatches =
                total >= TRAILER_SIZE && cli_crc32(data, total - TRAILER_SIZE) ==
                                             (uint32_t)littleEndian(data + total - TRAILER_SIZE, 4);
            reason = crcMatches ? "its contents are inconsistent"
                                : "damaged: its checksum does not "
                                  "match its contents";
        }
        cli_error("%s: %s (%s)", path, reason ? reason : detail, cli_statusName(status));
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    } else {
        /* Other statuses, such as a lack of memory, say nothing against the file and count as a
           failed call, not as bad input. */
        exitStatus = cli_reportFailure(
            status, "%s: cmath_categoryModelBayesian_constructListFromBytes", path);
        goto done;
    }

    status = cstd_vector_cmath_categoryModelBayesian_getSize(&model->models, &count);
    if (status < 0) {
        exitStatus = cli_reportFailure(status, "reading the models");
        goto done;
    }
    if (count == 0) {
        cli_error("%s: holds no models", path);
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    /* takeNames sizes its array by this, and cli_model_destruct frees that many names, so it is
       set before either runs. */
    model->classes = count;
    exitStatus = takeNames(model, &names);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* The width must be taken before the marker is removed; afterwards the largest index could be
       too small, 8 features instead of 10 in a model that does not use the last two. */
    status = modelsWidth(&model->models, &model->features);
    if (status >= 0)
        status = removeWidthMarker(model);
    if (status < 0) {
        exitStatus = cli_reportFailure(status, "reading the feature sets");
        goto done;
    }
    if (model->features == 0) {
        cli_error("%s: its models use no feature", path);
        exitStatus = CLI_EXIT_BAD_INPUT;
    }

done:
    free(data);
    if (haveNames) {
        status = cstd_vector__destruct(&names);
        if (status < 0 && exitStatus == CLI_EXIT_OK)
            exitStatus = cli_reportFailure(status, "releasing the names");
    }
    /* A caller that gets a failure has nothing to release. The result of the destruct is dropped
       because the first failure already determines the exit status. */
    if (exitStatus != CLI_EXIT_OK)
        cli_model_destruct(model);
    return exitStatus;
}
