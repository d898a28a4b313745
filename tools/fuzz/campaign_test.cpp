// A guided campaign against a board stood in for: its workers ask for
// programs, "run" each record (the code a record reaches is a function of
// its description and first argument, and one piece of code only follows a
// particular call), and report on the channel as the simulator's port does.
// The campaign keeps what reached new code, minimised; the same seed and
// corpus give the same campaign message for message; a stored corpus runs
// first.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "campaign.h"

using namespace ovrin::fuzz;
using sim::cov::Message;

namespace {

constexpr uint32_t code_base = 0xc0100000u;
// The code only a terminal ioctl after an openat$ptmx in the same program
// reaches.
constexpr uint32_t deep = 0xc0ff0000u;
// The code only a terminal ioctl whose command is the magic number
// reaches; the ioctl's code compares with it.
constexpr uint32_t magic = 0x5eed1e55u, behind_magic = 0xc0ff0100u;

struct FakeBoard {
	Campaign &c;
	unsigned workers;
	std::set<uint32_t> seen, forgotten_set;
	std::vector<Message> answers;	// every program the campaign gave
	std::vector<unsigned> answered; // the worker each was for
	uint64_t calls = 0, forgotten = 0;
	bool apply_forgets = true;
	bool send_values = true; // as the port does: 'K' with the compare's value
	int ptmx = -1, ioctl = -1;
	// More code a record reaches, given the hashes of the records before
	// it in its program (fz_hash of each alone).
	std::function<void(const std::vector<uint64_t> &before, const fz_call &r, std::vector<uint32_t> &out)> extra;

	FakeBoard(Campaign &c, unsigned workers) : c(c), workers(workers)
	{
		ptmx = fz_desc_find("openat$ptmx");
		ioctl = fz_desc_find("ioctl$tty");
	}

	// The code a record reaches, given the records before it.
	std::vector<uint32_t> code(const fz_call &r, bool after_ptmx)
	{
		std::vector<uint32_t> out = {code_base + 4 * (r.desc * 8u + r.arg[0] % 8)};
		if (after_ptmx && r.desc == ioctl)
			out.push_back(deep);
		if (r.desc == ioctl && r.arg[1] == magic)
			out.push_back(behind_magic);
		return out;
	}

	void run_program(unsigned slot, unsigned phase, unsigned generation, unsigned n)
	{
		auto answer = c.take(Message{'Q', {slot, phase, generation, n}, {}});
		ASSERT_TRUE(answer.has_value());
		// As the port does with a 'U' before the program.
		for (uint32_t a : c.take_forgets()) {
			forgotten++;
			forgotten_set.insert(a);
			if (apply_forgets)
				seen.erase(a);
		}
		ASSERT_EQ(answer->type, 'P');
		answers.push_back(*answer);
		answered.push_back(slot);
		uint32_t id = answer->words[0], full = answer->words[1];
		const std::string &bytes = answer->bytes;
		auto rec = std::make_unique<fz_call>();
		bool after_ptmx = false;
		std::vector<uint64_t> before;
		uint64_t h = FZ_HASH_START;
		uint32_t i = 0;
		for (size_t at = 0; at < bytes.size(); i++) {
			unsigned len = fz_unpack(rec.get(), reinterpret_cast<const uint8_t *>(bytes.data()) + at,
						 unsigned(bytes.size() - at));
			ASSERT_GT(len, 0u);
			at += len;
			h = fz_hash(h, rec.get());
			std::vector<uint32_t> fresh, runs, reached = code(*rec, after_ptmx);
			if (extra)
				extra(before, *rec, reached);
			before.push_back(fz_hash(FZ_HASH_START, rec.get()));
			for (uint32_t a : reached) {
				if (seen.insert(a).second)
					fresh.push_back(a);
				runs.push_back(a);
				runs.push_back(a);
			}
			after_ptmx |= int(rec->desc) == ptmx;
			if (!fresh.empty()) {
				Message m{'N', {slot, id, i, uint32_t(fresh.size())}, {}};
				m.words.insert(m.words.end(), fresh.begin(), fresh.end());
				c.take(m);
				if (send_values && int(rec->desc) == ioctl)
					c.take(Message{'K', {slot, id, i, magic}, {}});
			}
			if (i == full) {
				Message m{'F', {slot, id, i}, {}};
				m.words.insert(m.words.end(), runs.begin(), runs.end());
				c.take(m);
			}
			calls++;
		}
		c.take(Message{'D', {slot, id, i, 0, uint32_t(h), uint32_t(h >> 32)}, {}});
	}

