// A guided campaign's decisions for one seed's board: which program each
// worker runs next, what is kept of what reached new code.  The board's
// workers ask through the simulator's port; the simulator passes each
// request on the fuzz channel with what every call before it reached
// first (sim/cov/channel.h), in the order the board did it.  Everything
// here is a function of the seed, the corpus it started from and those
// messages, so that a seed with the same corpus repeats call for call.
//
// A worker's next program is, in this order of preference: an entry of
// the corpus it started from not run yet (once each, the first programs of
// a phase); a try of a kept entry's own values (below); while it has one
// (triage_percent of the time, within triage_call_percent of the calls,
// but what a try reached always), a step of a triage of its own (a
// program whose call reached new code: run again with that call reported
// in full, to keep the code it reaches every time, minimised to the calls
// that code needs, then kept); otherwise a mutant
// of a corpus entry of the phase (of two drawn, the one fewer mutants were
// made of), or now and then (always while the phase's corpus is empty) a
// fresh program from the generator, or in its place (extend_percent of
// the time) a mutant of an entry that a fresh stream goes on after, from
// the state the entry's calls left.  New code
// of a call there is no room to triage for is sent back to be forgotten
// ('U'), once, so that the next call that reaches it may be triaged in its
// place.  The values the code a call reached first compares against ('K')
// join the campaign's dictionary, which the mutants draw numbers from; and
// when the program of that call is kept, its first mutants put each of
// them into its last call (alone, and with that call made again after it:
// the state the value opens is what the next compare's call finds), run by
// workers confined as the one that found it was (another may not open
// what its calls use).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "channel.h"
#include "corpus.h"
#include "minimize.h"
#include "mutate.h"

namespace ovrin::fuzz {

struct CampaignOptions {
	uint64_t seed = 1;
	std::string skip;
	unsigned fresh_calls = 600;	  // records of a fresh program, its pool's among them
	unsigned fresh_percent = 30;	  // of the programs that are neither loads nor triage steps
	unsigned triage_per_program = 16; // calls of one program triaged at most
	unsigned jobs_per_worker = 96;	  // triage waiting at most, per worker
	unsigned triage_percent = 100;	  // of the programs while triage waits
	// The calls triage may take, as a share of the campaign's calls so
	// far (what a try of a kept entry's values reached is triaged
	// whatever the share).
	unsigned triage_call_percent = 10;
	unsigned extend_percent = 50; // of the fresh programs made a mutant with a fresh stream after it
	// The calls of one program triaged at most, as a share of its calls
	// that reached new code, when that is more than triage_per_program.
	unsigned triage_room_percent = 0;
	unsigned minimize_budget = 16; // replays of one minimisation
	size_t max_values = 8192;      // the dictionary's values at most
	size_t values_per_entry = 6;   // of a kept entry's own, put into its last call
	size_t max_program_bytes = 192u << 10;
	// A worker's programs kept for a fault's reduction, the newest, in
	// the bytes of their files in seed-N.programs (the newest always): a
	// fault whose cause was many programs before it, or a set-up that
	// failed after another phase's calls, still finds them there.
	size_t recent_bytes = 1u << 20;
};

struct CampaignStats {
	uint64_t programs = 0, fresh = 0, mutants = 0, extended = 0, loads = 0, triage_runs = 0;
	uint64_t calls = 0, new_calls = 0;
	uint64_t triaged = 0, flaky = 0, kept = 0, dropped = 0;
	uint64_t hash_mismatches = 0;
	uint64_t values = 0; // in the dictionary
	// The calls the board ran, by the kind of program they were in.
	uint64_t fresh_calls = 0, mutant_calls = 0, extended_calls = 0, load_calls = 0, triage_calls = 0;
};

class Campaign {
public:
	Campaign(const CampaignOptions &o, const Corpus &start);

	// Takes the simulator's next message: the answer to send back (a
	// program) when it was a request.
	std::optional<sim::cov::Message> take(const sim::cov::Message &m);
	// The code the board is to forget before it reads the answer ('U'):
	// what the calls whose triage had no room reached first.
	std::vector<uint32_t> take_forgets();

