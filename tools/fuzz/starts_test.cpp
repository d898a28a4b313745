// What the reducer replays first: a guided fault's programs as the
// campaign kept them (one whose cause came dozens of programs before it
// among them, within the bound on what is kept), the planted fault's
// report on the console naming its worker and program, and a worker's
// failed set-up (a no-start) replayed after what ran before it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "campaign.h"
#include "reduce.h"
#include "starts.h"

using namespace ovrin::fuzz;
using sim::cov::Message;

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

RunLog read(const std::vector<std::string> &lines)
{
	RunLog run;
	for (const auto &l : lines)
		read_line(run, l);
	return run;
}

// A campaign's worker asking for n programs of phase 0, each run whole.
void ask(Campaign &c, unsigned worker, unsigned n)
{
	for (unsigned k = 0; k < n; k++) {
		auto p = c.take(Message{'Q', {worker, 0, 0, k}, {}});
		ASSERT_TRUE(p.has_value());
		ASSERT_EQ(p->type, 'P');
	}
}

// The seed's programs as run.cpp keeps them for a fault of worker w's
// program, written and read back as seed-N.programs.
std::map<uint32_t, Sent> kept_for(const Campaign &c, unsigned w, uint32_t program, uintmax_t *file_size)
{
	std::map<uint32_t, Sent> out;
	for (const Sent &p : c.recent(w))
		if (p.id <= program)
			out.emplace(p.id, p);
	std::string path = (std::filesystem::temp_directory_path() /
			    ("fz-starts-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
			     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".programs"))
				   .string();
	std::string err;
	EXPECT_TRUE(write_sent(path, out, err)) << err;
	if (file_size)
		*file_size = std::filesystem::file_size(path);
	std::map<uint32_t, Sent> back;
	EXPECT_TRUE(read_sent(path, back, err)) << err;
	std::filesystem::remove(path);
	return back;
}

Sent sent(uint32_t id, unsigned worker, unsigned generation, unsigned phase, unsigned calls)
{
	return Sent{id, worker, generation, fresh_program(60 + id, phase, worker, generation, calls)};
}

} // namespace

TEST(FuzzStarts, AGuidedFaultWhoseCauseCameFortyProgramsBeforeItIsReducedToThatCause)
{
	CampaignOptions o;
	o.seed = 3;
	o.fresh_calls = 40;
	Campaign c(o, Corpus{});
	ask(c, 0, 45);
	ASSERT_EQ(c.recent(0).back().id, 45u);
	ASSERT_EQ(c.recent(0).front().id, 1u) << "the worker's first program is no longer kept";
	auto programs = kept_for(c, 0, 45, nullptr);
	ASSERT_EQ(programs.size(), 45u);
	// The fault needs a call of the first program and the faulting one's
	// call 7, in that order.
	std::vector<fz_call> first = records(programs.at(1).program), last = records(programs.at(45).program);
	std::vector<fz_call> needed = {first[5], last[7]};
	Fault f;
	f.kind = "WARNING";
	f.worker = 0;
	f.program = 45;
	f.call = 7;
	auto starts = program_starts(f, programs);
	ASSERT_EQ(starts.size(), 2u);
	auto shows = [&](const Candidate &k) { return !k.workers.empty() && holds(k.workers[0].calls, needed); };
	EXPECT_FALSE(shows(starts[0])) << "the faulting program alone";
	ASSERT_TRUE(shows(starts[1]));
	Candidate best = reduce(starts[1], shows, ReduceLimits{}, nullptr);
	ASSERT_EQ(best.workers.size(), 1u);
	ASSERT_EQ(best.workers[0].calls.size(), 2u);
	EXPECT_TRUE(same(best.workers[0].calls[0], needed[0]));
	EXPECT_TRUE(same(best.workers[0].calls[1], needed[1]));
}

