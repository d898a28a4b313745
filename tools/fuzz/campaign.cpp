// A guided campaign's decisions (campaign.h).
#include "campaign.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace ovrin::fuzz {

bool covered(const std::vector<uint32_t> &want, const std::vector<uint32_t> &runs)
{
	std::vector<std::pair<uint32_t, uint32_t>> r;
	for (size_t i = 0; i + 1 < runs.size(); i += 2)
		r.push_back({runs[i], runs[i + 1]});
	std::sort(r.begin(), r.end());
	// The furthest end of the runs up to each one.
	std::vector<uint32_t> reach(r.size());
	for (size_t i = 0; i < r.size(); i++)
		reach[i] = std::max(r[i].second, i ? reach[i - 1] : 0u);
	for (uint32_t a : want) {
		auto it = std::upper_bound(r.begin(), r.end(), std::make_pair(a, ~0u));
		if (it == r.begin() || reach[size_t(it - r.begin()) - 1] < a)
			return false;
	}
	return true;
}

Campaign::Campaign(const CampaignOptions &o, const Corpus &start)
    : o_(o), corpus_(start), rng_(o.seed * 0x9e3779b97f4a7c15ull ^ 0x636f7665ull), mutator_(rng_(), o.skip)
{
	for (size_t i = 0; i < corpus_.size(); i++)
		to_load_.push_back(i);
	mutator_.draw_values_from(&values_);
}

void Campaign::learn_values(const std::vector<uint32_t> &w)
{
	auto it = running_.find(w[0]);
	if (it == running_.end() || it->second.id != w[1] || w[2] >= it->second.program.calls.size())
		return;
	auto rec = std::make_unique<fz_call>();
	if (!unpack(it->second.program.calls[w[2]], *rec))
		return;
	auto &met = it->second.met[w[2]];
	for (size_t k = 3; k < w.size() && met.size() < o_.values_per_entry; k++)
		if (std::find(met.begin(), met.end(), w[k]) == met.end())
			met.push_back(w[k]);
	for (size_t k = 3; k < w.size() && values_.size() < o_.max_values; k++)
		if (known_values_.insert({w[k], rec->desc}).second)
			values_.push_back(Compared{w[k], rec->desc});
	stats_.values = values_.size();
}

const std::deque<Sent> &Campaign::recent(unsigned worker) const
{
	static const std::deque<Sent> none;
	auto it = recent_.find(worker);
	return it == recent_.end() ? none : it->second;
}

Program Campaign::choose(unsigned phase, unsigned worker, unsigned generation, Running &r)
{
	(void)generation;
	// The start corpus's entries of the phase, once each.
	for (auto it = to_load_.begin(); it != to_load_.end(); ++it)
		if (corpus_.entries()[*it].program.phase == phase) {
			size_t e = *it;
			to_load_.erase(it);
			r.kind = Kind::load;
			return corpus_.entries()[e].program;
		}
	// A kept entry's own values first, before the worker's triage: the
	// next compare of a state machine is one try away, and the triage
	// waiting (dozens of programs) would hold it back for thousands of
	// calls.
	if (value_try(phase, worker, r.program)) {
		r.kind = Kind::mutant;
		r.tried = true;
		return r.program;
	}
	// Every other program a step of the worker's triage.
	auto &jobs = jobs_[worker];
	while (!jobs.empty() && jobs.front()->phase != phase) {
		forget(jobs.front()->targets);
		jobs.pop_front();
		stats_.dropped++;
	}
	// Triage within its share of the calls: a triage whose call needs the
	// whole program before it reruns hundreds of calls a step, and a
	// campaign whose triage took what it needed spent four calls in five
	// there and reached a fifth fewer functions than the generator alone
	// (docs/fuzzing.md).
	bool within = stats_.triage_calls * 100 <= uint64_t(o_.triage_call_percent) * stats_.calls;
	if (!jobs.empty() && (jobs.front()->tried || within) && rng_() % 100 < o_.triage_percent) {
		std::shared_ptr<Job> job = jobs.front();
		Program candidate;
		bool have = true;
		switch (job->stage) {
		case Stage::deps:
			candidate = job->deps;
			break;
		case Stage::confirm:
			candidate = job->program;
			break;
		case Stage::minimize:
			have = job->minimizer->next(candidate);
			break;
		}
		if (have) {
			r.kind = Kind::triage;
			r.job = job;
			r.full_call = uint32_t(candidate.calls.size() - 1);
			return candidate;
		}
	}
	std::vector<size_t> mine = corpus_.of_phase(phase);
	// A share of the programs, not of the calls: a fresh program is
	// hundreds of calls and a mutant a few, and a campaign whose calls
	// were mostly mutants (30 % of the calls fresh) reached fewer
	// functions in the same calls and ran them a third as fast (the
	// profile in docs/fuzzing.md).
	if (!mine.empty() && rng_() % 100 >= o_.fresh_percent) {
		r.kind = Kind::mutant;
		return mutant(mine, worker);
	}
	// A fresh stream after a mutant of an entry: what the generator alone
	// reaches from a fresh process, it reaches here from the state that
	// reached new code, where its calls find more of the kernel set up
	// (and the mutant's own calls run with the stream's fork and exit
	// shared by hundreds of calls).
	if (!mine.empty() && o_.extend_percent && rng_() % 100 < o_.extend_percent) {
		Program p = mutant(mine, worker);
		mutator_.extend(p, worker, o_.fresh_calls);
		r.kind = Kind::extended;
		return p;
	}
	r.kind = Kind::fresh;
	unsigned n = fresh_count_[{phase, worker}]++;
	return fresh_program(o_.seed, phase, worker, n, o_.fresh_calls, o_.skip);
}

