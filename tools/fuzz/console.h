// What a fuzzing run printed on the console, read back: the monitor's
// lines ("fuzz: ..."), the kernel's complaints, and what they come to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ovrin::fuzz {

// A fault: what the kernel said (its first line and the lines that
// follow it, up to the next prompt of another kind), with the worker and
// call the monitor put it down to, when it could.
struct Fault {
	std::string kind;      // "Oops", "WARNING", "hang", "simulator", ...
	std::string line;      // the line that reported it
	std::string signature; // what identifies it across runs
	int worker = -1;       // the worker it came in, -1 if unknown
	unsigned phase = 0;
	unsigned generation = 0;
	unsigned call = 0;
	std::string desc;
	unsigned program = 0; // a guided run's program it came in, 0 if none
	// The streams the board had reported when it came (RunLog::streams):
	// the generations that ended before it.
	size_t streams_before = 0;
};

struct Family {
	uint64_t calls = 0, ok = 0;
	unsigned reached = 0, total = 0;
	uint64_t per_phase[3] = {0, 0, 0};
};

// Where each worker was when a fault was reported (worker: generation,
// call).
struct Position {
	unsigned generation = 0, call = 0;
};

// A stream the board made: the host makes it again and compares.
struct Stream {
	unsigned worker = 0, phase = 0, generation = 0, records = 0;
	uint64_t hash = 0;
};

struct RunLog {
	bool started = false, done = false;
	uint64_t calls = 0;
	double seconds = 0;
	uint64_t rate = 0;
	std::vector<Fault> faults;
	std::map<std::string, Family> families;
	std::map<std::string, std::string> unreached;
	std::map<unsigned, Position> positions; // the last "fuzz: positions" line
	std::vector<Stream> streams;
	std::vector<std::string> progress;
	std::map<std::string, uint64_t> phase_calls;
	std::vector<unsigned> phase_order; // the phases as they started
	unsigned restarts = 0;
	// What the port recorded ("fuzz: coverage"): words of kernel code and
	// blocks reached, calls that reached code first.
	uint64_t code_words = 0, code_blocks = 0, new_calls = 0;
	// The kernel's lines after a fault's first, for its signature.
	int pending = -1;
	unsigned pending_lines = 0;
};

// The phase's number for its name, or 3.
unsigned phase_number(const std::string &name);

// Takes in one console line (without its line end).
void read_line(RunLog &run, const std::string &line);

// The fault a report of the simulator's checks names (its standard error,
// the simulator having ended with status 4): kind "check", the report's
// first line, and its signature without the addresses.
Fault check_fault(const std::string &sim_stderr);

// The signature of a fault: its kind and where it happened, without what
// differs from run to run (addresses, process ids, times): "WARNING at
// fs/x.cpp:12", "Oops in func", "BUG: Bad page state".
std::string signature(const std::string &kind, const std::string &line, const std::string &pc_line);

} // namespace ovrin::fuzz
