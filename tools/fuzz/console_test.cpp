// Reading a run's console: a fault's kind and signature from the kernel's
// own lines (one report, one fault), the monitor's attribution to a worker
// and call, and the run's totals.
#include <gtest/gtest.h>

#include "console.h"

using namespace ovrin::fuzz;

namespace {

RunLog read(const std::vector<std::string> &lines)
{
	RunLog run;
	for (const auto &l : lines)
		read_line(run, l);
	return run;
}

} // namespace

TEST(FuzzConsole, EachReportIsOneFaultWithASignatureThatRunsShare)
{
	struct Case {
		const char *what;
		std::vector<std::string> lines;
		const char *kind, *signature;
	};
	const Case cases[] = {
		{"a warning: where it is, not who or when",
		 {"[   12.345678] ------------[ cut here ]------------",
		  "[   12.345680] WARNING: CPU: 0 PID: 57 at net/unix/af_unix.cpp:321 unix_stream_connect+0x1c4/0x5d0",
		  "[   12.345700] CPU: 0 PID: 57 Comm: init Not tainted"},
		 "WARNING",
		 "WARNING at net/unix/af_unix.cpp:321"},
		{"an oops: the function the PC was in",
		 {"[    3.100000] Unable to handle kernel NULL pointer dereference at virtual address 00000004",
		  "[    3.100010] Internal error: Oops: 17 [#1] ARM", "[    3.100020] CPU: 0 PID: 81 Comm: init",
		  "[    3.100030] PC is at qdisc_graft+0x44/0x2c0",
		  "[    3.100040] LR is at tc_modify_qdisc+0x1f0/0x600"},
		 "Oops",
		 "Oops in qdisc_graft"},
		{"a refcount report and the warning it comes with",
		 {"[    1.000000] refcount_t: underflow; use-after-free.",
		  "[    1.000010] WARNING: CPU: 0 PID: 9 at lib/refcount.cpp:28 refcount_warn_saturate+0x70/0x110"},
		 "refcount",
		 "refcount_t: underflow; use-after-free."},
		{"a bad page, numbers out",
		 {"[    2.000000] BUG: Bad page state in process init  pfn:0123a"},
		 "BUG",
		 "BUG: Bad page state in process init  pfn:#"},
		{"a soft lockup",
		 {"[   30.000000] watchdog: BUG: soft lockup - CPU#0 stuck for 22s! [init:66]"},
		 "soft lockup",
		 "watchdog: BUG: soft lockup - CPU## stuck for #s! [init:#]"},
	};
	for (const auto &c : cases) {
		RunLog run = read(c.lines);
		ASSERT_EQ(run.faults.size(), 1u) << c.what;
		EXPECT_EQ(run.faults[0].kind, c.kind) << c.what;
		EXPECT_EQ(run.faults[0].signature, c.signature) << c.what;
	}
}

TEST(FuzzConsole, TheMonitorSaysWhichWorkerAndCallAFaultCameIn)
{
	RunLog run = read({"[    5.000000] WARNING: CPU: 0 PID: 40 at fs/open.cpp:10 do_x+0x1/0x2",
			   "fuzz: fault kind=WARNING worker=2 phase=nobody generation=1 call=4567 desc=openat: "
			   "WARNING: CPU: 0 PID: 40 at fs/open.cpp:10 do_x+0x1/0x2",
			   "fuzz: positions w0=0.100 w1=3.7 w2=1.4567",
			   "fuzz: family fs calls=1000 ok=400 reached=30/94 root=500 nobody=300 userns=200",
			   "fuzz: done calls=3000 seconds=1.500 rate=2000 faults=1"});
	ASSERT_EQ(run.faults.size(), 1u);
	const Fault &f = run.faults[0];
	EXPECT_EQ(f.worker, 2);
	EXPECT_EQ(f.phase, 1u);
	EXPECT_EQ(f.generation, 1u);
	EXPECT_EQ(f.call, 4567u);
	EXPECT_EQ(f.desc, "openat");
	ASSERT_EQ(run.positions.size(), 3u);
	EXPECT_EQ(run.positions[1].generation, 3u);
	EXPECT_EQ(run.positions[1].call, 7u);
	EXPECT_EQ(run.families["fs"].calls, 1000u);
	EXPECT_EQ(run.families["fs"].reached, 30u);
	EXPECT_EQ(run.families["fs"].total, 94u);
	EXPECT_EQ(run.families["fs"].per_phase[2], 200u);
	EXPECT_TRUE(run.done);
	EXPECT_EQ(run.calls, 3000u);
}