	void run(unsigned phase, unsigned programs)
	{
		for (unsigned n = 0; n < programs; n++)
			run_program(n % workers, phase, 0, n / workers);
	}
};

// Whether a call passes v, as a number or a word of its bytes.
bool holds(const Call &call, uint32_t v)
{
	auto r = std::make_unique<fz_call>();
	if (!unpack(call, *r))
		return false;
	for (unsigned i = 0; i < r->nargs; i++)
		if (r->arg[i] == v)
			return true;
	for (unsigned k = 0; k + 4 <= r->nbytes; k++)
		if ((uint32_t(r->bytes[k]) | uint32_t(r->bytes[k + 1]) << 8 | uint32_t(r->bytes[k + 2]) << 16 |
		     uint32_t(r->bytes[k + 3]) << 24) == v)
			return true;
	return false;
}

// The program an answer carries.
Program program_of(const Message &m)
{
	Program p;
	auto r = std::make_unique<fz_call>();
	for (size_t at = 0; at < m.bytes.size();) {
		unsigned len = fz_unpack(r.get(), reinterpret_cast<const uint8_t *>(m.bytes.data()) + at,
					 unsigned(m.bytes.size() - at));
		if (!len) {
			ADD_FAILURE() << "a record the board cannot take";
			break;
		}
		p.calls.push_back(Call{m.bytes.substr(at, len), {}, false});
		at += len;
	}
	return p;
}

CampaignOptions options(uint64_t seed)
{
	CampaignOptions o;
	o.seed = seed;
	o.fresh_calls = 60;
	return o;
}

} // namespace

TEST(FuzzCampaign, WhatReachedNewCodeIsKeptMinimised)
{
	Campaign c(options(3), Corpus{});
	FakeBoard b(c, 2);
	b.run(0, 1500);
	EXPECT_TRUE(c.problems().empty()) << c.problems().front();
	const CampaignStats &st = c.stats();
	EXPECT_GT(st.fresh, 0u);
	EXPECT_GT(st.mutants, 0u);
	EXPECT_GT(st.triage_runs, 0u);
	EXPECT_GT(c.corpus().size(), 20u);
	// Kept programs end with the call that reached its code, and the deep
	// code's is the two calls it takes and what the ioctl's descriptor
	// needs, no more.
	bool deep_kept = false;
	auto rec = std::make_unique<fz_call>();
	for (const Entry &e : c.corpus().entries()) {
		EXPECT_FALSE(e.signal.empty());
		EXPECT_LE(e.program.calls.size(), 4u) << "a kept program of " << e.program.calls.size() << " calls";
		if (std::find(e.signal.begin(), e.signal.end(), deep) == e.signal.end())
			continue;
		deep_kept = true;
		ASSERT_TRUE(unpack(e.program.calls.back(), *rec));
		EXPECT_EQ(int(rec->desc), b.ioctl);
		bool ptmx = false;
		for (const Call &call : e.program.calls)
			ptmx |= unpack(call, *rec) && int(rec->desc) == b.ptmx;
		EXPECT_TRUE(ptmx);
	}
	EXPECT_TRUE(b.seen.count(deep));
	EXPECT_TRUE(deep_kept) << c.stats().triaged << " triaged, " << c.stats().flaky << " flaky, " << c.stats().kept
			       << " kept";
}

