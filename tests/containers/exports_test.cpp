// The dynamic symbol table of the built libmthb: every operation of the public
// interface is exported under its plain name, nothing else is, and no
// C++-mangled symbol leaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The record operations, written out.
const char *const kRecordOperations[] = {
    "cmath_featurePattern_construct",
    "cmath_featurePattern_constructCopy",
    "cmath_featurePattern_assign",
    "cmath_featurePattern_destruct",
    "cmath_featurePattern_isValid",
    "cmath_classifierResult_construct",
    "cmath_classifierResult_constructCopy",
    "cmath_classifierResult_assign",
    "cmath_classifierResult_destruct",
    "cmath_computeProbabilitiesFromLikelihoods",
    "cmath_PDFMultivariateNormal_construct",
    "cmath_PDFMultivariateNormal_constructCopy",
    "cmath_PDFMultivariateNormal_assign",
    "cmath_PDFMultivariateNormal_destruct",
    "cmath_PDFMultivariateNormal_logValue",
    "cmath_PDFMultivariateNormal_updateWithDataNormalize",
    "cmath_PDFMultivariateNormal_classify",
    "cmath_categoryModelBayesian_construct",
    "cmath_categoryModelBayesian_constructCopy",
    "cmath_categoryModelBayesian_assign",
    "cmath_categoryModelBayesian_destruct",
    "cmath_categoryModelBayesian_getDependentFeatureSets",
    "cmath_categoryModelBayesian_setDependentFeatureSets",
    "cmath_categoryModelBayesian_matchScore",
    "cmath_categoryModelBayesian_classify",
    "cmath_categoryModelBayesian_adapt",
};

// Types used as elements of both vector families. The names become the middle of generated symbol
// names, so one more entry makes expectedNames demand 48 + 26 = 74 more exports.
// cmath_categoryResult has vectors although kRecordOperations lists no operation for it.
const char *const kElementTypes[] = {
    "cmath_PDFMultivariateNormal",
    "cmath_categoryModelBayesian",
    "cmath_categoryResult",
    "cmath_featurePattern",
};

// Operations beyond the record families, one list per capability.
const std::vector<const char *> kTrainingOperations = { // merging, densities from statistics, blocks
    "cmath_PDFMultivariateNormal_merge", "cmath_categoryModelBayesian_merge",
    "cmath_PDFMultivariateNormal_constructFromStatistics", "cmath_PDFMultivariateNormal_updateWithBlock",
    "cmath_categoryModelBayesian_adaptBlock"};
const std::vector<const char *> kSerializationOperations = { // the stored format
    "cmath_PDFMultivariateNormal_serialize",
    "cmath_PDFMultivariateNormal_constructFromBytes",
    "cmath_categoryModelBayesian_serialize",
    "cmath_categoryModelBayesian_constructFromBytes",
    "cmath_categoryModelBayesian_serializeList",
    "cmath_categoryModelBayesian_constructListFromBytes",
    "cmath_PDFMultivariateNormal_constructFromBytesBounded",
    "cmath_categoryModelBayesian_constructFromBytesBounded",
    "cmath_categoryModelBayesian_constructListFromBytesBounded",
    "cmath_format_explain",
    "cmath_format_reasonText",
};
const std::vector<const char *> kServingOperations = { // prepared models, batch scoring
    "cmath_PDFMultivariateNormal_prepare", "cmath_categoryModelBayesian_prepare",
    "cmath_categoryModelBayesian_prepareList", "cmath_categoryModelBayesian_classifyBatch"};
const std::vector<const char *> kLibraryOperations = {"mthb_version", "mthb_statusName",
                                                      "mthb_statusMeaning"}; // version, status names
