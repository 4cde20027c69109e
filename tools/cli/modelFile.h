/*
 * modelFile.h - the model file of `train` and `predict`: one record of the
 * library's stored format (cmath_categoryModelBayesian_serializeList, see
 * docs/format.md), the models of the classes in class order with the class
 * names.
 *
 * The file also records the number of features d of the training data, which
 * predict needs to read data: when no set holds the last feature d - 1 (it
 * was constant, or --sets left it out), every model carries one more set,
 * {d - 1}, whose density has no information (a 1 x 1 covariance of
 * +infinity, which scores 0 for every class). Reading removes it again.
 */
#ifndef MTHB_CLI_MODEL_FILE_H
#define MTHB_CLI_MODEL_FILE_H

#include "safeFile.h"

#include <mthb/mthb.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest model file read: 16 GiB. */
#define CLI_MAX_MODEL_FILE_BYTES ((uint64_t)16 << 30)

typedef struct cli_model {
    cstd_vector_cmath_categoryModelBayesian models; /* one per class, in class order */
    int haveModels;
    int32_t classes;
    char **classNames; /* classes zero-terminated names */
    int32_t features;  /* values per sample the models read */
} cli_model;

/* Writes models (one per class, trained over data of `features` features)
 * and the class names as one record to file->file; the caller commits the
 * file. The models are left as they were. *written receives the bytes
 * written. Returns a CLI_EXIT_ status, failures reported. */
int cli_modelFile_write(cli_safeFile *file, cstd_vector_cmath_categoryModelBayesian *models,
                        char *const *classNames, int32_t features, size_t *written);

/* Reads the models and class names of the model file path into *model.
 * A file that cannot be read or whose bytes mthb refuses is reported in one
 * line, "<program>: <path>: <reason>", and gives CLI_EXIT_BAD_INPUT (memory:
 * CLI_EXIT_FAILED_CALL); *model is then zeroed. The models are not prepared. */
int cli_modelFile_read(const char *path, cli_model *model);

/* Releases a model read; *model is zeroed. Returns CLI_EXIT_OK, or
 * CLI_EXIT_FAILED_CALL after reporting a failed release. */
int cli_model_destruct(cli_model *model);

/* The CRC-32 of the stored format (ISO 3309, as zlib computes it). */
uint32_t cli_crc32(const unsigned char *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_MODEL_FILE_H */