Program Campaign::mutant(const std::vector<size_t> &mine, unsigned worker)
{
	// Of two entries drawn, the one fewer mutants were made of (the
	// newer on a tie): what was found last, or was seldom the base of a
	// mutant, is what is least explored, and an entry does not take the
	// campaign's mutants from the others for being old.
	size_t a = rng_() % mine.size(), b = rng_() % mine.size();
	if (mutated_.size() < corpus_.size())
		mutated_.resize(corpus_.size());
	uint32_t ma = mutated_[mine[a]], mb = mutated_[mine[b]];
	size_t pick = ma < mb || (ma == mb && a > b) ? a : b;
	mutated_[mine[pick]]++;
	std::vector<const Program *> others;
	for (int k = 0; k < 4; k++)
		others.push_back(&corpus_.entries()[mine[rng_() % mine.size()]].program);
	return mutator_.mutate(corpus_.entries()[mine[pick]].program, others, worker);
}

bool Campaign::value_try(unsigned phase, unsigned worker, Program &out)
{
	auto &tries = value_tries_[phase];
	bool confined = FZ_CONFINED(worker);
	for (auto it = tries.begin(); it != tries.end();) {
		ValueTry &t = *it;
		if (t.made >= 2 * t.values.size()) {
			it = tries.erase(it);
			continue;
		}
		// Only where its entry's calls reach what they reached: a worker
		// confined otherwise than the one that found it may not even open
		// what its calls use, and its tries would be lost.
		if (t.confined != confined) {
			++it;
			continue;
		}
		uint32_t v = t.values[t.made / 2];
		bool again = t.made++ % 2;
		out = corpus_.entries()[t.entry].program;
		if (out.calls.empty())
			continue;
		Call last = out.calls.back();
		if (!mutator_.put_value(out, out.calls.size() - 1, v))
			continue;
		// The entry's own call again after it: what the value opened is
		// the state the next compare is met in, and the call that got to
		// the compare once gets there again (one made afresh, or another
		// call of the program, may not: another descriptor, another
		// command), with the number the next value is to take (not this
		// value, which is one the code compares against and so is left).
		if (again)
			out.calls.push_back(std::move(last));
		return true;
	}
	return false;
}

