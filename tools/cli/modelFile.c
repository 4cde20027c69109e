/*
 * modelFile.c - writing and reading the model file through the estimator's
 * stored form.
 */
#include "modelFile.h"

#include "messages.h"
#include "training.h"

#include "reader.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

const char *cli_modelFile_name(const char *path)
{
    return strcmp(path, "-") == 0 ? "(standard input)" : path;
}

int cli_modelFile_write(cli_output *file, const cmath_estimator *estimator, size_t *written)
{
    cstd_vector bytes;
    const void *data = NULL;
    intptr_t size = 0;
    int exitStatus = CLI_EXIT_OK;
    int32_t status;

    *written = 0;
    status = cstd_vector__constructWithVtable(&bytes, 0, 1, NULL);
    if (status < 0)
        return cli_reportFailure(status, "constructing the bytes");
    CLI_CHECK(cmath_estimator_serialize(estimator, &bytes), "cmath_estimator_serialize");
    CLI_CHECK(cstd_vector__getBeginSizeConst(&bytes, &data, &size), "reading the bytes");
    exitStatus = cli_output_write(file, data, (size_t)size);
    if (exitStatus == CLI_EXIT_OK)
        *written = (size_t)size;
done:
    return cli_released(cstd_vector__destruct(&bytes), "releasing the bytes", exitStatus);
}

/* Reports a refusal of the model file's bytes. */
static int refused(const char *shown, const cmath_estimatorFailure *failure, intptr_t size)
{
    const char *reason = cmath_format_reasonText(failure->formatReason);
    if (failure->formatReason == CMATH_FORMAT_TOO_SHORT)
        cli_error("%s: %s, the file holds %lld (%s)", shown, reason, (long long)size,
                  mthb_statusName(failure->status));
    else if (failure->formatReason == CMATH_FORMAT_BAD_CLASSES)
        cli_error("%s: %s: %s (%s)", shown, reason, failure->text, mthb_statusName(failure->status));
    else if (failure->offset >= 0)
        cli_error("%s: %s, at byte %lld (%s)", shown, reason, (long long)failure->offset,
                  mthb_statusName(failure->status));
    else
        cli_error("%s: %s (%s)", shown, reason, mthb_statusName(failure->status));
    return CLI_EXIT_BAD_INPUT;
}

int cli_modelFile_read(const char *path, cmath_estimator **estimator)
{
    const char *shown = cli_modelFile_name(path);
    cmath_estimator *loaded = NULL;
    cmath_estimatorFailure failure;
    void *block = NULL;
    intptr_t got = 0;
    int32_t status, width = 0;
    int exitStatus = CLI_EXIT_OK;

    *estimator = NULL;
    /* The bytes as they are, in steps that follow them: a header's claim of
     * gigabytes costs nothing. */
    status = csys_file_read(path, (intptr_t)CLI_MAX_MODEL_FILE_BYTES, &block, &got);
    if (status == CSYS_STATUS_FILE_TOO_LARGE) {
        cli_error("%s: more than the %llu bytes a model file may hold", shown,
                  (unsigned long long)CLI_MAX_MODEL_FILE_BYTES);
        return CLI_EXIT_BAD_INPUT;
    }
    if (status < 0)
        return cli_fileFailure(status, shown, csys_statusSystemError(status) == ENOENT ? "cannot open" : "cannot read");

    status = cmath_estimator_new(&loaded);
    if (status < 0) {
        exitStatus = cli_reportFailure(status, "cmath_estimator_new");
        goto done;
    }
    status = cmath_estimator_load(loaded, block, got, &failure);
    if (status < 0) {
        exitStatus = failure.cause == CMATH_CAUSE_BAD_FORMAT
                         ? refused(shown, &failure, got)
                         : cli_reportEstimatorFailure(&failure, 0, "%s: cmath_estimator_load", shown);
        goto done;
    }
    CLI_CHECK(cmath_estimator_getFeatureCount(loaded, &width), "cmath_estimator_getFeatureCount");
    if (width > DATA_MAX_FEATURES) {
        cli_error("%s: its models read rows of %ld features, beyond the %ld features a data file may hold; is it a "
                  "model file of this program?",
                  shown, (long)width, (long)DATA_MAX_FEATURES);
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    *estimator = loaded;
    loaded = NULL;

done:
    csys_memory_free_internal(&block);
    if (loaded)
        exitStatus = cli_deleteEstimator(&loaded, exitStatus);
    return exitStatus;
}
