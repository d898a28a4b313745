// Mutations: every mutant is made of records the board takes, a seed's
// mutants are the same every time, and each operation changes what it says
// and nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "mutate.h"

using namespace ovrin::fuzz;

namespace {

bool in_layout(uint32_t addr, uint64_t n)
{
	uint64_t end = uint64_t(addr) + n;
	return (addr >= FZ_DATA && end <= FZ_GUARD) || (addr >= FZ_SHARED && end <= FZ_SHARED + FZ_SHARED_SIZE);
}

void expect_well_formed(const Program &p, size_t most = Mutator::max_calls)
{
	ASSERT_LE(p.calls.size(), most);
	auto rec = std::make_unique<fz_call>();
	for (const Call &c : p.calls) {
		ASSERT_TRUE(unpack(c, *rec));
		ASSERT_EQ(call_of(*rec).packed, c.packed);
		ASSERT_LT(rec->desc, fz_desc_count());
		for (unsigned i = 0; i < 6; i++) {
			if (rec->refs & (1u << i)) {
				ASSERT_LT(rec->arg[i], FZ_ALL_SLOTS);
			}
		}
		for (unsigned i = 0; i < rec->nblobs; i++)
			ASSERT_TRUE(in_layout(rec->blob[i].addr,
					      uint64_t(rec->blob[i].len) * (rec->blob[i].rep ? rec->blob[i].rep : 1)));
	}
}

// The calls of a that b holds in the same places.
size_t same_calls(const Program &a, const Program &b)
{
	size_t n = 0;
	for (size_t i = 0; i < a.calls.size() && i < b.calls.size(); i++)
		n += a.calls[i] == b.calls[i];
	return n;
}

// The first place where b's calls differ from a's (a's size when b only
// adds after them).
size_t first_difference(const Program &a, const Program &b)
{
	size_t i = 0;
	while (i < a.calls.size() && i < b.calls.size() && a.calls[i] == b.calls[i])
		i++;
	return i;
}

} // namespace

TEST(FuzzMutator, EveryMutantIsMadeOfRecordsTheBoardTakes)
{
	Mutator m(5, "");
	std::vector<Program> progs;
	for (unsigned k = 0; k < 6; k++)
		progs.push_back(fresh_program(40 + k, k % 3, k % 4, k, 1 + 9 * k));
	std::vector<const Program *> others;
	for (const auto &p : progs)
		others.push_back(&p);
	unsigned changed = 0;
	for (unsigned round = 0; round < 600; round++) {
		const Program &p = progs[round % progs.size()];
		Program mutant = m.mutate(p, others, round % 4);
		expect_well_formed(mutant);
		if (HasFatalFailure())
			return;
		EXPECT_EQ(mutant.phase, p.phase);
		changed += !(mutant == p);
	}
	EXPECT_GT(changed, 550u);
}

TEST(FuzzMutator, TheSameSeedMakesTheSameMutants)
{
	Program p = fresh_program(9, 1, 0, 0, 60), q = fresh_program(10, 1, 0, 0, 30);
	Mutator a(77, ""), b(77, ""), c(78, "");
	bool differs = false;
	for (unsigned i = 0; i < 50; i++) {
		Program x = a.mutate(p, {&q}, 1), y = b.mutate(p, {&q}, 1), z = c.mutate(p, {&q}, 1);
		ASSERT_EQ(x, y) << i;
		differs |= !(x == z);
	}
	EXPECT_TRUE(differs);
}

TEST(FuzzMutator, EachOperationChangesWhatItSays)
{
	Program p = fresh_program(33, 0, 2, 0, 50), from = fresh_program(34, 0, 2, 0, 20);
	Mutator m(1, "");
	for (unsigned round = 0; round < 40; round++) {
		Program q = p;
		ASSERT_TRUE(m.insert(q, 2));
		EXPECT_GT(q.calls.size(), p.calls.size());
		expect_well_formed(q);

		q = p;
		ASSERT_TRUE(m.remove(q));
		EXPECT_LT(q.calls.size(), p.calls.size());
		EXPECT_GE(q.calls.size(), p.calls.size() - 3);

		q = p;
		ASSERT_TRUE(m.splice(q, from));
		size_t from_there = 0;
		for (const Call &c : q.calls)
			from_there += std::find(from.calls.begin(), from.calls.end(), c) != from.calls.end();
		EXPECT_GT(from_there, 0u);

		// One call changed in place, the rest as they were.
		for (auto op : {&Mutator::change_number, &Mutator::change_field}) {
			q = p;
			if (!(m.*op)(q))
				continue;
			ASSERT_EQ(q.calls.size(), p.calls.size());
			EXPECT_GE(same_calls(p, q), p.calls.size() - 1);
			expect_well_formed(q);
		}
		// A call of its own description again, after the call it repeats
		// (with what it needs first, a descriptor, made before it): the
		// calls before the place as they were.
		q = p;
		ASSERT_TRUE(m.repeat(q, 2));
		ASSERT_GT(q.calls.size(), p.calls.size());
		{
			size_t at = first_difference(p, q), added = q.calls.size() - p.calls.size();
			auto made = std::make_unique<fz_call>(), old = std::make_unique<fz_call>();
			bool repeated = false;
			for (size_t k = at; k < at + added; k++)
				for (size_t j = 0; j < at; j++)
					repeated |= unpack(q.calls[k], *made) && unpack(p.calls[j], *old) &&
						    old->desc == made->desc;
			EXPECT_TRUE(repeated) << "round " << round;
		}
		expect_well_formed(q);

		q = p;
		if (m.remake_argument(q, 2)) {
			ASSERT_EQ(q.calls.size(), p.calls.size());
			EXPECT_GE(same_calls(p, q), p.calls.size() - 1);
			expect_well_formed(q);
		}
	}
	// A program of one call cannot lose it; nothing is spliced from
	// another phase.
	Program one = fresh_program(3, 0, 0, 0, 1);
	EXPECT_FALSE(m.remove(one));
	Program other_phase = fresh_program(3, 1, 0, 0, 5);
	EXPECT_FALSE(m.splice(one, other_phase));
}