TEST(FuzzCampaign, AMinimisationCutShortByItsBudgetIsKeptAndTheTriageGoesOn)
{
	// One replay a minimisation: every program of more than one call runs
	// out of it.  What it had is kept all the same, and the worker's next
	// triage follows (a minimisation left waiting for a replay it may not
	// make held its worker's triage for good, and nothing of more than one
	// call was kept).
	CampaignOptions o = options(3);
	o.minimize_budget = 1;
	o.triage_call_percent = 100;
	Campaign c(o, Corpus{});
	FakeBoard b(c, 2);
	b.run(0, 1500);
	EXPECT_TRUE(c.problems().empty());
	size_t several = 0;
	bool deep_kept = false;
	for (const Entry &e : c.corpus().entries()) {
		several += e.program.calls.size() > 1;
		deep_kept |= std::find(e.signal.begin(), e.signal.end(), deep) != e.signal.end();
	}
	EXPECT_GT(several, 5u) << c.stats().kept << " kept";
	EXPECT_TRUE(deep_kept);
}

TEST(FuzzCampaign, CodeThatNeedsAnEarlierCallBesideWhatItsSlotsNeedIsKeptWithThatCall)
{
	// A call of the first fresh program reaches code of its own (A) and,
	// only after an earlier call its slots do not depend on, code behind
	// it (B): a state the earlier call left in the kernel, as a device's
	// step is.  Its slots' calls alone reach A again, not B; the whole
	// program up to it reaches both, and B is what it is kept for, with
	// the earlier call.
	constexpr uint32_t own = 0xc0ff0300u, behind = 0xc0ff0304u;
	CampaignOptions o = options(3);
	o.triage_per_program = 64;
	Program first = fresh_program(o.seed, 0, 0, 0, o.fresh_calls);
	auto recs = records(first);
	auto hash = [](const fz_call &r) { return fz_hash(FZ_HASH_START, &r); };
	// The last call with a call before it that its slots do not need, and
	// of a record no other call of the program has.
	size_t at = 0, gate = 0;
	for (size_t k = recs.size(); k-- > 1 && !at;) {
		Program upto = first;
		upto.calls.resize(k + 1);
		std::vector<size_t> deps = dependencies(upto);
		for (size_t j = 0; j < k && !at; j++)
			if (std::find(deps.begin(), deps.end(), j) == deps.end() && hash(recs[j]) != hash(recs[k]))
				at = k, gate = j;
	}
	ASSERT_GT(at, 0u);
	uint64_t gate_hash = hash(recs[gate]), at_hash = hash(recs[at]);
	Campaign c(o, Corpus{});
	FakeBoard b(c, 1);
	b.extra = [&](const std::vector<uint64_t> &before, const fz_call &r, std::vector<uint32_t> &out) {
		if (hash(r) != at_hash)
			return;
		out.push_back(own);
		if (std::find(before.begin(), before.end(), gate_hash) != before.end())
			out.push_back(behind);
	};
	b.run(0, 300);
	EXPECT_TRUE(c.problems().empty());
	ASSERT_TRUE(b.seen.count(behind));
	bool kept = false;
	for (const Entry &e : c.corpus().entries()) {
		if (std::find(e.signal.begin(), e.signal.end(), behind) == e.signal.end())
			continue;
		kept = true;
		bool holds_gate = false;
		for (const fz_call &r : records(e.program))
			holds_gate |= hash(r) == gate_hash;
		EXPECT_TRUE(holds_gate);
	}
	EXPECT_TRUE(kept);
}