sim::cov::Message Campaign::request(const std::vector<uint32_t> &w)
{
	unsigned slot = w[0], phase = w[1] % FZ_PHASES, generation = w[2];
	// The worker's last program never said it was done (its worker was
	// killed): a triage step of it found nothing.
	auto old = running_.find(slot);
	if (old != running_.end()) {
		if (old->second.kind == Kind::fresh || old->second.kind == Kind::mutant ||
		    old->second.kind == Kind::extended)
			open_jobs(old->second);
		if (old->second.job)
			finish_job_step(old->second);
		running_.erase(old);
	}
	Running r;
	r.id = next_id_++;
	r.phase = phase;
	r.worker = slot;
	r.generation = generation;
	Program p = choose(phase, slot, generation, r);
	// What the board's buffer takes.
	std::string bytes = program_bytes(p);
	while (p.calls.size() > 1 && bytes.size() > o_.max_program_bytes) {
		bytes.resize(bytes.size() - p.calls.back().packed.size());
		p.calls.pop_back();
	}
	if (r.full_call != sim::cov::no_call && r.full_call >= p.calls.size())
		r.full_call = sim::cov::no_call;
	r.program = p;
	switch (r.kind) {
	case Kind::fresh:
		stats_.fresh++;
		break;
	case Kind::mutant:
		stats_.mutants++;
		break;
	case Kind::extended:
		stats_.extended++;
		break;
	case Kind::load:
		stats_.loads++;
		break;
	case Kind::triage:
		stats_.triage_runs++;
		break;
	}
	auto &rec = recent_[slot];
	auto &held = recent_size_[slot];
	rec.push_back(Sent{r.id, slot, generation, p});
	held += sent_file_size(rec.back());
	while (rec.size() > 1 && held > o_.recent_bytes) {
		held -= sent_file_size(rec.front());
		rec.pop_front();
	}
	sim::cov::Message m{'P', {r.id, r.full_call}, std::move(bytes)};
	running_[slot] = std::move(r);
	return m;
}

void Campaign::open_jobs(Running &r)
{
	struct Fresh {
		uint64_t words;
		uint32_t call;
		uint16_t desc;
	};
	std::vector<Fresh> all;
	auto rec = std::make_unique<fz_call>();
	for (const auto &[call, addrs] : r.fresh)
		if (call < r.program.calls.size())
			all.push_back({r.fresh_words[call], call,
				       uint16_t(unpack(r.program.calls[call], *rec) ? rec->desc : 0xffff)});
	// The room goes first to the calls of the descriptions the corpus has
	// the fewest entries of (counting those this program opens), the most
	// code first among equals: a call whose code is small but of its own
	// (a branch behind a value, a device few calls reach) is as likely the
	// way on as the busiest, and would otherwise lose its one chance to
	// the busy code every program of a fresh stream reaches.  Half of
	// what is left goes to calls drawn from the rest.
	std::map<uint16_t, uint32_t> opened;
	auto rarity = [&](const Fresh &f) {
		auto k = kept_of_desc_.find(f.desc);
		return (k == kept_of_desc_.end() ? 0u : k->second) + opened[f.desc];
	};
	// The room grows with what the program reached first: a fresh stream
	// that reached much new code has more ways on than a few calls.
	size_t room = std::max<size_t>(o_.triage_per_program, all.size() * o_.triage_room_percent / 100);
	size_t waiting = std::max<size_t>(o_.jobs_per_worker, room);
	std::vector<std::pair<uint64_t, uint32_t>> by_words;
	size_t largest = (room + 1) / 2;
	while (!all.empty() && by_words.size() < largest) {
		size_t best = 0;
		for (size_t k = 1; k < all.size(); k++) {
			uint32_t rk = rarity(all[k]), rb = rarity(all[best]);
			if (rk < rb || (rk == rb && all[k].words > all[best].words))
				best = k;
		}
		by_words.push_back({all[best].words, all[best].call});
		opened[all[best].desc]++;
		all.erase(all.begin() + long(best));
	}
	for (const Fresh &f : all)
		by_words.push_back({f.words, f.call});
	for (size_t k = largest; k + 1 < by_words.size() && k < room; k++)
		std::swap(by_words[k], by_words[k + rng_() % (by_words.size() - k)]);
	auto &jobs = jobs_[r.worker];
	size_t fronted = 0;
	for (size_t k = 0; k < by_words.size(); k++) {
		uint32_t call = by_words[k].second;
		bool full = jobs.size() >= waiting;
		// A try's code takes the place of the newest job that waits, as
		// the triage's share of the calls keeps the queue full (and it is
		// triaged first).
		if (full && r.tried && k < room) {
			auto newest = std::find_if(jobs.rbegin(), jobs.rend(), [](const auto &j) { return !j->tried; });
			if (newest != jobs.rend()) {
				forget((*newest)->targets);
				stats_.dropped++;
				jobs.erase(std::next(newest).base());
				full = false;
			}
		}
		// No room: the board forgets the code, and a later call that
		// reaches it is triaged in its place.
		if (k >= room || full) {
			forget(r.fresh[call]);
			stats_.dropped++;
			continue;
		}
		auto job = std::make_shared<Job>();
		job->phase = r.phase;
		job->worker = r.worker;
		job->program.phase = r.phase;
		job->program.calls.assign(r.program.calls.begin(), r.program.calls.begin() + long(call) + 1);
		job->targets = r.fresh[call];
		job->tried = r.tried;
		if (auto m = r.met.find(call); m != r.met.end())
			job->met = m->second;
		job->deps.phase = r.phase;
		for (size_t k : dependencies(job->program))
			job->deps.calls.push_back(job->program.calls[k]);
		// A try's code is triaged before what waits: it is the way on
		// from a compare the campaign chose to follow, in a program of a
		// few calls.
		if (r.tried)
			jobs.insert(jobs.begin() + long(fronted++), job);
		else
			jobs.push_back(job);
		stats_.triaged++;
	}
}