const std::vector<const char *> kEstimatorOperations = { // the estimator of estimator.h
    "cmath_estimator_new", "cmath_estimator_newClone", "cmath_estimator_delete", "cmath_estimator_reset",
    "cmath_estimator_setFeatureSets", "cmath_estimator_setPriorStrength", "cmath_estimator_setClassPriors",
    "cmath_estimator_setMissingValues", "cmath_estimator_setMemoryLimit", "cmath_estimator_getFeatureSetsOption",
    "cmath_estimator_getPriorStrength", "cmath_estimator_getClassPriorsOption", "cmath_estimator_getMissingValues",
    "cmath_estimator_getMemoryLimit", "cmath_estimator_fit", "cmath_estimator_partialFit",
    "cmath_estimator_accumulate", "cmath_estimator_merge", "cmath_estimator_finalize", "cmath_estimator_predict",
    "cmath_estimator_predictProba", "cmath_estimator_predictLogProba", "cmath_estimator_logLikelihoods",
    "cmath_estimator_getState", "cmath_estimator_getFeatureCount", "cmath_estimator_getClassCount",
    "cmath_estimator_getClasses", "cmath_estimator_getClassName", "cmath_estimator_getLeftOut",
    "cmath_estimator_getFeatureSets", "cmath_estimator_getModels", "cmath_estimator_serialize",
    "cmath_estimator_load"};

// The value vector family's operations, in the order of their table.
const char *const kValueOperations[] = {
    "construct", "constructWithMtable", "constructEmpty", "constructEmptyWithMtable",
    "constructUninit", "constructFill", "constructFromBlock", "constructCopy",
    "assign", "assignElements", "destruct", "resize",
    "resizeUninit", "resizeFill", "reserve", "getSize",
    "getSizeIntPtr", "getSize32", "getCapacity", "getElementSize",
    "getBeginEnd", "getBeginEndConst", "getBegin", "getBeginConst",
    "getBeginSize", "getBeginSizeIntPtr", "getBeginSize32", "getBeginSizeConst",
    "getBeginSizeIntPtrConst", "getBeginSize32Const", "getElement", "getElementConst",
    "getNextElement", "getNextElementConst", "insert", "insertElement",
    "erase", "eraseElement", "pushBack", "popBack",
    "clear", "clearAndFreeMemory", "append", "swap",
    "new", "newClone", "delete", "_unused__",
};

// The shareable vector family's operations: its own steps, then those handed
// to the base.
const char *const kShareableOperations[] = {
    "construct", "constructEmpty", "constructVector", "new",
    "newClone", "delete", "queryInterfaceByTypename", "queryInterfaceByTypenameFinal",
    "queryInterfaceByTypename_", "getTypename",
    "assign", "assignElements", "assignVector", "constructCopy",
    "destruct", "getBeginEnd", "getBeginEndConst", "getBeginSize",
    "getBeginSizeConst", "getCapacity", "getElementSize", "getSize",
    "pushBack", "reserve", "reset", "resize",
};

// Builds the complete set of allowed names: the hand-written lists as they stand, then both vector
// families crossed with the element types. A set swallows a name written twice, so
// TheExpectedListHasEveryOperationOnce compares its size with the sum of the lists.
std::set<std::string> expectedNames()
{
    std::set<std::string> names(std::begin(kRecordOperations), std::end(kRecordOperations));
    // The braces hold pointers, so the vectors are read in place. A new capability list has to be
    // added here and to the sum in TheExpectedListHasEveryOperationOnce; adding it to just one of
    // them makes the counts disagree.
    for (const std::vector<const char *> *list :
         {&kTrainingOperations, &kSerializationOperations, &kServingOperations, &kLibraryOperations,
          &kEstimatorOperations})
        names.insert(list->begin(), list->end());
    for (const char *type : kElementTypes) {
        // For cmath_featurePattern, "construct" gives cstd_vector_cmath_featurePattern_construct.
        // The separator comes on top of the operation's own text, so "_unused__" ends up behind
        // two underscores: cstd_vector_cmath_featurePattern__unused__.
        for (const char *op : kValueOperations)
            names.insert(std::string("cstd_vector_") + type + "_" + op);
        // Shareable follows the type without a separator, as in
        // cstd_vector_cmath_featurePatternShareable_new. This keeps the families apart, though
        // they share operations such as "new" and "resize".
        for (const char *op : kShareableOperations)
            names.insert(std::string("cstd_vector_") + type + "Shareable_" + op);
    }
    return names;
}

