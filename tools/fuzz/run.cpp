// ovrin-fuzz run: a simulator per seed, up to --jobs at once, each seed's
// verdict and what the families reached (driver.h).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "candidate.h"
#include "driver.h"
#include "kernel_code.h"

namespace ovrin::fuzz {

namespace {

// The faults of a seed whose programs (their worker's, as the campaign
// held them then) go into seed-N.programs besides each worker's last.
constexpr unsigned programs_faults_kept = 4;

} // namespace

// The simulator's options for one boot of the fuzzer.
SimRun boot(const Options &o, const std::string &initrd, const std::string &bootargs, double limit)
{
	SimRun r;
	r.sim = o.sim;
	r.idle_wall_seconds = o.idle_wall;
	r.args = {"--no-stdin", "--exit-on", "end Kernel panic", "--time-limit", std::to_string(limit),
		  "--initrd",	initrd,	     "--bootargs",	 bootargs};
	if (o.cache_model)
		r.args.insert(r.args.begin(), {"--cache-model", "--write-allocate", "--check-code-sync"});
	if (o.check != "none")
		r.args.insert(r.args.begin(), {"--check", o.check, "--kernel-elf", o.kernel_elf});
	if (!o.map.empty())
		r.args.insert(r.args.end(), {"--map", o.map});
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
	if (o.guided)
		s += " fzguided=1";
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
		f.line = res.status == 124
				 ? "the virtual time limit passed before the run was done"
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

std::string seed_file(const Options &o, uint64_t seed, const char *ext)
{
	std::string dir = o.log_dir.empty() ? std::filesystem::temp_directory_path().string() : o.log_dir;
	return dir + "/seed-" + std::to_string(seed) + ext;
}

SeedRun run_seed(const Options &o, uint64_t seed, std::mutex &out_lock, bool prefix, const Corpus &start)
{
	SeedRun out;
	RunLog &run = out.log;
	std::ofstream log;
	if (!o.log_dir.empty())
		log.open(seed_file(o, seed, ".log"));
	SimRun r = boot(o, o.initrd, settings(o, seed), limit_for(o, o.calls));
	std::string cov = seed_file(o, seed, ".cov");
	if (o.coverage) {
		std::filesystem::remove(cov);
		r.args.insert(r.args.begin(), {"--coverage", cov});
	}
	std::unique_ptr<Campaign> campaign;
	if (o.guided) {
		CampaignOptions co;
		co.seed = seed;
		co.skip = o.skip;
		co.fresh_calls = o.program_calls;
		co.fresh_percent = o.fresh_percent;
		co.extend_percent = o.extend_percent;
		co.triage_call_percent = o.triage_call_percent;
		co.triage_room_percent = o.triage_room_percent;
		campaign = std::make_unique<Campaign>(co, start);
		r.channel = [&](const sim::cov::Message &m) {
			std::vector<sim::cov::Message> out;
			if (auto answer = campaign->take(m)) {
				std::vector<uint32_t> forget = campaign->take_forgets();
				if (!forget.empty())
					out.push_back({'U', std::move(forget), {}});
				out.push_back(std::move(*answer));
			}
			return out;
		};
	}
	std::set<size_t> taken;
	unsigned faults_kept = 0;
	SimResult res = run_sim(r, [&](const std::string &line) {
		if (log)
			log << line << '\n';
		read_line(run, line);
		// A fault's program and its worker's before it, while the
		// campaign still has them: for the first few faults (a fault
		// met again brings nothing new, and each would add up to a
		// worker's window to the file).  The monitor's line names a
		// fault the console showed before it, and several may come
		// before their lines do: each is taken once its line named it.
		if (campaign && line.rfind("fuzz: fault ", 0) == 0)
			for (size_t i = 0; i < run.faults.size() && faults_kept < programs_faults_kept; i++) {
				const Fault &f = run.faults[i];
				if (f.worker < 0 || !f.program || !taken.insert(i).second)
					continue;
				faults_kept++;
				for (const Sent &p : campaign->recent(unsigned(f.worker)))
					if (p.id <= f.program)
						out.programs.emplace(p.id, p);
			}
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
	if (res.channel_bad) {
		Fault f;
		f.kind = f.signature = "channel";
		f.line = "the simulator's fuzz channel carried something that is no message";
		run.faults.push_back(f);
	}
	if (campaign) {
		out.corpus = campaign->corpus();
		out.stats = campaign->stats();
		for (const auto &why : campaign->problems()) {
			Fault f;
			f.kind = f.signature = "channel";
			f.line = why;
			run.faults.push_back(f);
		}
		for (unsigned w = 0; w < o.workers; w++)
			for (const Sent &p : campaign->recent(w))
				out.programs[p.id] = p;
		std::string err;
		// A program whose records changed in the worker as it ran: kept
		// for the reducer, and written out as C with the hash after each
		// record, against which a trace of the seed shows the first
		// record the board's copy differed in.
		for (const Sent &p : campaign->mismatched()) {
			out.programs[p.id] = p;
			if (o.log_dir.empty())
				continue;
			std::string path = seed_file(o, seed, (".mismatch-" + std::to_string(p.id) + ".c").c_str());
			std::ofstream f(path);
			f << "/* program " << p.id << " of worker " << p.worker << ", generation " << p.generation
			  << ", phase " << p.program.phase << ": its hash on the board differed */\n"
			  << hashed_statements(p.program);
			if (!f)
				std::fprintf(stderr, "ovrin-fuzz: %s: not written\n", path.c_str());
		}
		if (!o.log_dir.empty() && !write_sent(seed_file(o, seed, ".programs"), out.programs, err))
			std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
	} else {
		check_streams(run, seed, o.skip);
	}
	if (o.coverage) {
		std::string err;
		out.have_maps = sim::cov::read_coverage(cov, out.maps, err);
		if (!out.have_maps && run.done)
			std::fprintf(stderr, "ovrin-fuzz: seed %llu: %s\n", (unsigned long long)seed, err.c_str());
	}
	return out;
}

void describe(const Fault &f, const char *lead)
{
	static const char *const phases[] = {"root", "nobody", "userns", "?"};
	std::string program = f.program ? ", program " + std::to_string(f.program) : "";
	if (f.worker >= 0)
		std::printf("%s%s (worker %d, %s, generation %u%s, call %u, %s): %s\n", lead, f.signature.c_str(),
			    f.worker, phases[std::min(f.phase, 3u)], f.generation, program.c_str(), f.call,
			    f.desc.c_str(), f.line.c_str());
	else
		std::printf("%s%s: %s\n", lead, f.signature.c_str(), f.line.c_str());
}

int cmd_run(const Options &o)
{
	if (o.sim.empty() || o.kernel.empty() || o.initrd.empty() || o.seeds.empty())
		usage("run needs --sim, --kernel, --initrd and --seeds");
	if (!o.log_dir.empty())
		std::filesystem::create_directories(o.log_dir);
	Corpus start;
	std::string err;
	if (!o.corpus_in.empty() && !start.load(o.corpus_in, err)) {
		std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
		return 2;
	}
	if (!o.corpus_in.empty())
		std::printf("ovrin-fuzz: corpus %s: %zu programs\n", o.corpus_in.c_str(), start.size());
	std::mutex lock;
	std::vector<SeedRun> runs(o.seeds.size());
	std::atomic<size_t> next{0};
	std::vector<std::thread> threads;
	for (unsigned j = 0; j < std::min<size_t>(o.jobs, o.seeds.size()); j++)
		threads.emplace_back([&]() {
			for (size_t i; (i = next++) < o.seeds.size();) {
				runs[i] = run_seed(o, o.seeds[i], lock, o.seeds.size() > 1, start);
				std::lock_guard<std::mutex> g(lock);
				const RunLog &r = runs[i].log;
				unsigned bad = 0;
				for (const auto &f : r.faults)
					bad += !known(o, f);
				std::printf("ovrin-fuzz: seed %llu: %s: %llu calls in %.3f s virtual (%llu calls/s), "
					    "%u restarts",
					    (unsigned long long)o.seeds[i], bad ? "FAULTS" : "clean",
					    (unsigned long long)r.calls, r.seconds, (unsigned long long)r.rate,
					    r.restarts);
				if (o.coverage)
					std::printf(", code %llu words, %llu blocks", (unsigned long long)r.code_words,
						    (unsigned long long)r.code_blocks);
				if (o.guided)
					std::printf(", corpus %zu (%llu kept)", runs[i].corpus.size(),
						    (unsigned long long)runs[i].stats.kept);
				std::printf("\n");
				if (o.guided) {
					const CampaignStats &st = runs[i].stats;
					std::printf("ovrin-fuzz: seed %llu: %llu programs: %llu fresh, %llu mutants, "
						    "%llu extended, "
						    "%llu from the corpus, %llu triage runs; %llu calls triaged, %llu "
						    "flaky, "
						    "%llu not triaged; a dictionary of %llu values; calls: %llu fresh, "
						    "%llu "
						    "mutants, %llu extended, %llu from the corpus, %llu triage\n",
						    (unsigned long long)o.seeds[i], (unsigned long long)st.programs,
						    (unsigned long long)st.fresh, (unsigned long long)st.mutants,
						    (unsigned long long)st.extended, (unsigned long long)st.loads,
						    (unsigned long long)st.triage_runs, (unsigned long long)st.triaged,
						    (unsigned long long)st.flaky, (unsigned long long)st.dropped,
						    (unsigned long long)st.values, (unsigned long long)st.fresh_calls,
						    (unsigned long long)st.mutant_calls,
						    (unsigned long long)st.extended_calls,
						    (unsigned long long)st.load_calls,
						    (unsigned long long)st.triage_calls);
				}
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
	Corpus all = start;
	sim::cov::CoverageMaps joined;
	unsigned with_maps = 0;
	for (size_t i = 0; i < runs.size(); i++) {
		const RunLog &run = runs[i].log;
		calls += run.calls;
		for (const auto &[name, f] : run.families) {
			Family &t = fam[name];
			t.calls += f.calls;
			t.ok += f.ok;
			t.total = f.total;
			t.reached = std::max(t.reached, f.reached);
			for (int p = 0; p < 3; p++)
				t.per_phase[p] += f.per_phase[p];
		}
		for (const auto &[name, n] : run.phase_calls)
			phase_calls[name] += n;
		for (const auto &f : run.faults) {
			signatures[f.signature].insert(o.seeds[i]);
			clean &= known(o, f);
		}
		for (const Entry &e : runs[i].corpus.entries())
			all.add(e);
		if (runs[i].have_maps && joined.join(runs[i].maps))
			with_maps++;
	}
	std::printf("ovrin-fuzz: %zu seeds, %llu calls\n", runs.size(), (unsigned long long)calls);
	std::printf("ovrin-fuzz: %-10s %12s %7s %9s %12s %12s %12s\n", "family", "calls", "ok", "reached", "root",
		    "nobody", "userns");
	for (const auto &[name, f] : fam)
		std::printf("ovrin-fuzz: %-10s %12llu %6.1f%% %4u/%-4u %12llu %12llu %12llu\n", name.c_str(),
			    (unsigned long long)f.calls, f.calls ? 100.0 * double(f.ok) / double(f.calls) : 0.0,
			    f.reached, f.total, (unsigned long long)f.per_phase[0], (unsigned long long)f.per_phase[1],
			    (unsigned long long)f.per_phase[2]);
	for (const auto &[name, n] : phase_calls)
		std::printf("ovrin-fuzz: phase %s: %llu calls\n", name.c_str(), (unsigned long long)n);
	if (with_maps) {
		// The seeds' coverage together, against the kernel's functions.
		std::vector<Function> fns;
		if (read_functions(o.map, fns, err)) {
			count_reached(fns, joined);
			CodeTotals t = totals(fns);
			std::printf("ovrin-fuzz: kernel code reached: %llu of %llu functions, %llu of %llu words, %llu "
				    "blocks\n",
				    (unsigned long long)t.functions_reached, (unsigned long long)t.functions,
				    (unsigned long long)t.words_reached, (unsigned long long)t.words,
				    (unsigned long long)joined.blocks_reached());
		}
		if (!o.log_dir.empty() && !sim::cov::write_coverage(o.log_dir + "/coverage.cov", joined, err))
			std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
	}
	if (o.guided) {
		std::string out = !o.corpus_out.empty() ? o.corpus_out
				  : !o.log_dir.empty()	? o.log_dir + "/corpus"
							: "";
		std::printf("ovrin-fuzz: corpus: %zu programs (%zu new)%s%s\n", all.size(), all.size() - start.size(),
			    out.empty() ? "" : ", in ", out.c_str());
		if (!out.empty() && !all.save(out, err))
			std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
	}
	for (const auto &[sig, seeds] : signatures) {
		std::string list;
		for (uint64_t s : seeds)
			list += (list.empty() ? "" : ",") + std::to_string(s);
		std::printf("ovrin-fuzz: fault %s: seeds %s\n", sig.c_str(), list.c_str());
	}
	return clean ? 0 : 1;
}

} // namespace ovrin::fuzz