void Campaign::finish_job_step(Running &r)
{
	std::shared_ptr<Job> job = r.job;
	auto &jobs = jobs_[job->worker];
	auto drop = [&] {
		auto it = std::find(jobs.begin(), jobs.end(), job);
		if (it != jobs.end())
			jobs.erase(it);
	};
	// What of the code the call first reached it reached again.
	auto again = [&] {
		std::vector<uint32_t> out;
		if (r.full_seen)
			for (uint32_t a : job->targets)
				if (covered({a}, r.runs))
					out.push_back(a);
		return out;
	};
	switch (job->stage) {
	case Stage::deps:
	case Stage::confirm: {
		std::vector<uint32_t> reached = again();
		bool whole = job->stage == Stage::confirm;
		// The slots' calls alone reached only part of it: the rest may be
		// behind a state an earlier call left (a device's step), which
		// the whole program up to the call shows, and that part is what
		// the way on is.  The whole program's is kept when it reached more.
		if (!whole && reached.size() < job->targets.size() &&
		    job->deps.calls.size() < job->program.calls.size()) {
			job->signal = std::move(reached);
			job->stage = Stage::confirm;
			return;
		}
		if (whole && reached.size() <= job->signal.size())
			whole = false;
		else
			job->signal = std::move(reached);
		if (job->signal.empty()) {
			// What it reached came from something else (an interrupt, the
			// state an earlier program left, or another worker's calls
			// changed what the call found): not kept, but a later call
			// that reaches it is new code again, a few times, as the state
			// it needs may be what the programs around it left.
			for (uint32_t a : job->targets)
				if (flaky_forgotten_[a]++ < 3)
					forget_.push_back(a);
			stats_.flaky++;
			drop();
			return;
		}
		// Of the two, the one that reached more of it is minimised, the
		// slots' calls alone when they reached as much (the dependencies
		// are what they hold already, or did not do).
		const Program &base = whole ? job->program : job->deps;
		job->minimizer = std::make_unique<Minimizer>(base, o_.minimize_budget, false);
		job->stage = Stage::minimize;
		break;
	}
	case Stage::minimize:
		job->minimizer->answer(r.full_seen && covered(job->signal, r.runs));
		break;
	}
	if (job->minimizer->done()) {
		Entry e;
		e.program = job->minimizer->best();
		e.worker = job->worker;
		e.signal = job->signal;
		uint16_t desc = 0xffff;
		auto rec = std::make_unique<fz_call>();
		if (!e.program.calls.empty() && unpack(e.program.calls.back(), *rec))
			desc = rec->desc;
		if (corpus_.add(std::move(e))) {
			stats_.kept++;
			kept_of_desc_[desc]++;
			if (!job->met.empty())
				value_tries_[job->phase].push_back(
					ValueTry{corpus_.size() - 1, job->met, 0, bool(FZ_CONFINED(job->worker))});
		}
		drop();
	}
}