TEST(FuzzStarts, WhatAWorkerKeepsIsBoundedOnDiskAndTheNewestStays)
{
	CampaignOptions o;
	o.seed = 4;
	o.fresh_calls = 40;
	o.recent_bytes = 16u << 10;
	Campaign c(o, Corpus{});
	ask(c, 1, 60);
	const auto &kept = c.recent(1);
	size_t bytes = 0;
	for (const Sent &s : kept)
		bytes += sent_file_size(s);
	EXPECT_LE(bytes, o.recent_bytes);
	EXPECT_GT(kept.front().id, 1u);
	EXPECT_EQ(kept.back().id, 60u);
	uintmax_t file = 0;
	auto back = kept_for(c, 1, 60, &file);
	EXPECT_EQ(back.size(), kept.size());
	// The file is the magic and the programs, each as sent_file_size says.
	EXPECT_EQ(file, 5 + bytes);
	// Programs of other phases are no part of a fault's generation: the
	// phase's own generation 0 only.
	Campaign d(CampaignOptions{}, Corpus{});
	for (unsigned phase : {0u, 1u})
		for (unsigned k = 0; k < 2; k++)
			ASSERT_TRUE(d.take(Message{'Q', {0, phase, 0, k}, {}}).has_value());
	std::map<uint32_t, Sent> all;
	for (const Sent &s : d.recent(0))
		all.emplace(s.id, s);
	Fault f;
	f.worker = 0;
	f.program = 4;
	f.call = 1000;
	auto starts = program_starts(f, all);
	ASSERT_EQ(starts.size(), 2u);
	EXPECT_EQ(starts[1].phase, 1u);
	EXPECT_EQ(starts[1].size(), records(all.at(3).program).size() + records(all.at(4).program).size());
}

// The planted fault's console (tests/modules/mt_deep, fuzz.planted): its
// warnings come before the monitor's lines, and the programs whose
// processes warned had ended by then.
TEST(FuzzStarts, ThePlantedFaultsReportNamesItsWorkerAndProgramAndYieldsTheProgram)
{
	RunLog run = read({
		"fuzz: phase root start workers=4 quota=7500",
		"[    1.231951] WARNING: CPU: 0 PID: 276 at tests/modules/mt_deep/mt_deep.cpp:106 "
		"_ZN12_GLOBAL__N_110deep_ioctlEP11posix_clockjm+0x210/0x248 [mt_deep]",
		"[    1.231962] mt_deep: the planted fault, behind three keys in order",
		"[    1.231970] ---[ end trace 0000000000000000 ]---",
		"[    1.232250] WARNING: CPU: 0 PID: 277 at tests/modules/mt_deep/mt_deep.cpp:106 "
		"_ZN12_GLOBAL__N_110deep_ioctlEP11posix_clockjm+0x210/0x248 [mt_deep]",
		"[    1.232262] ---[ end trace 0000000000000000 ]---",
		"fuzz: fault kind=WARNING worker=2 phase=root generation=0 program=3 call=4 desc=ioctl$planted: "
		"WARNING: CPU: 0 PID: 276 at tests/modules/mt_deep/mt_deep.cpp:106 "
		"_ZN12_GLOBAL__N_110deep_ioctlEP11posix_clockjm+0x210/0x248 [mt_deep]",
		"fuzz: fault kind=WARNING worker=1 phase=root generation=0 program=4 call=2 desc=ioctl$planted: "
		"WARNING: CPU: 0 PID: 277 at tests/modules/mt_deep/mt_deep.cpp:106 "
		"_ZN12_GLOBAL__N_110deep_ioctlEP11posix_clockjm+0x210/0x248 [mt_deep]",
	});
	ASSERT_EQ(run.faults.size(), 2u);
	EXPECT_EQ(run.faults[0].signature, "WARNING at tests/modules/mt_deep/mt_deep.cpp:106");
	EXPECT_EQ(run.faults[0].worker, 2);
	EXPECT_EQ(run.faults[0].program, 3u);
	EXPECT_EQ(run.faults[1].worker, 1);
	EXPECT_EQ(run.faults[1].program, 4u);
	EXPECT_EQ(run.faults[1].call, 2u);
	EXPECT_EQ(run.faults[1].desc, "ioctl$planted");
	std::map<uint32_t, Sent> programs;
	for (uint32_t id = 1; id <= 4; id++)
		programs[id] = sent(id, id == 4 ? 1 : 2, 0, 0, 6);
	auto starts = program_starts(run.faults[1], programs);
	ASSERT_FALSE(starts.empty());
	auto want = records(programs[4].program);
	ASSERT_EQ(starts[0].workers.size(), 1u);
	EXPECT_EQ(starts[0].workers[0].worker, 1u);
	ASSERT_EQ(starts[0].workers[0].calls.size(), 3u) << "the program up to the call named";
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(same(starts[0].workers[0].calls[i], want[i])) << i;
}

