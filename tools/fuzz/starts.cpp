// What the reducer replays first (starts.h).
#include "starts.h"

#include <algorithm>
#include <set>

namespace ovrin::fuzz {

namespace {

const char *phase_name(unsigned p)
{
	static const char *const names[] = {"root", "nobody", "userns", "?"};
	return names[std::min(p, 3u)];
}

// The phases whose calls came before the no-start's set-up: those begun
// before its phase, in their order, then its own.
std::vector<unsigned> phases_up_to(const Fault &f, const RunLog &run)
{
	std::vector<unsigned> out;
	for (unsigned p : run.phase_order) {
		if (std::find(out.begin(), out.end(), p) == out.end())
			out.push_back(p);
		if (p == f.phase)
			break;
	}
	if (std::find(out.begin(), out.end(), f.phase) == out.end())
		out.push_back(f.phase);
	return out;
}

// The lists of the phases of `use`, a step each, then the no-start's
// worker alone: what each worker ran of the phase, one after another.
Candidate steps_of(const Fault &f, const std::vector<unsigned> &use,
		   const std::map<std::pair<unsigned, unsigned>, std::vector<fz_call>> &lists)
{
	Candidate c;
	c.phase = f.phase;
	unsigned step = 0;
	for (unsigned p : use) {
		bool any = false;
		for (const auto &[key, calls] : lists)
			if (key.first == p && !calls.empty()) {
				c.workers.push_back({key.second, calls, step, int(p)});
				any = true;
			}
		step += any;
	}
	c.workers.push_back({unsigned(f.worker), {}, step, int(f.phase)});
	return c;
}

std::string range_text(const std::set<uint32_t> &ids)
{
	std::string out;
	for (auto it = ids.begin(); it != ids.end();) {
		uint32_t first = *it, last = *it;
		for (++it; it != ids.end() && *it == last + 1; ++it)
			last = *it;
		out += (out.empty() ? "" : ",") + std::to_string(first) +
		       (last != first ? "-" + std::to_string(last) : "");
	}
	return out;
}

} // namespace

std::vector<Candidate> program_starts(const Fault &f, const std::map<uint32_t, Sent> &programs)
{
	std::vector<Candidate> starts;
	auto faulting = programs.find(f.program);
	if (f.worker < 0 || !f.program || faulting == programs.end())
		return starts;
	// The program as the worker's child ran it; then the worker's
	// programs of its generation before it, one after the other in one
	// process.
	Candidate c = as_candidate(faulting->second.program, unsigned(f.worker));
	c.workers[0].calls.resize(std::min<size_t>(c.workers[0].calls.size(), f.call + 1));
	starts.push_back(c);
	Candidate all;
	all.phase = c.phase;
	all.workers.push_back({unsigned(f.worker), {}});
	for (const auto &[id, sent] : programs)
		if (id <= f.program && sent.worker == unsigned(f.worker) &&
		    sent.generation == faulting->second.generation && sent.program.phase == c.phase) {
			auto list = records(sent.program);
			if (id == f.program)
				list.resize(std::min<size_t>(list.size(), f.call + 1));
			all.workers[0].calls.insert(all.workers[0].calls.end(), list.begin(), list.end());
		}
	if (all.size() > c.size())
		starts.push_back(all);
	return starts;
}

std::vector<NoStartStart> no_start_starts(const Fault &f, const RunLog &run, const std::map<uint32_t, Sent> &programs,
					  uint64_t seed, const std::string &skip)
{
	std::vector<NoStartStart> out;
	if (f.worker < 0)
		return out;
	std::vector<unsigned> phases = phases_up_to(f, run);
	// (phase, worker) -> its calls, and what they were for the message.
	std::map<std::pair<unsigned, unsigned>, std::vector<fz_call>> lists;
	std::map<unsigned, std::string> about; // by phase
	if (!programs.empty()) {
		std::map<std::pair<unsigned, unsigned>, std::set<uint32_t>> ids;
		for (const auto &[id, sent] : programs) {
			unsigned p = sent.program.phase;
			if (std::find(phases.begin(), phases.end(), p) == phases.end())
				continue;
			// The worker's own programs count only from generations
			// before the one that could not start.
			if (p == f.phase && sent.worker == unsigned(f.worker) && sent.generation >= f.generation)
				continue;
			auto list = records(sent.program);
			auto &l = lists[{p, sent.worker}];
			l.insert(l.end(), list.begin(), list.end());
			ids[{p, sent.worker}].insert(id);
		}
		for (const auto &[key, set] : ids)
			about[key.first] += (about[key.first].empty() ? "" : "; ") + std::string("worker ") +
					    std::to_string(key.second) + "'s programs " + range_text(set);
	} else {
		// The generations that had ended before it, in their order.
		std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>> gens;
		for (size_t i = 0; i < f.streams_before && i < run.streams.size(); i++) {
			const Stream &st = run.streams[i];
			if (std::find(phases.begin(), phases.end(), st.phase) == phases.end())
				continue;
			auto list = stream(seed, st.phase, st.worker, st.generation, st.records, skip);
			auto &l = lists[{st.phase, st.worker}];
			l.insert(l.end(), list.begin(), list.end());
			gens[{st.phase, st.worker}].push_back(st.generation);
		}
		for (const auto &[key, g] : gens)
			about[key.first] += (about[key.first].empty() ? "" : "; ") + std::string("worker ") +
					    std::to_string(key.second) + "'s generations " +
					    range_text(std::set<uint32_t>(g.begin(), g.end())) + " (" +
					    std::to_string(lists[key].size()) + " calls)";
	}
	auto text = [&](const std::vector<unsigned> &use) {
		std::string t;
		for (unsigned p : use)
			if (!about[p].empty())
				t += (t.empty() ? "" : "; then ") + std::string("phase ") + phase_name(p) + ": " +
				     about[p];
		return t;
	};
	auto has_calls = [&](const std::vector<unsigned> &use) {
		for (const auto &[key, calls] : lists)
			if (!calls.empty() && std::find(use.begin(), use.end(), key.first) != use.end())
				return true;
		return false;
	};
	// The phase's own calls first, then the phases before as well.
	std::vector<unsigned> own = {f.phase};
	if (has_calls(own))
		out.push_back({steps_of(f, own, lists), text(own)});
	if (phases.size() > 1 && has_calls(phases))
		out.push_back({steps_of(f, phases, lists), text(phases)});
	// What the board's replay takes: a candidate past it is not tried.
	out.erase(std::remove_if(out.begin(), out.end(),
				 [](const NoStartStart &s) {
					 return replay_file(s.candidate).size() > replay_max_bytes ||
						s.candidate.steps() > replay_max_steps;
				 }),
		  out.end());
	return out;
}

std::string no_start_unshown(const Fault &f, const std::vector<NoStartStart> &tried)
{
	std::string out = "the set-up of worker " + std::to_string(f.worker) + " (phase " + phase_name(f.phase) +
			  ", generation " + std::to_string(f.generation) +
			  ") failed again in no replay of what was kept";
	if (tried.empty())
		return out + ": the run kept no calls of its phase or the phases before it that ran before the set-up "
			     "(a guided run keeps its programs in seed-N.programs; a run of the generator names its "
			     "generations as they end)";
	out += "; tried:";
	for (size_t i = 0; i < tried.size(); i++)
		out += "\n  " + std::to_string(i + 1) + ". " + tried[i].tried + ", then worker " +
		       std::to_string(f.worker) + "'s set-up";
	return out + "\nthe cause is in calls not kept (earlier than those, or of a generation still running), or "
		     "in the run's timing";
}

} // namespace ovrin::fuzz