TEST(FuzzCampaign, TriageTakesNoMoreThanItsShareOfTheCalls)
{
	// A triage step starts only while the triage's calls are within their
	// share of the calls so far: past it by at most the one program that
	// started within it.
	for (unsigned share : {10u, 40u}) {
		CampaignOptions o = options(3);
		o.triage_call_percent = share;
		Campaign c(o, Corpus{});
		FakeBoard b(c, 2);
		b.run(0, 1500);
		const CampaignStats &st = c.stats();
		EXPECT_GT(st.triage_calls, 0u) << share;
		EXPECT_LE(st.triage_calls * 100, share * st.calls + 100 * o.fresh_calls) << share;
		EXPECT_GT(c.corpus().size(), 20u) << share;
	}
}

TEST(FuzzCampaign, CodeWhoseTriageHadNoRoomIsForgottenAndKeptWhenReachedAgain)
{
	// Room for one call's triage a program, one job a worker: most new
	// code is never triaged where it was first reached.
	CampaignOptions o = options(3);
	o.triage_per_program = 1;
	o.jobs_per_worker = 1;
	auto kept = [&](bool apply) {
		Campaign c(o, Corpus{});
		FakeBoard b(c, 2);
		b.apply_forgets = apply;
		b.run(0, 800);
		EXPECT_GT(b.forgotten, 0u);
		// Each address once.
		EXPECT_EQ(b.forgotten, b.forgotten_set.size());
		return c.corpus().size();
	};
	size_t without = kept(false), with = kept(true);
	EXPECT_GT(with, without) << "forgetting kept " << with << ", not forgetting " << without;
}

TEST(FuzzCampaign, TheValuesTheCodeComparesAgainstOpenWhatLiesBehindThem)
{
	// The generator never draws the magic number; with the port's 'K' the
	// campaign's mutants put it in the ioctl's command, and what lies
	// behind it is reached and kept.
	auto reached = [](bool values) {
		Campaign c(options(4), Corpus{});
		FakeBoard b(c, 2);
		b.send_values = values;
		b.run(0, 1500);
		EXPECT_TRUE(c.problems().empty());
		EXPECT_EQ(c.dictionary().empty(), !values);
		bool kept = false;
		for (const Entry &e : c.corpus().entries())
			kept |= std::find(e.signal.begin(), e.signal.end(), behind_magic) != e.signal.end();
		EXPECT_EQ(kept, b.seen.count(behind_magic) > 0);
		return b.seen.count(behind_magic) > 0;
	};
	EXPECT_TRUE(reached(true));
	EXPECT_FALSE(reached(false));
}

TEST(FuzzCampaign, AKeptEntrysOwnValuesGoIntoItsLastCallFirst)
{
	// Every terminal ioctl that reached new code met the magic number: an
	// entry kept for one is tried with the number in its last call, alone
	// and with that very call again after it (the state the number opens
	// is what the call finds next; a call made afresh in its place, or
	// another of the program's, may never come to the next compare).
	// The entries kept for an ioctl without the number, and how many
	// were tried with it within the next few programs of their worker,
	// as they are.
	struct Tally {
		unsigned entries = 0, tried = 0, again = 0;
	};
	auto tally = [&](size_t per_entry) -> Tally {
		CampaignOptions o = options(8);
		o.values_per_entry = per_entry;
		Campaign c(o, Corpus{});
		FakeBoard b(c, 2);
		b.run(0, 1200);
		EXPECT_TRUE(c.problems().empty());
		std::vector<Program> sent;
		for (const Message &m : b.answers)
			sent.push_back(program_of(m));
		auto rec = std::make_unique<fz_call>();
		Tally out;
		for (const Entry &e : c.corpus().entries()) {
			const auto &calls = e.program.calls;
			if (!unpack(calls.back(), *rec) || int(rec->desc) != b.ioctl || holds(calls.back(), magic))
				continue;
			out.entries++;
			bool alone = false, again = false;
			for (const Program &p : sent) {
				if (p.calls.size() < calls.size())
					continue;
				bool prefix = true;
				for (size_t k = 0; k + 1 < calls.size(); k++)
					prefix &= p.calls[k].packed == calls[k].packed;
				if (!prefix || !holds(p.calls[calls.size() - 1], magic))
					continue;
				alone |= p.calls.size() == calls.size();
				again |= p.calls.size() == calls.size() + 1 && p.calls.back() == calls.back();
			}
			out.tried += alone;
			out.again += again;
		}
		return out;
	};
	Tally with = tally(6), without = tally(0);
	ASSERT_GT(with.entries, 2u);
	EXPECT_EQ(with.tried, with.entries);
	EXPECT_EQ(with.again, with.entries);
	EXPECT_LT(without.tried, without.entries) << without.tried << " of " << without.entries;
}

