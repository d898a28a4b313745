// ovrin-fuzz: the system-call fuzzer's host side (docs/testing.md, "The
// system-call fuzzer").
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
#include "reduce.h"
#include "sim.h"

using namespace ovrin::fuzz;

namespace {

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
};

[[noreturn]] void usage(const char *why)
{
	std::fprintf(stderr,
		     "ovrin-fuzz: %s\n"
		     "usage: ovrin-fuzz run --sim SIM --kernel IMAGE --initrd fuzz.cpio --seeds LIST [--calls N]\n"
		     "                  [--workers N] [--phases LIST] [--jobs N] [--trace] [--log-dir DIR]\n"
		     "                  [--known SIGNATURE]... [--skip LIST] [--cache-model] [--time-limit S] [--quiet]\n"
		     "                  [--check LIST --kernel-elf vmovrin]\n"
		     "       ovrin-fuzz reduce (the same) --seeds N [--log FILE] [--fault K] [--phase P --at W.G.CALL]\n"
		     "                  --out FILE [--name CASE] [--max-tests N]\n"
		     "       ovrin-fuzz gen --seeds N --phase P --worker W [--generation G] [--count N] [--c | --hashes]\n",
		     why);
	std::exit(2);
}

std::vector<uint64_t> parse_seeds(const std::string &s)
{
	std::vector<uint64_t> out;
	std::stringstream in(s);
	std::string part;
	while (std::getline(in, part, ',')) {
		size_t dash = part.find('-');
		if (dash != std::string::npos) {
			uint64_t a = std::stoull(part.substr(0, dash)), b = std::stoull(part.substr(dash + 1));
			for (uint64_t x = a; x <= b; x++)
				out.push_back(x);
		} else if (!part.empty()) {
			out.push_back(std::stoull(part));
		}
	}
	return out;
}

Options parse(int argc, char **argv)
{
	Options o;
	if (argc < 2)
		usage("no command");
	o.cmd = argv[1];
	for (int i = 2; i < argc; i++) {
		std::string a = argv[i];
		auto value = [&]() -> std::string {
			if (i + 1 >= argc)
				usage(("no value for " + a).c_str());
			return argv[++i];
		};
		if (a == "--sim")
			o.sim = value();
		else if (a == "--kernel")
			o.kernel = value();
		else if (a == "--initrd")
			o.initrd = value();
		else if (a == "--seeds" || a == "--seed")
			o.seeds = parse_seeds(value());
		else if (a == "--calls")
			o.calls = std::stoull(value());
		else if (a == "--workers")
			o.workers = unsigned(std::stoul(value()));
		else if (a == "--phases")
			o.phases = value();
		else if (a == "--jobs")
			o.jobs = unsigned(std::stoul(value()));
		else if (a == "--trace")
			o.trace = true;
		else if (a == "--log-dir")
			o.log_dir = value();
		else if (a == "--log")
			o.log = value();
		else if (a == "--known")
			o.known.push_back(value());
		else if (a == "--cache-model")
			o.cache_model = true;
		else if (a == "--check")
			o.check = value();
		else if (a == "--kernel-elf")
			o.kernel_elf = value();
		else if (a == "--time-limit")
			o.time_limit = std::stod(value());
		else if (a == "--idle-wall")
			o.idle_wall = unsigned(std::stoul(value()));
		else if (a == "--quiet")
			o.quiet = true;
		else if (a == "--stuck")
			o.stuck = unsigned(std::stoul(value()));
		else if (a == "--skip")
			o.skip = value();
		else if (a == "--hang")
			o.hang = unsigned(std::stoul(value()));
		else if (a == "--fault")
			o.fault = unsigned(std::stoul(value()));
		else if (a == "--out")
			o.out = value();
		else if (a == "--name")
			o.name = value();
		else if (a == "--max-tests")
			o.max_tests = unsigned(std::stoul(value()));
		else if (a == "--phase")
			o.phase = phase_number(value());
		else if (a == "--worker")
			o.worker = unsigned(std::stoul(value()));
		else if (a == "--generation")
			o.generation = unsigned(std::stoul(value()));
		else if (a == "--count")
			o.count = unsigned(std::stoul(value()));
		else if (a == "--hashes")
			o.hashes = true;
		else if (a == "--c")
			o.c_form = true;
		else if (a == "--at") {
			// WORKER.GENERATION.CALL
			std::string v = value();
			if (std::sscanf(v.c_str(), "%d.%u.%u", &o.at_worker, &o.generation, &o.at_call) != 3)
				usage("--at takes WORKER.GENERATION.CALL");
		}
		else
			usage(("unknown option " + a).c_str());
	}
	if (o.workers < 1 || o.workers > 16)
		usage("--workers takes 1 to 16");
	if (!skip_list_valid(o.skip))
		usage(("--skip names neither a family nor a description: " + o.skip).c_str());
	if (o.jobs < 1)
		o.jobs = 1;
	if (o.check != "none" && o.kernel_elf.empty())
		usage("--check needs --kernel-elf, the kernel's ELF image");
	return o;
}