namespace {

// A run of root then nobody whose worker 2 could not start in nobody.
const std::vector<std::string> no_start_console = {
	"fuzz: phase root start workers=3 quota=100",
	"fuzz: stream worker=0 phase=root generation=0 records=40 hash=1",
	"fuzz: stream worker=1 phase=root generation=0 records=25 hash=2",
	"fuzz: stream worker=1 phase=root generation=1 records=30 hash=3",
	"fuzz: phase root done calls=95",
	"fuzz: phase nobody start workers=3 quota=100",
	"fuzz: stream worker=0 phase=nobody generation=0 records=12 hash=4",
	"fuzz: no-start worker=2 phase=nobody generation=1: the scratch tree: -30",
	"fuzz: stream worker=1 phase=nobody generation=0 records=50 hash=5",
};

const WorkerList *find(const Candidate &c, unsigned worker, unsigned step)
{
	for (const auto &w : c.workers)
		if (w.worker == worker && w.step == step)
			return &w;
	return nullptr;
}

} // namespace

TEST(FuzzStarts, ANoStartIsReplayedAfterTheGenerationsThatEndedBeforeIt)
{
	RunLog run = read(no_start_console);
	ASSERT_EQ(run.faults.size(), 1u);
	const Fault &f = run.faults[0];
	EXPECT_EQ(f.kind, "no-start");
	EXPECT_EQ(f.signature, "no-start: the scratch tree: -30");
	EXPECT_EQ(f.generation, 1u);
	auto starts = no_start_starts(f, run, {}, 9, "");
	ASSERT_EQ(starts.size(), 2u);
	// Its own phase first: worker 0's ended generation (worker 1's ended
	// after the no-start), then worker 2 with no call.
	const Candidate &own = starts[0].candidate;
	ASSERT_EQ(own.workers.size(), 2u);
	ASSERT_NE(find(own, 0, 0), nullptr);
	EXPECT_EQ(own.phase_of(*find(own, 0, 0)), 1u);
	EXPECT_EQ(find(own, 0, 0)->calls.size(), 12u);
	ASSERT_NE(find(own, 2, 1), nullptr);
	EXPECT_TRUE(find(own, 2, 1)->calls.empty());
	// Then root's as well, a step before: worker 1's two generations one
	// after the other, as the board made them.
	const Candidate &all = starts[1].candidate;
	ASSERT_EQ(all.steps(), 3u);
	const WorkerList *w1 = find(all, 1, 0);
	ASSERT_NE(w1, nullptr);
	EXPECT_EQ(all.phase_of(*w1), 0u);
	auto g0 = stream(9, 0, 1, 0, 25), g1 = stream(9, 0, 1, 1, 30);
	ASSERT_EQ(w1->calls.size(), 55u);
	EXPECT_TRUE(same(w1->calls[0], g0[0]));
	EXPECT_TRUE(same(w1->calls[24], g0[24]));
	EXPECT_TRUE(same(w1->calls[25], g1[0]));
	EXPECT_NE(starts[1].tried.find("phase root: worker 0's generations 0 (40 calls); worker 1's generations 0-1"),
		  std::string::npos)
		<< starts[1].tried;
	// The replay file says each list's phase and step.
	std::string file = replay_file(all);
	ASSERT_GE(file.size(), 8u);
	EXPECT_EQ(file.substr(0, 4), "FZRP");
	uint32_t first_word = uint8_t(file[4]) | uint8_t(file[5]) << 8;
	EXPECT_EQ(first_word, 0u);
	// A cause in root's worker 1, found by the reducer: its call, then the
	// set-up, as a program whose steps run one after another.
	fz_call cause = g1[17];
	auto shows = [&](const Candidate &c) {
		const WorkerList *failing = nullptr, *before = nullptr;
		for (const auto &w : c.workers) {
			if (w.worker == 2 && c.phase_of(w) == 1 && w.calls.empty())
				failing = &w;
			if (c.phase_of(w) == 0 && holds(w.calls, {cause}))
				before = &w;
		}
		return failing && before && before->step < failing->step;
	};
	EXPECT_FALSE(shows(own));
	ASSERT_TRUE(shows(all));
	Candidate best = reduce(all, shows, ReduceLimits{}, nullptr);
	ASSERT_EQ(best.workers.size(), 2u);
	EXPECT_EQ(best.size(), 1u);
	std::string prog = c_program(best, "no_start", {"a set-up that failed"});
	size_t a = prog.find("fz_repro(FZ_PHASE_ROOT, 1, step0_worker1);"),
	       b = prog.find("fz_repro(FZ_PHASE_NOBODY, 2, step2_worker2);");
	ASSERT_NE(a, std::string::npos) << prog;
	ASSERT_NE(b, std::string::npos) << prog;
	EXPECT_LT(a, b);
	// The worker that only sets up has a body of no statement, which the
	// programs' warnings (errors) would refuse for its unused results.
	EXPECT_NE(prog.find("static void step2_worker2(long *r)\n{\n\tlong ret;\n\n\t(void)ret;\n\t(void)r;\n}"),
		  std::string::npos)
		<< prog;
	// The reduced replay numbers its steps from 0 again.
	std::string reduced = replay_file(best);
	uint32_t last_word = 0;
	for (size_t at = 4; at + 12 <= reduced.size();) {
		last_word = uint8_t(reduced[at]) | uint8_t(reduced[at + 1]) << 8;
		uint32_t len = uint8_t(reduced[at + 8]) | uint8_t(reduced[at + 9]) << 8 |
			       uint32_t(uint8_t(reduced[at + 10])) << 16;
		at += 12 + len;
	}
	EXPECT_EQ(last_word, 1u | 1u << 8) << "nobody, in step 1";
}