void Campaign::done(const std::vector<uint32_t> &w)
{
	unsigned slot = w[0];
	auto it = running_.find(slot);
	if (it == running_.end() || it->second.id != w[1]) {
		problems_.push_back("a program's end (" + std::to_string(w[1]) + ") for worker " +
				    std::to_string(slot) + " that was not running");
		return;
	}
	Running &r = it->second;
	uint32_t calls = w[2];
	uint64_t hash = uint64_t(w[4]) | uint64_t(w[5]) << 32;
	if (calls && program_hash(r.program, calls) != hash) {
		stats_.hash_mismatches++;
		// Whether the board's hash is that of another count of the
		// program's calls: its records were the program's, and the
		// count it reported was not theirs.
		size_t other = calls_hashed(r.program, hash);
		char hashes[96];
		std::snprintf(hashes, sizeof hashes, "; the board's hash %016llx, the program's %016llx",
			      (unsigned long long)hash, (unsigned long long)program_hash(r.program, calls));
		problems_.push_back(
			"worker " + std::to_string(slot) + " ran other records than program " + std::to_string(r.id) +
			" holds (its hash over " + std::to_string(calls) + " calls" + hashes + "; " +
			(other == no_count ? std::string("no count of its calls has the board's hash")
					   : "the board's hash is that of its first " + std::to_string(other)) +
			")");
		if (mismatched_.size() < mismatches_kept)
			mismatched_.push_back(Sent{r.id, slot, r.generation, r.program});
	}
	stats_.programs++;
	stats_.calls += calls;
	(r.kind == Kind::fresh	    ? stats_.fresh_calls
	 : r.kind == Kind::mutant   ? stats_.mutant_calls
	 : r.kind == Kind::extended ? stats_.extended_calls
	 : r.kind == Kind::load	    ? stats_.load_calls
				    : stats_.triage_calls) += calls;
	stats_.new_calls += r.fresh.size();
	if (r.kind != Kind::load)
		open_jobs(r);
	if (r.job)
		finish_job_step(r);
	running_.erase(it);
}

void Campaign::forget(const std::vector<uint32_t> &addrs)
{
	// Once each: code that came back and found no room again is left
	// reached, or the busiest code would come back with every program.
	for (uint32_t a : addrs)
		if (forgotten_once_.insert(a).second)
			forget_.push_back(a);
}

std::vector<uint32_t> Campaign::take_forgets()
{
	return std::exchange(forget_, {});
}

std::optional<sim::cov::Message> Campaign::take(const sim::cov::Message &m)
{
	const auto &w = m.words;
	switch (m.type) {
	case 'Q':
		if (w.size() >= 4)
			return request(w);
		break;
	case 'N':
		if (w.size() >= 4) {
			auto it = running_.find(w[0]);
			if (it != running_.end() && it->second.id == w[1]) {
				auto &list = it->second.fresh[w[2]];
				list.insert(list.end(), w.begin() + 4, w.end());
				it->second.fresh_words[w[2]] += w[3];
			}
			return std::nullopt;
		}
		break;
	case 'K':
		if (w.size() >= 3) {
			learn_values(w);
			return std::nullopt;
		}
		break;
	case 'F':
		if (w.size() >= 3) {
			auto it = running_.find(w[0]);
			if (it != running_.end() && it->second.id == w[1] && it->second.full_call == w[2]) {
				it->second.runs.assign(w.begin() + 3, w.end());
				it->second.full_seen = true;
			}
			return std::nullopt;
		}
		break;
	case 'D':
		if (w.size() >= 6) {
			done(w);
			return std::nullopt;
		}
		break;
	}
	problems_.push_back(std::string("a malformed message of type '") + m.type + "'");
	// A request must be answered, or the board waits for good.
	if (m.type == 'Q')
		return sim::cov::Message{'P', {0, sim::cov::no_call}, {}};
	return std::nullopt;
}

} // namespace ovrin::fuzz