// The simulator's options for one boot of the fuzzer.
SimRun boot(const Options &o, const std::string &initrd, const std::string &bootargs, double limit)
{
	SimRun r;
	r.sim = o.sim;
	r.idle_wall_seconds = o.idle_wall;
	r.args = {"--no-stdin", "--exit-on", "end Kernel panic", "--time-limit", std::to_string(limit), "--initrd",
		  initrd, "--bootargs", bootargs};
	if (o.cache_model)
		r.args.insert(r.args.begin(), {"--cache-model", "--write-allocate", "--check-code-sync"});
	if (o.check != "none")
		r.args.insert(r.args.begin(), {"--check", o.check, "--kernel-elf", o.kernel_elf});
	r.args.push_back(o.kernel);
	return r;
}

std::string settings(const Options &o, uint64_t seed)
{
	std::string s = "rdinit=/init fzseed=" + std::to_string(seed) + " fzcalls=" + std::to_string(o.calls) +
			" fzworkers=" + std::to_string(o.workers) + " fzphases=" + o.phases +
			" fzstuck=" + std::to_string(o.stuck) + " fzhang=" + std::to_string(o.hang);
	if (o.trace)
		s += " fztrace=1";
	if (!o.skip.empty())
		s += " fzskip=" + o.skip;
	return s;
}

// The virtual time a run may take: room for a slow board, and for the
// monitor's own hang report.
double limit_for(const Options &o, uint64_t calls)
{
	if (o.time_limit > 0)
		return o.time_limit;
	return 60.0 + double(calls) / 1000.0 + 3.0 * o.hang;
}

// What ends a run that the console cannot say itself.
void finish(RunLog &run, const SimResult &res)
{
	if (res.stopped) {
		Fault f;
		f.kind = "hang";
		f.signature = "hang";
		f.line = "the console said nothing for the idle limit: the board stopped";
		run.faults.push_back(f);
	} else if (res.status == 4) {
		run.faults.push_back(check_fault(res.stderr_text));
	} else if (res.status == 3 || res.status == 2) {
		Fault f;
		f.kind = "simulator";
		f.signature = "simulator";
		f.line = "the simulator stopped: status " + std::to_string(res.status);
		size_t at = res.stderr_text.rfind("ovrin-sim: ");
		if (at != std::string::npos)
			f.line += ": " + res.stderr_text.substr(at, res.stderr_text.find('\n', at) - at);
		run.faults.push_back(f);
	} else if (!run.done) {
		Fault f;
		f.kind = "hang";
		f.signature = "hang";
		f.line = res.status == 124 ? "the virtual time limit passed before the run was done"
					   : "the run ended before it was done (status " + std::to_string(res.status) + ")";
		run.faults.push_back(f);
	}
}

bool known(const Options &o, const Fault &f)
{
	for (const auto &k : o.known)
		if (f.signature.find(k) != std::string::npos || f.line.find(k) != std::string::npos)
			return true;
	return false;
}

