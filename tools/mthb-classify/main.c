/*
 * mthb-classify - trains the Bayesian classifier of mthb on a labelled CSV
 * file and writes the models (train), classifies samples with a model file
 * (predict), or estimates the accuracy by stratified k-fold cross-validation
 * (cv, the default).
 *
 * Written in C99 against the public interface only, so that it also serves as
 * the reference for C callers: every mthb call is checked, the first failure
 * is reported by its status name and number, and every record is destructed on
 * every path. The work is done by the modules of cli/ (cli/README.md lists
 * them), which other programs reuse.
 *
 * Exit status: 0 success, 1 an mthb call failed, 2 bad command line or input
 * file (the message names the file, the line and the reason).
 */
#include "commands.h"

int main(int argc, char **argv)
{
    return cli_run(argc, argv);
}