struct Symbol {
    std::string type;
    std::string name;
};

// `nm -D --defined-only` of the library: lines "address type name".
std::vector<Symbol> dynamicSymbols()
{
    // The compile command has to define MTHB_NM and MTHB_LIBRARY_FILE as strings, since just gtest
    // and standard headers are included. The quotes keep a path with spaces together in the shell.
    const std::string command = std::string("\"") + MTHB_NM + "\" -D --defined-only \"" + MTHB_LIBRARY_FILE + "\"";
    std::vector<Symbol> symbols;
    FILE *pipe = popen(command.c_str(), "r");
    // Null means that the command could not be started at all. When the shell runs but does not
    // find nm, that shows in the status pclose returns.
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string address, type, name;
        // A line such as "0000000000001a40 T mthb_version" yields type "T" and name
        // "mthb_version". A line with fewer than three fields is skipped.
        if (in >> address >> type >> name)
            symbols.push_back({type, name});
    }
    // A status other than 0 fails the test even if some lines were read; otherwise a listing cut
    // short could pass NothingElseLeaves.
    EXPECT_EQ(0, pclose(pipe)) << command;
    return symbols;
}

} // namespace

TEST(Exports, TheExpectedListHasEveryOperationOnce)
{
    EXPECT_EQ(48u, std::size(kValueOperations));
    EXPECT_EQ(26u, std::size(kShareableOperations));
    EXPECT_EQ(26u, std::size(kRecordOperations));
    const size_t capabilities = kTrainingOperations.size() + kSerializationOperations.size() +
                                kServingOperations.size() + kLibraryOperations.size() +
                                kEstimatorOperations.size();
    // 322 is the 26 record operations plus 4 element types times 48 + 26 vector operations, which
    // is 296. The capability lists add 5 + 11 + 4 + 3 + 33 = 56, so the set must hold 378 names; a
    // name present in two lists would make it smaller.
    EXPECT_EQ(322u + capabilities, expectedNames().size());
}

TEST(Exports, EveryOperationIsAnExportedFunction)
{
    const std::vector<Symbol> symbols = dynamicSymbols();
    // Stops here on an empty list, since one failure per expected name would bury the cause.
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> functions;
    // nm prints "T" for a global symbol in the code section. An expected name exported as data or
    // as a weak symbol is therefore reported below as not exported.
    for (const Symbol &s : symbols)
        if (s.type == "T")
            functions.insert(s.name);
    for (const std::string &name : expectedNames())
        EXPECT_EQ(1u, functions.count(name)) << name << " is not exported";
}

// The reverse direction. Symbol types are not filtered here, so an exported variable or weak
// symbol also counts as unexpected unless its name is in the set.
TEST(Exports, NothingElseLeaves)
{
    const std::set<std::string> expected = expectedNames();
    for (const Symbol &s : dynamicSymbols()) {
        // With position 0, rfind can match only at the start: it returns 0 for "_Zfoo" and npos
        // for "foo_Z". The loop goes on after a failure, so the rest of the list is still
        // examined.
        EXPECT_NE(0u, s.name.rfind("_Z", 0)) << "mangled symbol exported: " << s.name;
        // Markers the linker adds to every shared object are not code of ours.
        if (s.name == "_init" || s.name == "_fini" || s.name == "_edata" || s.name == "_end" ||
            s.name == "__bss_start")
            continue;
        EXPECT_EQ(1u, expected.count(s.name)) << "unexpected export: " << s.type << " " << s.name;
    }
}
