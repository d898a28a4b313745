// Record lists on the host: a worker's stream as the board's generator
// makes it (and the board's streams held against it), the replay file the
// monitor runs, and the C program a list becomes once reduced.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"

// The interface headers and the host's C library both name
// __kernel_mode_t, with other widths: the generator's is renamed here
// (the generator takes only numbers from those headers on the host).
#define __kernel_mode_t __ovrin_kernel_mode_t
extern "C" {
#include "fuzz.h"
}
#undef __kernel_mode_t

namespace ovrin::fuzz {

// The generator and the emitter are the board's C, written for a worker
// of one thread: they keep scratch state in statics.  Host code that runs
// them holds this lock (the functions below do).
std::recursive_mutex &generator_lock();

struct WorkerList {
	unsigned worker = 0;
	std::vector<fz_call> calls;
	// The step the list runs in (the steps one after another, step 0
	// first) and its phase (-1: the candidate's): what workers of an
	// earlier phase, or before a worker's set-up, did.
	unsigned step = 0;
	int phase = -1;
};

// The lists of one phase's workers, run side by side; or of several
// steps, each its phase's workers side by side, one step after another.
struct Candidate {
	unsigned phase = 0;
	std::vector<WorkerList> workers;
	size_t size() const;
	unsigned phase_of(const WorkerList &w) const { return w.phase < 0 ? phase : unsigned(w.phase); }
	unsigned steps() const;
};

// What the board's replay buffer takes (usr/fuzz/fuzz.c, replay_buf).
constexpr size_t replay_max_bytes = 17u << 20;
// The steps a replay runs at most (fuzz.c, REPLAY_STEPS).
constexpr unsigned replay_max_steps = 8;

// The first count records of a worker's stream (skip as fz_gen_skip takes
// it: false when it names something unknown).
std::vector<fz_call> stream(uint64_t seed, unsigned phase, unsigned worker, unsigned generation, unsigned count,
			    const std::string &skip = "");
bool skip_list_valid(const std::string &skip);

// Every stream the board reported (its "fuzz: stream" lines) made again
// and compared: a fault of kind "generator" for each the host's differs
// from, since a seed whose streams are not the host's neither says what
// ran nor replays.
void check_streams(RunLog &run, uint64_t seed, const std::string &skip);

// The replay file ("FZRP", then per worker: phase with its step in the
// second byte, number, byte count, packed records) the monitor runs with
// fzreplay=.
std::string replay_file(const Candidate &c);

// The statements of a list as C (fz_emit_c's, one record after another).
std::string statements(const std::vector<fz_call> &calls);

// A test program (usr/tests/fuzz_NAME.c) that runs the candidate, a step
// after another, and fails while the kernel complains or a worker's
// set-up fails: about says what it was found as.
std::string c_program(const Candidate &c, const std::string &case_name, const std::vector<std::string> &about);

} // namespace ovrin::fuzz