TEST(FuzzMutator, ASkippedDescriptionIsNeverInsertedOrMadeAgain)
{
	Program p = fresh_program(12, 0, 0, 0, 45, "io_uring");
	Mutator m(3, "io_uring");
	auto rec = std::make_unique<fz_call>();
	for (unsigned round = 0; round < 300; round++) {
		Program q = m.mutate(p, {}, 0);
		for (const Call &c : q.calls) {
			ASSERT_TRUE(unpack(c, *rec));
			ASSERT_NE(fz_desc_family(rec->desc), unsigned(FZ_F_URING));
		}
	}
}

TEST(FuzzMutator, AValueOfTheDictionaryGoesIntoOneCallMostlyOneItsDescriptionMet)
{
	Program p = fresh_program(21, 0, 1, 0, 30);
	Mutator m(8, "");
	EXPECT_FALSE(m.use_value(p)); // no dictionary
	std::vector<Compared> values;
	m.draw_values_from(&values);
	EXPECT_FALSE(m.use_value(p)); // an empty one
	auto rec = std::make_unique<fz_call>();
	ASSERT_TRUE(unpack(p.calls.back(), *rec));
	uint16_t last = rec->desc;
	constexpr uint32_t own = 0x5eed1e55u, other = 0x7a11ab1eu;
	values = {{other, uint16_t(last + 1)}, {own, last}};
	auto holds = [](const fz_call &r, uint32_t v) {
		for (unsigned i = 0; i < r.nargs; i++)
			if (r.arg[i] == v)
				return true;
		for (unsigned k = 0; k + 4 <= r.nbytes; k++)
			if ((uint32_t(r.bytes[k]) | uint32_t(r.bytes[k + 1]) << 8 | uint32_t(r.bytes[k + 2]) << 16 |
			     uint32_t(r.bytes[k + 3]) << 24) == v)
				return true;
		return false;
	};
	unsigned used = 0, own_in_last = 0;
	for (unsigned round = 0; round < 200; round++) {
		Program q = p;
		if (!m.use_value(q))
			continue;
		used++;
		ASSERT_EQ(q.calls.size(), p.calls.size());
		size_t at = first_difference(p, q);
		ASSERT_LT(at, q.calls.size()) << "nothing changed";
		EXPECT_EQ(same_calls(p, q), p.calls.size() - 1);
		expect_well_formed(q);
		ASSERT_TRUE(unpack(q.calls[at], *rec));
		EXPECT_TRUE(holds(*rec, own) || holds(*rec, other));
		own_in_last += at == q.calls.size() - 1 && holds(*rec, own);
	}
	EXPECT_GT(used, 150u);
	// The last call, with its description's value: most of the time.
	EXPECT_GT(own_in_last, used / 3);
}

TEST(FuzzMutator, AFreshStreamGoesOnAfterTheBaseFromTheSlotsItsCallsLeft)
{
	Program base = fresh_program(51, 0, 1, 0, 40);
	Mutator a(6, ""), b(6, ""), c(7, "");
	Program x = base, y = base, z = base;
	a.extend(x, 1, 300);
	b.extend(y, 1, 300);
	c.extend(z, 1, 300);
	EXPECT_EQ(x, y);
	EXPECT_FALSE(x == z);
	ASSERT_GE(x.calls.size(), base.calls.size() + 300);
	EXPECT_LT(x.calls.size(), base.calls.size() + 340) << "a step is a few records, not a stream";
	EXPECT_EQ(first_difference(base, x), base.calls.size());
	expect_well_formed(x, x.calls.size());
	// The new calls use what the base's calls made: a slot the base
	// filled, named by a new call before any new call filled it again.
	std::set<unsigned> of_base;
	for (const Call &call : base.calls)
		for (const SlotKind &k : call.model)
			if (k.kind)
				of_base.insert(k.slot);
			else
				of_base.erase(k.slot);
	ASSERT_FALSE(of_base.empty());
	auto rec = std::make_unique<fz_call>();
	unsigned uses = 0;
	for (size_t i = base.calls.size(); i < x.calls.size(); i++) {
		ASSERT_TRUE(unpack(x.calls[i], *rec));
		for (unsigned k = 0; k < rec->nargs; k++)
			uses += (rec->refs & (1u << k)) && of_base.count(rec->arg[k]);
		for (const SlotKind &k : x.calls[i].model)
			of_base.erase(k.slot);
	}
	EXPECT_GT(uses, 0u);
	// A base of one call (a minimised entry) gets the pool a stream starts
	// with: descriptors of many kinds within the first calls after it.
	Program one = fresh_program(52, 0, 0, 0, 1);
	Mutator(8, "").extend(one, 0, 40);
	std::set<unsigned> kinds;
	for (const Call &call : one.calls)
		for (const SlotKind &k : call.model)
			kinds.insert(k.kind);
	std::set<unsigned> fresh_kinds;
	for (const Call &call : fresh_program(52, 0, 0, 0, 41).calls)
		for (const SlotKind &k : call.model)
			fresh_kinds.insert(k.kind);
	EXPECT_GT(kinds.size(), 10u) << fresh_kinds.size();
}