TEST(FuzzCampaign, AKeptEntrysOwnValuesAreTriedAtOnceByAWorkerConfinedAsItsFinderAndWhatTheyReachIsTriagedNext)
{
	// Worker 1 has run a program and has as much triage waiting as there
	// is room for; worker 0 then keeps an entry for a terminal ioctl that
	// met the magic number.  Worker 3, confined (on the board, without the
	// devices the others open), asks first: the tries are not its.  Worker
	// 1's next program is the first try, before its triage; the try
	// reaches code of its own, which takes the place of what waited, and
	// once the entry's tries are through, worker 1's next program is that
	// code's triage.
	constexpr uint32_t tried_code = 0xc0ff0400u;
	CampaignOptions o = options(8);
	o.triage_per_program = 1;
	o.jobs_per_worker = 1;
	Campaign c(o, Corpus{});
	FakeBoard b(c, 4);
	auto is_try = [&](const Entry &e, const Program &p) {
		const auto &calls = e.program.calls;
		if (p.calls.size() != calls.size() || !holds(p.calls.back(), magic))
			return false;
		for (size_t k = 0; k + 1 < calls.size(); k++)
			if (p.calls[k].packed != calls[k].packed)
				return false;
		return true;
	};
	b.run_program(1, 0, 0, 0);
	auto rec = std::make_unique<fz_call>();
	const Entry *e = nullptr;
	for (unsigned n = 0; n < 400 && !e; n++) {
		size_t before = c.corpus().size();
		b.run_program(0, 0, 0, n);
		for (size_t k = before; k < c.corpus().size(); k++) {
			const Entry &x = c.corpus().entries()[k];
			if (unpack(x.program.calls.back(), *rec) && int(rec->desc) == b.ioctl &&
			    !holds(x.program.calls.back(), magic))
				e = &x;
		}
	}
	ASSERT_NE(e, nullptr);
	Entry entry = *e;
	b.extra = [&](const std::vector<uint64_t> &, const fz_call &r, std::vector<uint32_t> &out) {
		if (int(r.desc) == b.ioctl && holds(call_of(r), magic))
			out.push_back(tried_code);
	};
	b.run_program(3, 0, 0, 0);
	EXPECT_FALSE(is_try(entry, program_of(b.answers.back()))) << "worker 3 was given a try of worker 0's entry";
	b.run_program(1, 0, 0, 1);
	Program tried = program_of(b.answers.back());
	ASSERT_TRUE(is_try(entry, tried)) << "worker 1's next program was no try of the entry";
	ASSERT_TRUE(b.seen.count(tried_code));
	// The same with the entry's call again after it (the one value the
	// board's code compares with is the magic number).
	b.run_program(1, 0, 0, 2);
	Program again = program_of(b.answers.back());
	ASSERT_EQ(again.calls.size(), tried.calls.size() + 1);
	EXPECT_EQ(again.calls.back(), entry.program.calls.back());
	b.run_program(1, 0, 0, 3);
	Program next = program_of(b.answers.back());
	EXPECT_NE(b.answers.back().words[1], sim::cov::no_call);
	ASSERT_FALSE(next.calls.empty());
	EXPECT_EQ(next.calls.back().packed, tried.calls.back().packed) << "the try's code was not triaged next";
}

