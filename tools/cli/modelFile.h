/*
 * modelFile.h - the model file of `train` and `predict`: the estimator's
 * stored record (cmath_estimator_serialize, docs/format.md), which keeps the
 * statistics of every class, its name, the width of the rows and the options
 * the models were made with, so that predict scores as train trained and
 * train --init learns on exactly. The library reads and checks every byte;
 * a file it refuses is named with the library's reason.
 */
#ifndef MTHB_CLI_MODEL_FILE_H
#define MTHB_CLI_MODEL_FILE_H

#include "output.h"

#include <mthb/estimator.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest model file read: 16 GiB. */
#define CLI_MAX_MODEL_FILE_BYTES ((uint64_t)16 << 30)

/* Writes the estimator (ready, or in the statistics state) to file; the
 * caller commits the file. *written receives the bytes written. Returns a
 * CLI_EXIT_ status, failures reported. */
int cli_modelFile_write(cli_output *file, const cmath_estimator *estimator, size_t *written);

/* Loads the model file path ("-": the standard input) into a new estimator
 * (cmath_estimator_load), *estimator, which then holds its classes,
 * statistics and options, ready to predict; the caller deletes it. The file is read in steps that follow the bytes
 * present (csys_file_read), whatever its header announces. A file that cannot
 * be read or that the library refuses is reported in one line,
 * "<program>: <path>: <reason> (STATUS_BAD_FORMAT)", the reason the
 * library's (cmath_format_reasonText, with the byte where it lies, or what
 * no estimator can hold), and gives CLI_EXIT_BAD_INPUT (memory:
 * CLI_EXIT_FAILED_CALL); so does a model of rows wider than the
 * DATA_MAX_FEATURES a data file may hold. *estimator is NULL then. */
int cli_modelFile_read(const char *path, cmath_estimator **estimator);

/* How messages name a model file: the path, or "(standard input)". */
const char *cli_modelFile_name(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_MODEL_FILE_H */