	const Corpus &corpus() const { return corpus_; }
	const CampaignStats &stats() const { return stats_; }
	// The values the kernel's code was seen to compare against, the newest
	// last.
	const std::vector<Compared> &dictionary() const { return values_; }
	// The programs a worker ran last (the newest last), over its
	// generations and phases, within recent_bytes.
	const std::deque<Sent> &recent(unsigned worker) const;
	// Problems the campaign saw in the messages (a hash that differs from
	// what was sent, a message out of place).
	const std::vector<std::string> &problems() const { return problems_; }
	// The first programs whose record hash the board reported other than
	// what was sent (at most mismatches_kept): what changed in the
	// worker's copy is read against them.
	static constexpr size_t mismatches_kept = 4;
	const std::vector<Sent> &mismatched() const { return mismatched_; }

private:
	enum class Kind { fresh, mutant, extended, load, triage };
	// A triage: first the call with only the calls its slots depend on;
	// when that does not reach all of the code again, the whole program up
	// to the call (the rest may be behind a state an earlier call left, or
	// came from elsewhere: an interrupt, what an earlier program left);
	// then the minimisation of whichever reached more of it.
	enum class Stage { deps, confirm, minimize };
	struct Job {
		unsigned phase = 0, worker = 0;
		Program program;	       // ends with the call that reached new code
		Program deps;		       // that call with what its slots need
		std::vector<uint32_t> targets; // what it reached first, as the 'N' message said
		std::vector<uint32_t> signal;  // what it reaches every time
		std::vector<uint32_t> met;     // the values its code compared against
		Stage stage = Stage::deps;
		std::unique_ptr<Minimizer> minimizer;
		bool tried = false; // opened by a try of a kept entry's values
	};
	struct Running {
		uint32_t id = 0;
		Kind kind = Kind::fresh;
		unsigned phase = 0, worker = 0, generation = 0;
		Program program;
		uint32_t full_call = sim::cov::no_call;
		std::map<uint32_t, std::vector<uint32_t>> fresh; // call -> addresses of new code
		std::map<uint32_t, uint64_t> fresh_words;
		std::map<uint32_t, std::vector<uint32_t>> met; // call -> values its new code compared against
		std::vector<uint32_t> runs;		       // the full call's runs
		bool full_seen = false;
		bool tried = false; // a try of a kept entry's own values
		std::shared_ptr<Job> job;
	};

	sim::cov::Message request(const std::vector<uint32_t> &w);
	void done(const std::vector<uint32_t> &w);
	void learn_values(const std::vector<uint32_t> &w);
	void finish_job_step(Running &r);
	void open_jobs(Running &r);
	void forget(const std::vector<uint32_t> &addrs);
	Program choose(unsigned phase, unsigned worker, unsigned generation, Running &r);
	// A mutant of an entry of the phase (mine: the phase's entries).
	Program mutant(const std::vector<size_t> &mine, unsigned worker);
	// The next of the kept entries' own values to put in, for phase.
	bool value_try(unsigned phase, unsigned worker, Program &out);

	CampaignOptions o_;
	Corpus corpus_;
	std::mt19937_64 rng_;
	Mutator mutator_;
	std::deque<size_t> to_load_;				    // entries of the start corpus not run yet
	std::map<unsigned, std::deque<std::shared_ptr<Job>>> jobs_; // by worker
	std::map<uint32_t, Running> running_;			    // by slot
	std::map<unsigned, std::deque<Sent>> recent_;
	std::map<unsigned, size_t> recent_size_;			// the bytes of recent_'s files, by worker
	std::map<std::pair<unsigned, unsigned>, unsigned> fresh_count_; // (phase, worker)
	uint32_t next_id_ = 1;
	CampaignStats stats_;
	std::vector<std::string> problems_;
	std::vector<Sent> mismatched_;
	std::vector<uint32_t> forget_;
	std::set<uint32_t> forgotten_once_;
	std::vector<Compared> values_;
	std::vector<uint32_t> mutated_;		      // mutants made of each corpus entry
	std::map<uint16_t, uint32_t> kept_of_desc_;   // entries kept, by their last call's description
	std::map<uint32_t, uint8_t> flaky_forgotten_; // times the code of a flaky triage was forgotten
	std::set<std::pair<uint32_t, uint16_t>> known_values_;
	// Kept entries whose last call's code compared against values: the
	// entry, the values, how many of the entry's tries were made.
	struct ValueTry {
		size_t entry = 0;
		std::vector<uint32_t> values;
		size_t made = 0;
		bool confined = false; // as the worker that found the entry was
	};
	std::map<unsigned, std::deque<ValueTry>> value_tries_; // by phase
};

// Whether every address of want lies in one of runs' [first, last]
// pairs (two words each).
bool covered(const std::vector<uint32_t> &want, const std::vector<uint32_t> &runs);

} // namespace ovrin::fuzz
