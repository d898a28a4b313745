// Programs on the host: the call sequences a guided campaign sends the
// board (each run in a fresh process of its worker's), keeps in its corpus
// and mutates.  A call is a record (packed, as the board unpacks it) and
// what the generator believed of the slots after it: the kinds the records
// before a place leave are what a call made there is built against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "candidate.h"

namespace ovrin::fuzz {

// A slot's kind (and sub-kind) as the generator believed it after a call.
struct SlotKind {
	uint8_t slot = 0, kind = 0, sub = 0;
	bool operator==(const SlotKind &) const = default;
};

struct Call {
	std::string packed;	     // fz_pack's form
	std::vector<SlotKind> model; // slots whose kind the call changed
	bool mntns = false;	     // the stream has its own mount namespace from here on
	bool operator==(const Call &) const = default;
};

struct Program {
	unsigned phase = 0;
	std::vector<Call> calls;
	bool operator==(const Program &) const = default;
};

// A record packed and unpacked.
Call call_of(const fz_call &c);
bool unpack(const Call &c, fz_call &out);
std::vector<fz_call> records(const Program &p);

// The first count records of a worker's stream as a program, with the
// slots' kinds the generator believed after each step (on the step's last
// record).
Program fresh_program(uint64_t seed, unsigned phase, unsigned worker, unsigned generation, unsigned count,
		      const std::string &skip = "");

// A generator standing where the first `at` calls of p leave it: the
// phase's and worker's, past its pool, its slots' kinds those the calls
// believed.  Its random source is seeded with seed.  (The caller holds
// generator_lock.)
void generator_at(fz_gen &g, const Program &p, size_t at, unsigned worker, uint64_t seed, const std::string &skip);

// The slots' kinds the queued records of g leave, as the calls made from
// them record it (on the last one), against the kinds before (kind, sub
// and the mount namespace's flag as g had them before the step).
void record_step(const fz_gen &g, const uint8_t *kind_before, const uint8_t *sub_before, bool mntns_before,
		 std::vector<Call> &out);

// The bytes the board's port hands over: the records one after another.
std::string program_bytes(const Program &p);
// The hash the board reports of what it ran (fz_hash over the records).
uint64_t program_hash(const Program &p, size_t calls);
// How many of the program's first calls hash to hash (no_count: no count
// of them does).
constexpr size_t no_count = size_t(-1);
size_t calls_hashed(const Program &p, uint64_t hash);
// The program's statements as C, each record's headed by its number and
// the hash after it, as a guided worker's trace prints them ("#N ...
// h=HASH"): the first number whose hash differs from a trace's is the
// first record that changed.
std::string hashed_statements(const Program &p);

// A program's file in a corpus: "FZCP1", the phase, the calls (each its
// packed record and its slots' kinds).  False with a reason when the bytes
// are not one.
std::string program_file(const Program &p);
bool parse_program(const std::string &bytes, Program &p, std::string &err);

// A program a guided campaign sent a worker, for a fault's report and its
// reduction; the log of such programs (seed-N.programs): "FZPL1", then
// each its number, worker, generation and program file.
struct Sent {
	uint32_t id = 0;
	unsigned worker = 0, generation = 0;
	Program program;
};
bool write_sent(const std::string &path, const std::map<uint32_t, Sent> &sent, std::string &err);
// The bytes one program takes in that file.
size_t sent_file_size(const Sent &s);
bool read_sent(const std::string &path, std::map<uint32_t, Sent> &sent, std::string &err);

// The program as the replay file of one worker's list.
Candidate as_candidate(const Program &p, unsigned worker);

} // namespace ovrin::fuzz
