/*
 * numbers.h - numbers in text, read and written exactly, in the C locale
 * whatever the process's locale.
 *
 * Reading takes every form strtod accepts in the C locale (decimal with an
 * optional sign and exponent, hexadecimal "0x1.8p3", INF, INFINITY, NAN and
 * NAN(chars) in any case) and gives bit for bit the double strtod gives; the
 * common decimal forms are read by std::from_chars, the rest by strtod.
 * A field that is empty, "?", "NA" or "N/A" (any case) or a NaN spelling is
 * a missing value. Writing gives the shortest text that reads back to the
 * same double (std::to_chars).
 */
#ifndef MTHB_DATA_NUMBERS_H
#define MTHB_DATA_NUMBERS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What data_parseNumber found. */
#define DATA_NUMBER_FINITE 0   /* a finite double, in *value */
#define DATA_NUMBER_MISSING 1  /* a missing value; *value is NaN */
#define DATA_NUMBER_INFINITE 2 /* "inf" or "-infinity" written out; *value is +-infinity */
#define DATA_NUMBER_OVERFLOW 3 /* beyond the range of double ("1e999"); *value is +-infinity */
#define DATA_NUMBER_BAD 4      /* not a number; *value unchanged */

/* Reads the number in [begin, end) (no space around it: the caller trims).
 * A result that underflows is what strtod gives (a subnormal or zero). */
int data_parseNumber(const char *begin, const char *end, double *value);

/* The most bytes data_formatNumber writes, without a terminating zero. */
#define DATA_NUMBER_TEXT 32

/* Writes the shortest text that reads back to value ("0.1", "1e-05",
 * "-inf", "nan") into text (at least DATA_NUMBER_TEXT bytes), without a
 * terminating zero; returns its length. */
size_t data_formatNumber(double value, char *text);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_DATA_NUMBERS_H */
