// Mutations of programs (program.h), for the guided campaign: calls
// inserted (made by the generator against the slots the calls before the
// place leave), removed, spliced in from another program, or one of the
// program's own calls made again later (a state machine behind a
// descriptor goes on from what the calls before left); a call's
// arguments made again by their descriptions, its numbers, flags and sizes
// changed, the fields of the bytes it passes (the structured operations'
// messages, programs and submissions) changed, or the call made afresh;
// or a number or a field made one of the values the kernel's code was seen
// to compare against (a campaign's dictionary, from the simulator's 'K'
// messages), mostly one that a call of the same description met.
// Every mutant is made of well-formed records.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "program.h"

namespace ovrin::fuzz {

// A value the kernel's code compares against, and the description of the
// call whose code it was found in.
struct Compared {
	uint32_t value = 0;
	uint16_t desc = 0;
	bool operator==(const Compared &) const = default;
};

class Mutator {
public:
	// The longest mutant (calls).
	static constexpr size_t max_calls = 64;

	Mutator(uint64_t seed, std::string skip) : rng_(seed), skip_(std::move(skip)) {}

	// A mutant of p as worker worker runs it; others are programs to
	// splice from (may be empty).
	Program mutate(const Program &p, const std::vector<const Program *> &others, unsigned worker);

	// The operations, one at a time (the tests call them): false when the
	// program offered nothing to do it to.
	bool insert(Program &p, unsigned worker);
	bool remove(Program &p);
	bool splice(Program &p, const Program &from);
	bool remake_argument(Program &p, unsigned worker);
	bool change_number(Program &p);
	bool change_field(Program &p);
	bool remake_call(Program &p, unsigned worker);
	bool repeat(Program &p, unsigned worker);
	bool use_value(Program &p);
	// v into call at of p: one of its numbers (not a slot, an address of
	// the layout or a value its code compares against already) or a word
	// of the bytes it passes.
	bool put_value(Program &p, size_t at, uint32_t v);

	// Calls made by the generator after the end of p, count at least (a
	// step's records stay whole): the pool's calls first, into the slots
	// p's calls left free, then the stream's own, so that a fresh stream
	// goes on from the state p's calls left, its objects among the ones
	// the new calls use.  Not bounded by max_calls.
	void extend(Program &p, unsigned worker, size_t count);

	// The dictionary use_value draws from (the caller keeps it; none
	// leaves the operation out), the newest last.
	void draw_values_from(const std::vector<Compared> *values) { values_ = values; }

	uint64_t draw() { return rng_(); }
	size_t below(size_t n) { return n ? size_t(rng_() % n) : 0; }

private:
	uint32_t tweak(uint32_t v, bool length);
	// Records made by the generator at `at` of p replacing `drop` calls there.
	void put_made(Program &p, size_t at, size_t drop, fz_gen &g);

	// A value of the dictionary for a call of description desc.
	uint32_t compared_value(uint16_t desc);

	std::mt19937_64 rng_;
	std::string skip_;
	const std::vector<Compared> *values_ = nullptr;
};

} // namespace ovrin::fuzz