TEST(FuzzCampaign, TheSameSeedAndCorpusGiveTheSameCampaign)
{
	Corpus start;
	Entry e;
	e.program = fresh_program(5, 0, 0, 0, 8);
	start.add(e);
	struct Case {
		const char *name;
		unsigned extend_percent, triage_room_percent;
	};
	for (const Case &k : {Case{"as made", 0, 0}, Case{"fresh streams after mutants", 60, 0},
			      Case{"triage room by what was reached", 0, 50}}) {
		SCOPED_TRACE(k.name);
		auto session = [&](uint64_t seed) {
			CampaignOptions o = options(seed);
			o.extend_percent = k.extend_percent;
			o.triage_room_percent = k.triage_room_percent;
			Campaign c(o, start);
			FakeBoard b(c, 3);
			b.run(0, 600);
			return b.answers;
		};
		auto a = session(11), again = session(11), other = session(12);
		ASSERT_EQ(a.size(), again.size());
		for (size_t i = 0; i < a.size(); i++) {
			ASSERT_EQ(a[i].words, again[i].words) << "program " << i;
			ASSERT_EQ(a[i].bytes, again[i].bytes) << "program " << i;
		}
		bool differs = false;
		for (size_t i = 0; i < a.size() && i < other.size(); i++)
			differs |= a[i].bytes != other[i].bytes;
		EXPECT_TRUE(differs);
	}
}

TEST(FuzzCampaign, AFreshStreamAfterAMutantRunsInPlaceOfAFreshProgram)
{
	CampaignOptions o = options(6);
	o.extend_percent = 100;
	Campaign c(o, Corpus{});
	FakeBoard b(c, 2);
	b.run(0, 800);
	EXPECT_TRUE(c.problems().empty()) << c.problems().front();
	const CampaignStats &st = c.stats();
	// Fresh only while the corpus was empty; then the fresh programs'
	// turns went to mutants with a stream after them, which run most of
	// the calls that are neither triage nor plain mutants.
	EXPECT_GT(st.extended, 0u);
	EXPECT_LT(st.fresh, st.extended);
	EXPECT_GE(st.extended_calls, st.extended * o.fresh_calls);
	// Each is a corpus entry's mutant, then a stream of its own: longer
	// than a fresh program.
	size_t longest = 0;
	for (const Message &m : b.answers) {
		size_t calls = 0, at = 0;
		auto rec = std::make_unique<fz_call>();
		while (at < m.bytes.size()) {
			unsigned len = fz_unpack(rec.get(), reinterpret_cast<const uint8_t *>(m.bytes.data()) + at,
						 unsigned(m.bytes.size() - at));
			ASSERT_GT(len, 0u);
			at += len;
			calls++;
		}
		longest = std::max(longest, calls);
	}
	EXPECT_GT(longest, size_t(o.fresh_calls));
	// What they reached is triaged and kept as the fresh programs' is.
	EXPECT_GT(c.corpus().size(), 20u);
	EXPECT_TRUE(b.seen.count(deep));
}

TEST(FuzzCampaign, TheTriageRoomGrowsWithTheNewCodeAProgramReached)
{
	// Room for one call a program and one job a worker, unless the room
	// grows with the program's calls that reached new code.
	auto run = [](unsigned percent) {
		CampaignOptions o = options(3);
		o.triage_per_program = 1;
		o.jobs_per_worker = 1;
		o.triage_room_percent = percent;
		Campaign c(o, Corpus{});
		FakeBoard b(c, 2);
		b.run(0, 400);
		EXPECT_TRUE(c.problems().empty());
		return c.stats();
	};
	CampaignStats fixed = run(0), grown = run(50);
	EXPECT_GT(grown.triaged, fixed.triaged);
	EXPECT_LT(grown.dropped, fixed.dropped);
}

