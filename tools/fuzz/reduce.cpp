// The reducer (reduce.h).
#include "reduce.h"

#include <algorithm>

namespace ovrin::fuzz {

namespace {

struct Run {
	const Oracle &shows;
	const ReduceLimits &limits;
	ReduceReport &report;

	bool test(const Candidate &c)
	{
		if (report.tests >= limits.max_tests) {
			report.complete = false;
			return false;
		}
		report.tests++;
		return shows(c);
	}
};

// The shortest prefix of worker w's list that still shows the fault,
// found by halving (a fault shows after the call that causes it).
void cut(Run &run, Candidate &best, size_t w)
{
	size_t lo = 0, hi = best.workers[w].calls.size();
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		Candidate c = best;
		c.workers[w].calls.resize(mid);
		if (run.test(c)) {
			best = c;
			hi = mid;
		} else {
			lo = mid + 1;
		}
		if (!run.report.complete)
			return;
	}
}

// Chunks of worker w's list removed while the fault still shows, the
// chunks halving until single calls.
void ddmin(Run &run, Candidate &best, size_t w)
{
	size_t parts = 2;
	while (best.workers[w].calls.size() >= 2 && run.report.complete) {
		auto &calls = best.workers[w].calls;
		size_t n = calls.size();
		parts = std::min(parts, n);
		size_t chunk = (n + parts - 1) / parts;
		bool removed = false;
		for (size_t start = 0; start < n && run.report.complete; start += chunk) {
			Candidate c = best;
			auto &l = c.workers[w].calls;
			l.erase(l.begin() + long(start), l.begin() + long(std::min(n, start + chunk)));
			if (run.test(c)) {
				best = c;
				removed = true;
				parts = std::max<size_t>(parts - 1, 2);
				break;
			}
		}
		if (removed)
			continue;
		if (chunk == 1)
			break;
		parts = std::min(parts * 2, n);
	}
	if (best.workers[w].calls.size() == 1 && run.report.complete) {
		Candidate c = best;
		c.workers[w].calls.clear();
		if (run.test(c))
			best = c;
	}
}

} // namespace

Candidate reduce(const Candidate &start, const Oracle &shows, const ReduceLimits &limits, ReduceReport *report)
{
	ReduceReport local;
	ReduceReport &r = report ? *report : local;
	r = ReduceReport{};
	Run run{shows, limits, r};
	Candidate best = start;
	// Workers the fault does not need.
	for (size_t w = best.workers.size(); w-- > 0 && best.workers.size() > 1;) {
		Candidate c = best;
		c.workers.erase(c.workers.begin() + long(w));
		if (run.test(c))
			best = c;
	}
	for (size_t w = 0; w < best.workers.size(); w++)
		cut(run, best, w);
	for (size_t w = 0; w < best.workers.size(); w++)
		ddmin(run, best, w);
	// A worker whose list became empty goes, when the fault shows
	// without it too (its setting up may be what it takes).
	Candidate c = best;
	c.workers.erase(
		std::remove_if(c.workers.begin(), c.workers.end(), [](const WorkerList &l) { return l.calls.empty(); }),
		c.workers.end());
	if (!c.workers.empty() && c.workers.size() != best.workers.size() && run.test(c))
		best = c;
	return best;
}

} // namespace ovrin::fuzz