TEST(FuzzStarts, AGuidedNoStartReplaysThePhasesProgramsAndSaysWhatItTriedWhenNoneShows)
{
	RunLog run = read(no_start_console);
	const Fault &f = run.faults[0];
	std::map<uint32_t, Sent> programs;
	programs[1] = sent(1, 0, 0, 0, 5);
	programs[2] = sent(2, 1, 0, 0, 7);
	programs[3] = sent(3, 0, 0, 0, 4);
	programs[4] = sent(4, 0, 0, 1, 6);
	programs[5] = sent(5, 2, 0, 1, 3); // the worker's own generation before
	programs[6] = sent(6, 2, 1, 1, 9); // and of the one that failed: not a cause
	auto starts = no_start_starts(f, run, programs, 9, "");
	ASSERT_EQ(starts.size(), 2u);
	const Candidate &own = starts[0].candidate;
	ASSERT_EQ(own.size(), 6u + 3u);
	EXPECT_NE(find(own, 2, 0), nullptr);
	EXPECT_NE(find(own, 2, 1), nullptr);
	const Candidate &all = starts[1].candidate;
	ASSERT_NE(find(all, 0, 0), nullptr);
	EXPECT_EQ(find(all, 0, 0)->calls.size(), 9u) << "programs 1 and 3, one after the other";
	EXPECT_EQ(starts[1].tried, "phase root: worker 0's programs 1,3; worker 1's programs 2; then phase nobody: "
				   "worker 0's programs 4; worker 2's programs 5");
	std::string why = no_start_unshown(f, starts);
	EXPECT_NE(why.find("worker 2 (phase nobody, generation 1)"), std::string::npos) << why;
	EXPECT_NE(why.find("2. phase root: worker 0's programs 1,3"), std::string::npos) << why;
	// Nothing kept before the set-up: no replay, and the message says so.
	RunLog bare = read({"fuzz: phase root start workers=1 quota=10",
			    "fuzz: no-start worker=0 phase=root generation=0: the layout: -12"});
	auto none = no_start_starts(bare.faults[0], bare, {}, 9, "");
	EXPECT_TRUE(none.empty());
	EXPECT_NE(no_start_unshown(bare.faults[0], none).find("kept no calls"), std::string::npos);
}