TEST(FuzzCampaign, AStoredCorpusRunsFirstEachEntryOnceInItsPhase)
{
	Corpus start;
	for (unsigned k = 0; k < 5; k++) {
		Entry e;
		e.program = fresh_program(30 + k, k < 3 ? 1 : 2, 0, 0, 4 + k);
		start.add(e);
	}
	Campaign c(options(1), start);
	FakeBoard b(c, 2);
	b.run(1, 10);
	// Phase 1's three, in the corpus's order, then none of phase 2's.
	size_t k = 0;
	for (size_t i : start.of_phase(1))
		EXPECT_EQ(b.answers[k++].bytes, program_bytes(start.entries()[i].program));
	EXPECT_EQ(c.stats().loads, 3u);
	b.run(2, 4);
	EXPECT_EQ(c.stats().loads, 5u);
	EXPECT_EQ(b.answers[10].bytes, program_bytes(start.entries()[start.of_phase(2)[0]].program));
	EXPECT_GE(c.corpus().size(), 5u);
}

TEST(FuzzCampaign, ARecordTheBoardRanOtherwiseIsAProblem)
{
	Campaign c(options(2), Corpus{});
	auto p = c.take(Message{'Q', {0, 0, 0, 0}, {}});
	ASSERT_TRUE(p.has_value());
	c.take(Message{'D', {0, p->words[0], 3, 0, 1, 2}, {}});
	ASSERT_EQ(c.problems().size(), 1u);
	EXPECT_NE(c.problems()[0].find("other records"), std::string::npos);
	// And a message out of place, or malformed: a problem, and a request
	// is still answered.
	c.take(Message{'D', {0, 999, 1, 0, 0, 0}, {}});
	auto q = c.take(Message{'Q', {0}, {}});
	ASSERT_TRUE(q.has_value());
	EXPECT_EQ(q->type, 'P');
	EXPECT_EQ(c.problems().size(), 3u);
}

TEST(FuzzCampaign, AProgramTheBoardRanOtherwiseIsKeptAsItWasSent)
{
	Campaign c(options(2), Corpus{});
	std::vector<Message> sent;
	for (unsigned n = 0; n < Campaign::mismatches_kept + 2; n++) {
		unsigned slot = n % 2, generation = 7 + n;
		auto p = c.take(Message{'Q', {slot, 1, generation, n}, {}});
		ASSERT_TRUE(p.has_value());
		sent.push_back(*p);
		// The first program's board hashed what was sent; the second's
		// a record more than it counted; every later one's other
		// records.
		uint64_t h = program_hash(program_of(*p), n == 1 ? 3 : 2);
		if (n > 1)
			h ^= 1;
		c.take(Message{'D', {slot, p->words[0], 2, 0, uint32_t(h), uint32_t(h >> 32)}, {}});
	}
	ASSERT_EQ(c.problems().size(), Campaign::mismatches_kept + 1);
	EXPECT_NE(c.problems()[0].find("the board's hash is that of its first 3"), std::string::npos)
		<< c.problems()[0];
	EXPECT_NE(c.problems()[1].find("no count of its calls has the board's hash"), std::string::npos)
		<< c.problems()[1];
	// Both hashes, for a hash of half of one record and half of the next
	// to be told.
	char hashes[96];
	uint64_t sent_hash = program_hash(program_of(sent[2]), 2);
	std::snprintf(hashes, sizeof hashes, "the board's hash %016llx, the program's %016llx",
		      (unsigned long long)(sent_hash ^ 1), (unsigned long long)sent_hash);
	EXPECT_NE(c.problems()[1].find(hashes), std::string::npos) << c.problems()[1];
	ASSERT_EQ(c.mismatched().size(), Campaign::mismatches_kept);
	for (size_t i = 0; i < c.mismatched().size(); i++) {
		const Sent &m = c.mismatched()[i];
		const Message &p = sent[i + 1];
		EXPECT_EQ(m.id, p.words[0]);
		EXPECT_EQ(m.worker, (i + 1) % 2);
		EXPECT_EQ(m.generation, 8 + i);
		EXPECT_EQ(m.program.phase, 1u);
		EXPECT_EQ(program_bytes(m.program), p.bytes);
	}
}
