// ovrin-fuzz's parts (main.cpp): its options, the runs of seeds, the
// reducer's replays, the stream printer and the coverage report.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "campaign.h"
#include "console.h"
#include "coverage_file.h"
#include "sim.h"

namespace ovrin::fuzz {

struct Options {
	std::string cmd;
	std::string sim, kernel, initrd, log_dir, log, out, name;
	std::vector<uint64_t> seeds;
	uint64_t calls = 100000;
	unsigned workers = 4, jobs = 1, stuck = 3, hang = 20, fault = 0, max_tests = 400;
	std::string phases = "root,nobody,userns", skip;
	std::string check = "none", kernel_elf; // the simulator's checks, and the image they read
	bool trace = false, cache_model = false, quiet = false, c_form = false, hashes = false;
	double time_limit = 0;
	unsigned idle_wall = 600;
	std::vector<std::string> known;
	unsigned phase = 0, worker = 0, generation = 0, count = 20;
	int at_worker = -1;
	unsigned at_call = 0;
	// Coverage (the simulator's fuzzer port): the kernel's System.map,
	// whether the calls' code is recorded, whether a campaign's programs
	// come from the corpus it keeps (guided) or from the board's generator,
	// the corpus it starts from and where its corpus goes.
	std::string map, corpus_in, corpus_out;
	bool coverage = true, guided = true;
	unsigned program_calls = 600, fresh_percent = 30, extend_percent = 50, triage_room_percent = 0,
		 triage_call_percent = 10;
	unsigned program = 0; // reduce: the program of the fault (guided runs)
	// The coverage report: the kernel's ELF and link map, the campaign's
	// coverage, the sources' root and the disassembler that lists the
	// ELF's line tables.
	std::string elf, link_map, coverage_file, source_root = ".", objdump = "arm-none-eabi-objdump";
};

[[noreturn]] void usage(const char *why);
Options parse(int argc, char **argv);

// The simulator's options for one boot of the fuzzer.
SimRun boot(const Options &o, const std::string &initrd, const std::string &bootargs, double limit);
// The virtual time a run may take.
double limit_for(const Options &o, uint64_t calls);
// What ends a run that the console cannot say itself.
void finish(RunLog &run, const SimResult &res);
bool known(const Options &o, const Fault &f);
void describe(const Fault &f, const char *lead);

// One seed's run: its console read, and with coverage and guidance what
// the port recorded and what the campaign kept.
struct SeedRun {
	RunLog log;
	Corpus corpus;
	CampaignStats stats;
	sim::cov::CoverageMaps maps;
	bool have_maps = false;
	// The guided run's programs: those of faults, and each worker's last.
	std::map<uint32_t, Sent> programs;
};
SeedRun run_seed(const Options &o, uint64_t seed, std::mutex &out_lock, bool prefix, const Corpus &start);
// A seed's file in the log folder (the system's temporary one without it).
std::string seed_file(const Options &o, uint64_t seed, const char *ext);

int cmd_run(const Options &o);
int cmd_reduce(const Options &o);
int cmd_gen(const Options &o);
int cmd_coverage(const Options &o);

} // namespace ovrin::fuzz
