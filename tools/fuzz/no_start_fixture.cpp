// fuzz-no-start-fixture DIR: a guided seed's log and programs (seed-1.log,
// seed-1.programs) in which a root program set the user namespaces' limit
// to 0, so that the userns phase's worker could not start (the worker's
// program before it ended it), and noise programs around it.  The
// fuzzer's no-start test (fuzz.no_start, tests/cmake/fuzz_no_start.cmake)
// reduces it on the board.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <ovrin/fcntl.h>
#include <ovrin/unistd.h>

#include "program.h"

using namespace ovrin::fuzz;

namespace {

// A call whose first blob is bytes at addr.
fz_call with_blob(const char *desc, unsigned nr, uint32_t addr, const std::string &bytes)
{
	fz_call c;
	std::memset(&c, 0, sizeof c);
	c.desc = uint16_t(fz_desc_find(desc));
	c.nr = uint16_t(nr);
	c.ret = -1;
	c.nblobs = 1;
	c.blob[0] = {addr, 0, uint16_t(bytes.size()), 0, 0};
	std::memcpy(c.bytes, bytes.data(), bytes.size());
	c.nbytes = uint16_t(bytes.size());
	c.used8 = uint16_t((addr - FZ_DATA + bytes.size() + 7) / 8);
	return c;
}

Program limit_to_zero()
{
	static const char path[] = "/proc/sys/user/max_user_namespaces";
	fz_call open = with_blob("openat", __NR_openat, FZ_DATA, std::string(path, sizeof path));
	open.ret = 5;
	open.nargs = 4;
	open.arg[0] = uint32_t(-100); // AT_FDCWD
	open.arg[1] = FZ_DATA;
	open.arg[2] = O_WRONLY;
	fz_call write = with_blob("write", __NR_write, FZ_DATA + 64, "0\n");
	write.nargs = 3;
	write.refs = 1;
	write.arg[0] = 5;
	write.arg[1] = FZ_DATA + 64;
	write.arg[2] = 2;
	Program p;
	p.phase = 0;
	p.calls = {call_of(open), call_of(write)};
	return p;
}

// The worker's own end: a replay's worker goes on after it, in its next
// generation, as the run's did.
Program kill_self()
{
	fz_call kill;
	std::memset(&kill, 0, sizeof kill);
	kill.desc = uint16_t(fz_desc_find("kill"));
	kill.nr = __NR_kill;
	kill.ret = -1;
	kill.nargs = 2;
	kill.refs = 1;
	kill.arg[0] = FZ_S_PID;
	kill.arg[1] = 9;
	Program p;
	p.phase = 0;
	p.calls = {call_of(kill)};
	return p;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: fuzz-no-start-fixture DIR\n");
		return 2;
	}
	std::string dir = argv[1];
	std::map<uint32_t, Sent> sent;
	// The generator's own programs of the root phase around the one that
	// matters, which the reduction is to drop.
	sent[1] = Sent{1, 0, 0,
		       fresh_program(7, 0, 0, 0, 12,
				     "fs,mm,proc,signal,ipc,net,netlink,bpf,io_uring,keys,"
				     "perf,trace,cgroup,ns,apparmor,mount")};
	sent[2] = Sent{2, 1, 0, kill_self()};
	sent[3] = Sent{3, 1, 0, limit_to_zero()};
	sent[4] = Sent{4, 0, 0,
		       fresh_program(7, 0, 0, 1, 12,
				     "fs,mm,proc,signal,ipc,net,netlink,bpf,io_uring,keys,"
				     "perf,trace,cgroup,ns,apparmor,mount")};
	std::string err;
	if (!write_sent(dir + "/seed-1.programs", sent, err)) {
		std::fprintf(stderr, "%s\n", err.c_str());
		return 1;
	}
	std::ofstream(dir + "/seed-1.log")
		<< "fuzz: start seed=1 calls=200 workers=2 phases=root,userns\n"
		   "fuzz: phase root start workers=2 quota=50\n"
		   "fuzz: phase root done calls=26\n"
		   "fuzz: phase userns start workers=2 quota=50\n"
		   "fuzz: no-start worker=1 phase=userns generation=0: a new user namespace: -28\n"
		   "fuzz: no-start worker=0 phase=userns generation=0: a new user namespace: -28\n"
		   "fuzz: phase userns done calls=0\n"
		   "fuzz: done calls=26 seconds=1.000 rate=26 faults=2\n";
	return 0;
}
