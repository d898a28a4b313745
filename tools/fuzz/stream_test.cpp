// A worker's stream record as the monitor keeps it (usr/fuzz/stream.c),
// read back through the host's console reader and checked against the
// host's generator, as a run's are.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "candidate.h"
#define __kernel_mode_t __ovrin_kernel_mode_t
extern "C" {
#include "monitor.h"
}
#undef __kernel_mode_t

using namespace ovrin::fuzz;

namespace {

// One worker's generations on its record, one after the other as the
// monitor starts them: each made `records` records before its process
// ended (0: it ended in its set-up, before its first call).
void run_lives(RunLog &run, uint64_t seed, unsigned phase, unsigned worker, const unsigned *records, size_t n)
{
	fz_worker_stats st{};
	st.phase = phase;
	for (unsigned g = 0; g < n; g++) {
		fz_stream_begin(&st, g);
		for (const auto &c : stream(seed, phase, worker, g, records[g]))
			fz_stream_add(&st, &c);
		char line[160];
		int len = fz_stream_line(&st, worker, line, sizeof line);
		ASSERT_GT(len, 0);
		ASSERT_EQ(line[len - 1], '\n');
		read_line(run, std::string(line, size_t(len - 1)));
	}
}

} // namespace

TEST(FuzzStreamRecord, EachGenerationReportsWhatItMadeHoweverEarlyItEnded)
{
	// A generation that ends before its first call follows one that made
	// calls, twice running, and at the start of a phase.
	static const unsigned lives[] = {0, 431, 0, 615, 1, 0, 0, 500, 0};
	for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
		RunLog run;
		run_lives(run, 5, phase, 1, lives, std::size(lives));
		ASSERT_EQ(run.streams.size(), std::size(lives));
		for (unsigned g = 0; g < std::size(lives); g++) {
			EXPECT_EQ(run.streams[g].phase, phase);
			EXPECT_EQ(run.streams[g].generation, g);
			EXPECT_EQ(run.streams[g].records, lives[g]) << "phase " << phase << " generation " << g;
		}
		check_streams(run, 5, "");
		for (const auto &f : run.faults)
			ADD_FAILURE() << "phase " << phase << " generation " << f.generation << ": " << f.line;
	}
}

TEST(FuzzStreamRecord, ARecordTheHostDidNotMakeIsAGeneratorFault)
{
	// The check itself: a stream of another generation, or a record
	// more, under a generation's name.
	RunLog run;
	const unsigned lives[] = {40, 40};
	run_lives(run, 9, 0, 2, lives, std::size(lives));
	ASSERT_EQ(run.streams.size(), 2u);
	run.streams[0].generation = 1;
	run.streams[1].records = 41;
	check_streams(run, 9, "");
	ASSERT_EQ(run.faults.size(), 2u);
	for (const auto &f : run.faults) {
		EXPECT_EQ(f.kind, "generator");
		EXPECT_EQ(f.worker, 2);
	}
	EXPECT_EQ(run.faults[0].generation, 1u);
}

namespace {

// Runs body in a child that the test single-steps, calling check at every
// instruction it stops at (a kill lands between any two): the steps
// taken, or -1 when ptrace is not to be had here.
long step_through(const std::function<void()> &body, const std::function<bool()> &check)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(2);
		raise(SIGSTOP);
		body();
		_exit(0);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
		if (pid > 0)
			waitpid(pid, &status, 0);
		return -1;
	}
	long steps = 0;
	for (;;) {
		if (!check()) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return steps;
		}
		if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid)
			break;
		if (WIFEXITED(status) || WIFSIGNALED(status))
			return steps;
		steps++;
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return steps;
}

} // namespace

TEST(FuzzProgramRecord, AProgramKilledAtAnyInstructionLeavesAHashOfTheRecordsItCounts)
{
	// The worker reads what its program's process left once it has
	// ended, and the process may be killed at any instruction (the
	// monitor kills a dead worker's program wherever it stands): the
	// hash found is always that of the records counted, never one half
	// made of the next record's.
	const auto recs = stream(616, 0, 2, 7, 4);
	std::vector<uint64_t> want = {FZ_HASH_START};
	for (const auto &c : recs)
		want.push_back(fz_hash(want.back(), &c));
	void *page = mmap(nullptr, sizeof(fz_worker_stats), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(page, MAP_FAILED);
	auto *st = new (page) fz_worker_stats{};
	fz_program_begin(st);
	std::string bad;
	long steps = step_through(
		[&] {
			for (const auto &c : recs)
				fz_program_add(st, &c);
		},
		[&] {
			__u32 begun = 0;
			uint64_t h = fz_program_hashed(st, &begun);
			if (begun < want.size() && h == want[begun])
				return true;
			char what[96];
			std::snprintf(what, sizeof what, "%u records counted, hash %016llx", begun,
				      (unsigned long long)h);
			bad = what;
			return false;
		});
	__u32 begun = 0;
	uint64_t last = fz_program_hashed(st, &begun);
	munmap(page, sizeof(fz_worker_stats));
	if (steps < 0)
		GTEST_SKIP() << "no ptrace here";
	ASSERT_EQ(bad, "") << "after " << steps << " instructions";
	EXPECT_EQ(last, want.back());
	EXPECT_EQ(begun, recs.size());
}
