// A worker's stream record as the monitor keeps it (usr/fuzz/stream.c),
// read back through the host's console reader and checked against the
// host's generator, as a run's are.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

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
