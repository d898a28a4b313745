// The reducer: the smallest candidate that still shows a fault, by
// dropping workers, cutting each list after the call that matters, then
// removing calls in ever smaller chunks (delta debugging) until none can
// go.  What "shows" means is the oracle's: a replay on the board in
// ovrin-fuzz, a planted fault in the tests.
#pragma once

#include <functional>

#include "candidate.h"

namespace ovrin::fuzz {

using Oracle = std::function<bool(const Candidate &)>;

struct ReduceLimits {
	unsigned max_tests = 400; // the oracle's runs at most
};

struct ReduceReport {
	unsigned tests = 0;   // the oracle's runs
	bool complete = true; // false when the limit cut the reduction short
};

// start must show the fault; the result does too (every candidate it
// returns was shown to).
Candidate reduce(const Candidate &start, const Oracle &shows, const ReduceLimits &limits, ReduceReport *report);

} // namespace ovrin::fuzz
