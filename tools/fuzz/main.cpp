// ovrin-fuzz: the system-call fuzzer's host side (docs/fuzzing.md).
//
//   ovrin-fuzz run    boots the fuzzer on the simulator for each seed, up
//                     to --jobs at once, and reports what each found and
//                     what each family of calls reached
//   ovrin-fuzz reduce takes a seed's fault, replays the worker's calls
//                     until the fewest that still show it are left, and
//                     writes them as a test program
//   ovrin-fuzz gen    prints a worker's stream of calls, as the board's
//                     generator makes it
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "candidate.h"
#include "console.h"
#include "cpio_archive.h"
#include "driver.h"
#include "starts.h"
#include "reduce.h"
#include "sim.h"

namespace ovrin::fuzz {

namespace {

// The initramfs of a replay: the fuzzer's, then the list as /fz.replay.
std::string replay_initrd(const Options &o, const Candidate &c, const std::string &dir)
{
	std::string file = dir + "/fz.replay", list_text = "copy fz.replay 644 " + file + "\ntrailer\n";
	std::ofstream(file, std::ios::binary) << replay_file(c);
	std::istringstream list(list_text);
	std::string extra;
	std::string err = ovrin::cpio::build_from_list(list, extra);
	if (!err.empty()) {
		std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
		std::exit(1);
	}
	std::ifstream base(o.initrd, std::ios::binary);
	std::string image((std::istreambuf_iterator<char>(base)), std::istreambuf_iterator<char>());
	std::string out = dir + "/replay.cpio";
	std::ofstream(out, std::ios::binary) << image << extra;
	return out;
}

// Runs a candidate on the board: the faults its console showed.
RunLog replay(const Options &o, const Candidate &c, const std::string &dir)
{
	std::string initrd = replay_initrd(o, c, dir);
	std::string args = "rdinit=/init fzreplay=/fz.replay fzstuck=" + std::to_string(o.stuck) +
			   " fzhang=" + std::to_string(o.hang);
	RunLog run;
	bool show = std::getenv("OVRIN_FUZZ_SHOW_REPLAYS") != nullptr;
	SimResult res = run_sim(boot(o, initrd, args, limit_for(o, c.size() * 4)), [&](const std::string &line) {
		if (show)
			std::printf("replay: %s\n", line.c_str());
		read_line(run, line);
	});
	finish(run, res);
	return run;
}

} // namespace

int cmd_reduce(const Options &o)
{
	if (o.sim.empty() || o.kernel.empty() || o.initrd.empty() || o.seeds.size() != 1 || o.out.empty())
		usage("reduce needs --sim, --kernel, --initrd, one seed and --out");
	uint64_t seed = o.seeds[0];
	RunLog first;
	// A guided run's programs: the faulting one and its worker's before it.
	std::map<uint32_t, Sent> programs;
	std::string err;
	if (!o.log.empty()) {
		std::ifstream in(o.log);
		for (std::string line; std::getline(in, line);)
			read_line(first, line);
		std::string log = o.log, sent = log.substr(0, log.rfind(".log")) + ".programs";
		if (o.guided && std::filesystem::exists(sent) && !read_sent(sent, programs, err))
			std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
	} else {
		std::printf("ovrin-fuzz: running seed %llu\n", (unsigned long long)seed);
		std::mutex m;
		Options quiet = o;
		quiet.quiet = true;
		Corpus start;
		if (!o.corpus_in.empty() && !start.load(o.corpus_in, err))
			usage(err.c_str());
		SeedRun run = run_seed(quiet, seed, m, false, start);
		first = std::move(run.log);
		programs = std::move(run.programs);
	}
	std::vector<const Fault *> faults;
	for (const auto &f : first.faults)
		if (!known(o, f))
			faults.push_back(&f);
	// A log that ends without the monitor's last word: the board stopped.
	Fault stopped;
	stopped.kind = stopped.signature = "hang";
	stopped.line = "the log ends before the run was done";
	if (faults.empty() && !first.done)
		faults.push_back(&stopped);
	if (faults.empty()) {
		std::printf("ovrin-fuzz: seed %llu shows no fault\n", (unsigned long long)seed);
		return 1;
	}
	if (o.fault >= faults.size())
		usage("--fault is past the faults found");
	Fault target = *faults[o.fault];
	// Where the fault came, when the console could not say (a board that
	// stopped): a trace of the seed shows the call that never returned.
	if (o.at_worker >= 0) {
		target.worker = o.at_worker;
		target.phase = o.phase;
		target.generation = o.generation;
		target.call = o.at_call;
	}
	describe(target, "ovrin-fuzz: reducing ");
	// The replays' files, in a folder of the reduction's own that goes
	// with it (a shared one would take another user's files for ours).
	char tmpl[] = "/tmp/ovrin-fuzz-XXXXXX";
	if (!mkdtemp(tmpl)) {
		std::fprintf(stderr, "ovrin-fuzz: no folder for the replays: %s\n", std::strerror(errno));
		return 2;
	}
	std::string dir = tmpl;
	struct Scratch {
		std::string dir;
		~Scratch()
		{
			std::error_code ec;
			std::filesystem::remove_all(dir, ec);
		}
	} scratch{dir};
	unsigned tests = 0;
	auto shows = [&](const Candidate &c) {
		tests++;
		RunLog r = replay(o, c, dir);
		// A hang shows in whichever task waits first: the worker, a
		// kernel thread it left waiting, or the phase as a whole.
		auto hang = [](const Fault &f) { return f.kind == "hang" || f.kind == "hung task"; };
		for (const auto &f : r.faults)
			if (f.signature == target.signature || (hang(target) && hang(f)))
				return true;
		return false;
	};
	// The faulting worker's calls up to its fault, alone; then with more
	// calls after it; then every worker where it was.
	std::vector<Candidate> starts;
	std::vector<NoStartStart> no_start;
	bool faulting = programs.count(target.program);
	if (target.kind == "no-start") {
		// The set-up failed after what ran before it: the replays run
		// that, then the worker's set-up again.
		no_start = no_start_starts(target, first, programs, seed, o.skip);
		for (const auto &s : no_start)
			starts.push_back(s.candidate);
	} else if (target.worker >= 0 && target.program && faulting) {
		starts = program_starts(target, programs);
	} else if (target.worker >= 0)
		for (unsigned extra : {1u, 16u}) {
			Candidate c;
			c.phase = target.phase;
			c.workers.push_back(
				{unsigned(target.worker), stream(seed, target.phase, unsigned(target.worker),
								 target.generation, target.call + extra, o.skip)});
			starts.push_back(c);
		}
	if (!first.positions.empty() && programs.empty() && target.kind != "no-start") {
		Candidate c;
		c.phase = target.worker >= 0 ? target.phase : phase_number(o.phases.substr(0, o.phases.find(',')));
		for (const auto &[w, p] : first.positions)
			c.workers.push_back({w, stream(seed, c.phase, w, p.generation, p.call + 16, o.skip)});
		starts.push_back(c);
	}
	const Candidate *start = nullptr;
	for (const auto &c : starts) {
		std::printf("ovrin-fuzz: replaying %zu workers, %zu calls", c.workers.size(), c.size());
		if (c.steps() > 1)
			std::printf(" in %u steps", c.steps());
		std::printf("\n");
		std::fflush(stdout);
		if (shows(c)) {
			start = &c;
			break;
		}
	}
	if (!start && target.kind == "no-start") {
		std::printf("ovrin-fuzz: %s\n", no_start_unshown(target, no_start).c_str());
		return 1;
	}
	if (!start) {
		std::printf("ovrin-fuzz: no replay shows the fault: it depends on the run's own timing; "
			    "make fuzz SEED=%llu TRACE=1 shows the calls around it\n",
			    (unsigned long long)seed);
		return 1;
	}
	ReduceLimits limits;
	limits.max_tests = o.max_tests;
	ReduceReport report;
	Candidate best = reduce(*start, shows, limits, &report);
	std::printf("ovrin-fuzz: reduced to %zu calls of %zu workers in %u replays%s\n", best.size(),
		    best.workers.size(), report.tests, report.complete ? "" : " (stopped at the limit of replays)");
	static const char *const phases[] = {"root", "nobody", "userns"};
	std::vector<std::string> about = {"A fault the system-call fuzzer found (seed " + std::to_string(seed) +
						  ", phase " + phases[std::min(best.phase, 2u)] +
						  "), reduced to the calls that still show it:",
					  "  " + target.signature, "  " + target.line};
	std::string name = o.name.empty() ? "seed_" + std::to_string(seed) + "_fault" : o.name;
	std::ofstream(o.out) << c_program(best, name, about);
	std::printf("ovrin-fuzz: wrote %s\n", o.out.c_str());
	for (const auto &w : best.workers)
		std::printf("%s", statements(w.calls).c_str());
	return 0;
}

int cmd_gen(const Options &o)
{
	if (o.seeds.size() != 1)
		usage("gen needs one seed");
	auto calls = stream(o.seeds[0], o.phase, o.worker, o.generation, o.count, o.skip);
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	std::vector<char> buf(64 * 1024);
	uint64_t h = FZ_HASH_START;
	for (size_t i = 0; i < calls.size(); i++) {
		if (o.hashes) {
			// As a trace's result lines give them on the board.
			h = fz_hash(h, &calls[i]);
			std::printf("#%zu h=%llx\n", i, (unsigned long long)h);
			continue;
		}
		if (o.c_form)
			fz_emit_c(&calls[i], buf.data(), unsigned(buf.size()));
		else
			fz_emit_line(&calls[i], nullptr, 0, buf.data(), unsigned(buf.size()));
		if (o.c_form)
			std::printf("%s", buf.data());
		else
			std::printf("#%zu %s\n", i, buf.data());
	}
	return 0;
}

} // namespace ovrin::fuzz

using namespace ovrin::fuzz;

int main(int argc, char **argv)
{
	Options o = parse(argc, argv);
	if (o.cmd == "run")
		return cmd_run(o);
	if (o.cmd == "reduce")
		return cmd_reduce(o);
	if (o.cmd == "gen")
		return cmd_gen(o);
	if (o.cmd == "coverage")
		return cmd_coverage(o);
	usage(("unknown command " + o.cmd).c_str());
}