RunLog run_seed(const Options &o, uint64_t seed, std::mutex &out_lock, bool prefix)
{
	RunLog run;
	std::ofstream log;
	if (!o.log_dir.empty())
		log.open(o.log_dir + "/seed-" + std::to_string(seed) + ".log");
	SimRun r = boot(o, o.initrd, settings(o, seed), limit_for(o, o.calls));
	SimResult res = run_sim(r, [&](const std::string &line) {
		if (log)
			log << line << '\n';
		read_line(run, line);
		bool show = o.trace ? line.rfind("fuzz: ", 0) == 0 : line.rfind("fuzz: progress", 0) == 0;
		if (show && !o.quiet) {
			std::lock_guard<std::mutex> g(out_lock);
			if (prefix)
				std::printf("[seed %llu] ", (unsigned long long)seed);
			std::printf("%s\n", line.c_str());
			std::fflush(stdout);
		}
	});
	if (log)
		log << res.stderr_text;
	finish(run, res);
	check_streams(run, seed, o.skip);
	return run;
}

void describe(const Fault &f, const char *lead)
{
	static const char *const phases[] = {"root", "nobody", "userns", "?"};
	if (f.worker >= 0)
		std::printf("%s%s (worker %d, %s, generation %u, call %u, %s): %s\n", lead, f.signature.c_str(), f.worker,
			    phases[std::min(f.phase, 3u)], f.generation, f.call, f.desc.c_str(), f.line.c_str());
	else
		std::printf("%s%s: %s\n", lead, f.signature.c_str(), f.line.c_str());
}

int cmd_run(const Options &o)
{
	if (o.sim.empty() || o.kernel.empty() || o.initrd.empty() || o.seeds.empty())
		usage("run needs --sim, --kernel, --initrd and --seeds");
	if (!o.log_dir.empty())
		std::filesystem::create_directories(o.log_dir);
	std::mutex lock;
	std::vector<RunLog> runs(o.seeds.size());
	std::atomic<size_t> next{0};
	std::vector<std::thread> threads;
	for (unsigned j = 0; j < std::min<size_t>(o.jobs, o.seeds.size()); j++)
		threads.emplace_back([&]() {
			for (size_t i; (i = next++) < o.seeds.size();) {
				runs[i] = run_seed(o, o.seeds[i], lock, o.seeds.size() > 1);
				std::lock_guard<std::mutex> g(lock);
				const RunLog &r = runs[i];
				unsigned bad = 0;
				for (const auto &f : r.faults)
					bad += !known(o, f);
				std::printf("ovrin-fuzz: seed %llu: %s: %llu calls in %.3f s virtual (%llu calls/s), %u restarts\n",
					    (unsigned long long)o.seeds[i], bad ? "FAULTS" : "clean",
					    (unsigned long long)r.calls, r.seconds, (unsigned long long)r.rate, r.restarts);
				for (const auto &f : r.faults)
					describe(f, known(o, f) ? "  known: " : "  fault: ");
				std::fflush(stdout);
			}
		});
	for (auto &t : threads)
		t.join();
	// What all the seeds came to, family by family and phase by phase.
	std::map<std::string, Family> fam;
	std::map<std::string, std::string> unreached;
	std::map<std::string, uint64_t> phase_calls;
	std::map<std::string, std::set<uint64_t>> signatures;
	uint64_t calls = 0;
	bool clean = true;
	for (size_t i = 0; i < runs.size(); i++) {
		calls += runs[i].calls;
		for (const auto &[name, f] : runs[i].families) {
			Family &t = fam[name];
			t.calls += f.calls;
			t.ok += f.ok;
			t.total = f.total;
			t.reached = std::max(t.reached, f.reached);
			for (int p = 0; p < 3; p++)
				t.per_phase[p] += f.per_phase[p];
		}
		for (const auto &[name, n] : runs[i].phase_calls)
			phase_calls[name] += n;
		for (const auto &f : runs[i].faults) {
			signatures[f.signature].insert(o.seeds[i]);
			clean &= known(o, f);
		}
	}
	std::printf("ovrin-fuzz: %zu seeds, %llu calls\n", runs.size(), (unsigned long long)calls);
	std::printf("ovrin-fuzz: %-10s %12s %7s %9s %12s %12s %12s\n", "family", "calls", "ok", "reached", "root",
		    "nobody", "userns");
	for (const auto &[name, f] : fam)
		std::printf("ovrin-fuzz: %-10s %12llu %6.1f%% %4u/%-4u %12llu %12llu %12llu\n", name.c_str(),
			    (unsigned long long)f.calls, f.calls ? 100.0 * double(f.ok) / double(f.calls) : 0.0, f.reached,
			    f.total, (unsigned long long)f.per_phase[0], (unsigned long long)f.per_phase[1],
			    (unsigned long long)f.per_phase[2]);
	for (const auto &[name, n] : phase_calls)
		std::printf("ovrin-fuzz: phase %s: %llu calls\n", name.c_str(), (unsigned long long)n);
	for (const auto &[sig, seeds] : signatures) {
		std::string list;
		for (uint64_t s : seeds)
			list += (list.empty() ? "" : ",") + std::to_string(s);
		std::printf("ovrin-fuzz: fault %s: seeds %s\n", sig.c_str(), list.c_str());
	}
	return clean ? 0 : 1;
}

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

