// Minimising a program that reached new code, one replay at a time: the
// campaign (campaign.h) asks for the next candidate, runs it on the board
// when its worker asks for a program, and tells the answer.  The first
// candidate is the call that reached the code with only the calls that
// made what its slots name (and what theirs name, and so on); then the
// calls before it are dropped in halving chunks, then one by one, while
// that call still reaches the code.  The call itself stays, last.
#pragma once

#include <cstddef>

#include "program.h"

namespace ovrin::fuzz {

// The calls of p that the last one depends on through its slots: the
// last one before each that wrote a slot it names (as an argument, or
// stored into its bytes), and theirs in turn; in their order, the last
// call among them.
std::vector<size_t> dependencies(const Program &p);

class Minimizer {
public:
	// p ends with the call that reached the code; budget: replays at most;
	// deps: the first candidate is the call with its dependencies alone.
	Minimizer(Program p, unsigned budget, bool deps = true);

	// The candidate to run now, or none when done (then best() is the
	// result).
	bool next(Program &candidate);
	// Whether the last candidate still reached the code.
	void answer(bool reached);
	bool done() const { return done_; }
	const Program &best() const { return best_; }
	unsigned replays() const { return replays_; }

private:
	// The last candidate's answer taken into best and the next chunk.
	void settle(bool reached);
	void advance();

	Program best_, tried_, deps_;
	bool deps_tried_ = false;
	size_t chunk_ = 0, at_ = 0;
	unsigned budget_, replays_ = 0;
	bool done_ = false, waiting_ = false;
};

} // namespace ovrin::fuzz
