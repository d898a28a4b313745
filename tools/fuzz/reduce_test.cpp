// The reducer against planted faults: an oracle that "shows the fault"
// only while certain records are still there, in their order.  What comes
// out is those records and nothing else, as the program the reducer
// writes.
#include <gtest/gtest.h>

#include <cstring>

#include "candidate.h"
#include "reduce.h"

using namespace ovrin::fuzz;

namespace {

bool same(const fz_call &a, const fz_call &b)
{
	std::vector<uint8_t> x(sizeof(fz_call) * 2), y(sizeof(fz_call) * 2);
	unsigned n = fz_pack(&a, x.data(), unsigned(x.size())), m = fz_pack(&b, y.data(), unsigned(y.size()));
	return n == m && !std::memcmp(x.data(), y.data(), n);
}

// Whether list holds needed's records in their order (others between).
bool holds(const std::vector<fz_call> &list, const std::vector<fz_call> &needed)
{
	size_t k = 0;
	for (const auto &c : list)
		if (k < needed.size() && same(c, needed[k]))
			k++;
	return k == needed.size();
}

const WorkerList *find(const Candidate &c, unsigned worker)
{
	for (const auto &w : c.workers)
		if (w.worker == worker)
			return &w;
	return nullptr;
}

} // namespace

TEST(FuzzReducer, APlantedFaultKeepsTheCallsItNeedsAndNoOther)
{
	Candidate start;
	start.phase = 1;
	start.workers.push_back({0, stream(21, 1, 0, 0, 3000)});
	start.workers.push_back({1, stream(21, 1, 1, 0, 3000)});
	// The fault needs three calls of worker 0, in order; worker 1 is noise.
	const auto &l = start.workers[0].calls;
	std::vector<fz_call> needed = {l[117], l[1400], l[2999]};
	unsigned runs = 0;
	auto shows = [&](const Candidate &c) {
		runs++;
		const WorkerList *w = find(c, 0);
		return w && holds(w->calls, needed);
	};
	ASSERT_TRUE(shows(start));
	ReduceReport report;
	Candidate best = reduce(start, shows, ReduceLimits{}, &report);
	ASSERT_EQ(best.workers.size(), 1u);
	EXPECT_EQ(best.workers[0].worker, 0u);
	ASSERT_EQ(best.workers[0].calls.size(), 3u);
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(same(best.workers[0].calls[i], needed[i])) << i;
	EXPECT_TRUE(report.complete);
	// Halving, not trying calls one by one.
	EXPECT_LT(report.tests, 200u);
	// The program holds the three calls' statements, in order, in a body
	// run as worker 0 of the phase.
	std::string prog = c_program(best, "planted", {"a planted fault"});
	size_t at = 0;
	for (const auto &c : needed) {
		std::string s = statements({c});
		size_t pos = prog.find(s, at);
		ASSERT_NE(pos, std::string::npos) << s;
		at = pos + s.size();
	}
	EXPECT_NE(prog.find("fz_repro(FZ_PHASE_NOBODY, 0, worker0);"), std::string::npos) << prog;
	EXPECT_NE(prog.find("UTEST(planted)"), std::string::npos);
}

TEST(FuzzReducer, AFaultOfTwoWorkersKeepsACallOfEach)
{
	Candidate start;
	start.phase = 2;
	for (unsigned w = 0; w < 3; w++)
		start.workers.push_back({w, stream(22, 2, w, 0, 800)});
	fz_call a = start.workers[0].calls[300], b = start.workers[2].calls[650];
	auto shows = [&](const Candidate &c) {
		const WorkerList *x = find(c, 0), *y = find(c, 2);
		return x && y && holds(x->calls, {a}) && holds(y->calls, {b});
	};
	Candidate best = reduce(start, shows, ReduceLimits{}, nullptr);
	ASSERT_EQ(best.workers.size(), 2u);
	EXPECT_EQ(best.size(), 2u);
	EXPECT_EQ(find(best, 1), nullptr);
	std::string prog = c_program(best, "two", {"two workers"});
	EXPECT_NE(prog.find("fz_repro_group(FZ_PHASE_USERNS, 2, workers, bodies);"), std::string::npos) << prog;
}

TEST(FuzzReducer, AReductionCutShortStillShowsTheFault)
{
	Candidate start;
	start.workers.push_back({0, stream(23, 0, 0, 0, 2000)});
	fz_call needed = start.workers[0].calls[1234];
	auto shows = [&](const Candidate &c) { return !c.workers.empty() && holds(c.workers[0].calls, {needed}); };
	ReduceLimits limits;
	limits.max_tests = 5;
	ReduceReport report;
	Candidate best = reduce(start, shows, limits, &report);
	EXPECT_FALSE(report.complete);
	EXPECT_LE(report.tests, 5u);
	EXPECT_TRUE(shows(best));
	EXPECT_LT(best.size(), start.size());
}
