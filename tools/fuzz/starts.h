// What the reducer replays first to show a fault again.
//
// A guided run's fault: the program it came in (up to its call), then the
// worker's programs of its generation before it, one after another.
//
// A worker whose set-up failed (a no-start).  The set-up is the worker's own, so the cause lies in
// what ran before it: the calls of the phase's other workers (and of the
// worker's own earlier generations), or of the phases before.  Each
// candidate ends with a step in which the worker starts again with no
// call of its own; the steps before it run what was kept of those calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "candidate.h"
#include "console.h"
#include "program.h"

namespace ovrin::fuzz {

// A guided run's fault's candidates, from the programs kept: none when
// its program is not among them.
std::vector<Candidate> program_starts(const Fault &f, const std::map<uint32_t, Sent> &programs);

struct NoStartStart {
	Candidate candidate;
	std::string tried; // what it replays, for the message when none shows
};

// The candidates, the smallest first: the no-start's own phase, then the
// phases before it as well.  A guided run's come from its programs (the
// seed's .programs file), a run of the generator's from the streams the
// board reported before the no-start (every generation that had ended).
std::vector<NoStartStart> no_start_starts(const Fault &f, const RunLog &run, const std::map<uint32_t, Sent> &programs,
					  uint64_t seed, const std::string &skip);

// What the candidates come to when none showed the fault, or when there
// are none: the message the reducer prints.
std::string no_start_unshown(const Fault &f, const std::vector<NoStartStart> &tried);

} // namespace ovrin::fuzz