int cmd_reduce(const Options &o)
{
	if (o.sim.empty() || o.kernel.empty() || o.initrd.empty() || o.seeds.size() != 1 || o.out.empty())
		usage("reduce needs --sim, --kernel, --initrd, one seed and --out");
	uint64_t seed = o.seeds[0];
	RunLog first;
	if (!o.log.empty()) {
		std::ifstream in(o.log);
		for (std::string line; std::getline(in, line);)
			read_line(first, line);
	} else {
		std::printf("ovrin-fuzz: running seed %llu\n", (unsigned long long)seed);
		std::mutex m;
		Options quiet = o;
		quiet.quiet = true;
		first = run_seed(quiet, seed, m, false);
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
	char tmpl[] = "/tmp/ovrin-fuzz-XXXXXX";
	std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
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
	if (target.worker >= 0)
		for (unsigned extra : {1u, 16u}) {
			Candidate c;
			c.phase = target.phase;
			c.workers.push_back({unsigned(target.worker),
					     stream(seed, target.phase, unsigned(target.worker), target.generation,
						    target.call + extra, o.skip)});
			starts.push_back(c);
		}
	if (!first.positions.empty()) {
		Candidate c;
		c.phase = target.worker >= 0 ? target.phase : phase_number(o.phases.substr(0, o.phases.find(',')));
		for (const auto &[w, p] : first.positions)
			c.workers.push_back({w, stream(seed, c.phase, w, p.generation, p.call + 16, o.skip)});
		starts.push_back(c);
	}
	const Candidate *start = nullptr;
	for (const auto &c : starts) {
		std::printf("ovrin-fuzz: replaying %zu workers, %zu calls\n", c.workers.size(), c.size());
		std::fflush(stdout);
		if (shows(c)) {
			start = &c;
			break;
		}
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
	std::printf("ovrin-fuzz: reduced to %zu calls of %zu workers in %u replays%s\n", best.size(), best.workers.size(),
		    report.tests, report.complete ? "" : " (stopped at the limit of replays)");
	static const char *const phases[] = {"root", "nobody", "userns"};
	std::vector<std::string> about = {
		"A fault the system-call fuzzer found (seed " + std::to_string(seed) + ", phase " +
			phases[std::min(best.phase, 2u)] + "), reduced to the calls that still show it:",
		"  " + target.signature,
		"  " + target.line};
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

} // namespace

int main(int argc, char **argv)
{
	Options o = parse(argc, argv);
	if (o.cmd == "run")
		return cmd_run(o);
	if (o.cmd == "reduce")
		return cmd_reduce(o);
	if (o.cmd == "gen")
		return cmd_gen(o);
	usage(("unknown command " + o.cmd).c_str());
}
