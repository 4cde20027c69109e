// The table of the failure-path sweep: one case per exported operation and
// fixture. sweep_test.cpp holds the cases of the record and container
// families; the cases of other capabilities live in files of their own, each
// adding its cases through registerCases at static initialisation.
#pragma once

#include "faultWalk.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sweep {

// True while the walk fails releases as well: the fixtures then finish a
// release that failed, and skip the checks that only hold when releases succeed.
extern bool releaseMode;

struct Case {
    std::string name;    // the exported function
    std::string fixture; // what the fixture sets up, for the report
    std::function<int32_t(const testing_support::FaultPoint &)> body;
    bool releases = false; // its work includes releases: walk failing releases too
    // On this fixture the operation does its work without calling a sibling
    // service (a trained model learning in place): the walk must find no
    // failure point, and the body's checks of success hold.
    bool callsNoService = false;
};

// Runs call with the fault point armed, and disarms it afterwards.
template <class Call>
int32_t armed(const testing_support::FaultPoint &f, Call call)
{
    f.arm();
    const int32_t status = call();
    f.disarm();
    return status;
}

// Adds a capability's cases to the table. Call it from a namespace-scope
// initialiser: `const bool registered = sweep::registerCases(addMyCases);`.
using CaseAdder = void (*)(std::vector<Case> &cases);
bool registerCases(CaseAdder adder);

// Names exports of a capability that call no sibling service, so that no
// fault can reach them (they read or set plain fields); the table then need
// not walk them. Called like registerCases.
bool registerQuietExports(std::vector<std::string> names);

} // namespace sweep
