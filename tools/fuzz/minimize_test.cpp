// Minimising a program against planted oracles: what comes out is the
// call that reached the code with exactly the calls it needs.
#include <gtest/gtest.h>

#include <memory>

#include "minimize.h"

using namespace ovrin::fuzz;

namespace {

// Runs a minimisation to its end against an oracle.
Program minimize(const Program &p, const std::function<bool(const Program &)> &reaches, unsigned budget,
		 unsigned *replays = nullptr, bool deps = true)
{
	Minimizer m(p, budget, deps);
	Program c;
	while (m.next(c))
		m.answer(reaches(c));
	EXPECT_TRUE(m.done());
	if (replays)
		*replays = m.replays();
	return m.best();
}

bool holds(const Program &p, const std::vector<Call> &needed)
{
	size_t k = 0;
	for (const Call &c : p.calls)
		if (k < needed.size() && c == needed[k])
			k++;
	return k == needed.size();
}

} // namespace

TEST(FuzzMinimizer, TheCallsTheCodeNeedsStayAndNoOther)
{
	Program p = fresh_program(17, 0, 1, 0, 120);
	// The last call reaches its code only after calls 9 and 77, in order.
	std::vector<Call> needed = {p.calls[9], p.calls[77], p.calls.back()};
	unsigned replays = 0;
	Program best = minimize(
		p, [&](const Program &c) { return holds(c, needed) && c.calls.back() == needed.back(); }, 64, &replays,
		false);
	ASSERT_EQ(best.calls.size(), 3u);
	EXPECT_EQ(best.calls, needed);
	// Halving, not one call at a time.
	EXPECT_LT(replays, 40u);
}

TEST(FuzzMinimizer, TheSlotDependenciesAreTriedFirst)
{
	Program p = fresh_program(18, 0, 0, 0, 200);
	auto deps = dependencies(p);
	ASSERT_FALSE(deps.empty());
	EXPECT_EQ(deps.back(), p.calls.size() - 1);
	// Every slot a kept call names was written, if by any call before it,
	// by the last such call, which is kept too.
	auto recs = records(p);
	std::vector<bool> kept(recs.size());
	for (size_t k : deps)
		kept[k] = true;
	for (size_t k : deps) {
		std::vector<unsigned> reads;
		for (unsigned i = 0; i < recs[k].nargs; i++)
			if (recs[k].refs & (1u << i))
				reads.push_back(recs[k].arg[i]);
		for (unsigned i = 0; i < recs[k].nfix; i++)
			if (recs[k].fix[i].how != FZ_FIX_OUT)
				reads.push_back(recs[k].fix[i].slot);
		for (unsigned s : reads)
			for (size_t w = k; w-- > 0;) {
				bool writes = recs[w].ret == int(s);
				for (unsigned i = 0; i < recs[w].nfix; i++)
					writes |= recs[w].fix[i].how == FZ_FIX_OUT && recs[w].fix[i].slot == s;
				if (writes) {
					EXPECT_TRUE(kept[w])
						<< "call " << k << " reads slot " << s << " written by call " << w;
					break;
				}
			}
	}
	// When the dependencies are all it takes, one replay finds it.
	Program want;
	want.phase = p.phase;
	for (size_t k : deps)
		want.calls.push_back(p.calls[k]);
	unsigned replays = 0;
	Program best = minimize(
		p, [&](const Program &c) { return holds(c, want.calls); }, 64, &replays);
	EXPECT_EQ(best.calls.size(), want.calls.size());
	EXPECT_LE(replays, 1u + 2 * want.calls.size());
}

TEST(FuzzMinimizer, ABudgetCutsItShortWithAProgramThatStillReaches)
{
	Program p = fresh_program(19, 2, 0, 0, 150);
	std::vector<Call> needed = {p.calls[5], p.calls[60], p.calls[61], p.calls.back()};
	auto reaches = [&](const Program &c) { return holds(c, needed); };
	unsigned replays = 0;
	Program best = minimize(p, reaches, 4, &replays);
	EXPECT_EQ(replays, 4u);
	EXPECT_TRUE(reaches(best));
	EXPECT_LE(best.calls.size(), p.calls.size());
	Program c;
	// Done once the last replay the budget allows is answered, before
	// anyone asks for another: the campaign keeps the best then, and a
	// minimisation that says it is not done while it has nothing to offer
	// holds its worker's triage for good.
	for (bool reached : {false, true}) {
		Minimizer cut(p, 3, false);
		for (unsigned k = 0; k < 3; k++) {
			EXPECT_FALSE(cut.done()) << k;
			ASSERT_TRUE(cut.next(c)) << k;
			cut.answer(reached);
		}
		EXPECT_TRUE(cut.done()) << reached;
		EXPECT_FALSE(cut.next(c));
	}
	// A program of the call alone is done at once.
	Program one;
	one.calls = {p.calls.back()};
	Minimizer m(one, 10);
	EXPECT_FALSE(m.next(c));
	EXPECT_TRUE(m.done());
}