TEST(FuzzConsole, TheBoardEndingWithTheMonitorIsAFaultOnlyBeforeItIsDone)
{
	const char *end = "[    9.000000] Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000000";
	RunLog done = read({"fuzz: done calls=10 seconds=1.000 rate=10 faults=0", end});
	EXPECT_TRUE(done.faults.empty());
	RunLog early = read({"fuzz: progress 1.000 s phase root 10 calls 10 calls/s", end});
	ASSERT_EQ(early.faults.size(), 1u);
	EXPECT_EQ(early.faults[0].kind, "panic");
}

TEST(FuzzConsole, AHangTheMonitorSawIsAFault)
{
	RunLog run = read({"fuzz: hang kind=unkillable worker=1 phase=root generation=0 call=88 desc=futex"});
	ASSERT_EQ(run.faults.size(), 1u);
	EXPECT_EQ(run.faults[0].kind, "hang");
	EXPECT_EQ(run.faults[0].worker, 1);
	EXPECT_EQ(run.faults[0].call, 88u);
}

TEST(FuzzConsole, AWorkerThatCannotStartIsAFaultTheSeedsShare)
{
	RunLog run =
		read({"fuzz: phase userns start workers=4 quota=25000",
		      "fuzz: no-start worker=3 phase=userns: the namespace's maps: -13",
		      "fuzz: no-start worker=0 phase=userns: the namespace's maps: -13",
		      "fuzz: phase userns done calls=0", "fuzz: done calls=200000 seconds=32.495 rate=6154 faults=0"});
	ASSERT_EQ(run.faults.size(), 2u);
	EXPECT_EQ(run.faults[0].kind, "no-start");
	EXPECT_EQ(run.faults[0].worker, 3);
	EXPECT_EQ(run.faults[0].phase, 2u);
	EXPECT_EQ(run.faults[0].signature, "no-start: the namespace's maps: -13");
	EXPECT_EQ(run.faults[1].signature, run.faults[0].signature);
}

// A report of the simulator's checks is one fault; two runs reporting the
// same fault at other addresses share its signature.
TEST(FuzzConsole, TheChecksReportIsAFaultWhoseSignatureHasNoAddresses)
{
	const std::string a = "ovrin-sim: kernel ELF vmovrin\n"
			      "ovrin-sim: check: use after free: read of 4 bytes at 0xc1a2b3c4 by event_id_read+0x1c\n"
			      "  the object ...\n";
	const std::string b = "ovrin-sim: check: use after free: read of 4 bytes at 0xc19f0010 by event_id_read+0x1c\n";
	Fault fa = check_fault(a), fb = check_fault(b);
	EXPECT_EQ(fa.kind, "check");
	EXPECT_EQ(fa.line, "ovrin-sim: check: use after free: read of 4 bytes at 0xc1a2b3c4 by event_id_read+0x1c");
	EXPECT_EQ(fa.signature, fb.signature);
	EXPECT_EQ(fa.signature.find("c1a2"), std::string::npos);
	EXPECT_NE(fa.signature, check_fault("ovrin-sim: check: double free of 0xc1a2b3c4 by kfree+0x0\n").signature);
	// Status 4 with no report line: still the checks' fault.
	EXPECT_EQ(check_fault("").kind, "check");
}
