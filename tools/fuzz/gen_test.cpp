// The generator as the host builds it: a stream is a function of its seed,
// phase, worker and generation alone; its records stay inside the layout
// and survive packing; every description is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "candidate.h"

using namespace ovrin::fuzz;

namespace {

std::string packed(const std::vector<fz_call> &calls)
{
	std::string out;
	std::vector<uint8_t> buf(sizeof(fz_call) * 2);
	for (const auto &c : calls) {
		unsigned n = fz_pack(&c, buf.data(), unsigned(buf.size()));
		out.append(reinterpret_cast<const char *>(buf.data()), n);
	}
	return out;
}

bool in_layout(uint32_t addr, uint64_t n)
{
	uint64_t end = uint64_t(addr) + n;
	return (addr >= FZ_DATA && end <= FZ_GUARD) || (addr >= FZ_SHARED && end <= FZ_SHARED + FZ_SHARED_SIZE);
}

} // namespace

TEST(FuzzGenerator, TheSameSeedGivesTheSameStreamWhateverRanBefore)
{
	for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
		std::string first = packed(stream(7, phase, 2, 0, 3000));
		// Other streams in between (the builders keep look-ups of their
		// own): the stream is still the same.
		stream(8, phase, 1, 3, 2000);
		EXPECT_EQ(packed(stream(7, phase, 2, 0, 3000)), first) << "phase " << phase;
	}
}

TEST(FuzzGenerator, StreamsMadeOnSeveralThreadsAtOnceAreThoseMadeAlone)
{
	// The runner checks every seed's streams on the thread that ran it.
	std::vector<std::string> alone, together(4);
	for (unsigned w = 0; w < 4; w++)
		alone.push_back(packed(stream(20 + w, 0, w, 0, 6000)));
	std::vector<std::thread> threads;
	for (unsigned w = 0; w < 4; w++)
		threads.emplace_back([&, w] { together[w] = packed(stream(20 + w, 0, w, 0, 6000)); });
	for (auto &t : threads)
		t.join();
	for (unsigned w = 0; w < 4; w++)
		EXPECT_EQ(together[w], alone[w]) << "worker " << w;
}

TEST(FuzzGenerator, SeedWorkerPhaseAndGenerationEachMakeAnotherStream)
{
	std::string base = packed(stream(7, 1, 2, 0, 500));
	EXPECT_NE(packed(stream(8, 1, 2, 0, 500)), base);
	EXPECT_NE(packed(stream(7, 2, 2, 0, 500)), base);
	EXPECT_NE(packed(stream(7, 1, 3, 0, 500)), base);
	EXPECT_NE(packed(stream(7, 1, 2, 1, 500)), base);
}

TEST(FuzzGenerator, RecordsStayInTheLayoutAndSurvivePacking)
{
	std::vector<uint8_t> buf(sizeof(fz_call) * 2);
	auto back = std::make_unique<fz_call>();
	for (unsigned phase = 0; phase < FZ_PHASES; phase++)
		for (uint64_t seed = 1; seed <= 3; seed++)
			for (const auto &c : stream(seed, phase, unsigned(seed), 0, 20000)) {
				ASSERT_LT(c.desc, fz_desc_count());
				ASSERT_LE(c.nargs, 6);
				ASSERT_LE(c.nblobs, FZ_MAX_BLOBS);
				ASSERT_LE(8u * c.used8, FZ_DATA_SIZE);
				ASSERT_LT(c.ret, int(FZ_SLOTS));
				for (unsigned i = 0; i < 6; i++) {
					if (c.refs & (1u << i)) {
						ASSERT_LT(c.arg[i], FZ_ALL_SLOTS) << fz_desc_at(c.desc)->name;
					}
				}
				for (unsigned i = 0; i < c.nblobs; i++) {
					const fz_blob &b = c.blob[i];
					ASSERT_LE(uint32_t(b.off) + b.len, c.nbytes);
					ASSERT_TRUE(in_layout(b.addr, uint64_t(b.len) * (b.rep ? b.rep : 1)))
						<< fz_desc_at(c.desc)->name << " blob at " << std::hex << b.addr;
				}
				for (unsigned i = 0; i < c.nfix; i++) {
					ASSERT_LT(c.fix[i].slot, FZ_ALL_SLOTS);
					ASSERT_TRUE(in_layout(c.fix[i].addr, 4)) << fz_desc_at(c.desc)->name;
				}
				unsigned n = fz_pack(&c, buf.data(), unsigned(buf.size()));
				ASSERT_GT(n, 0u);
				ASSERT_EQ(fz_unpack(back.get(), buf.data(), n), n);
				std::vector<uint8_t> again(buf.size());
				ASSERT_EQ(fz_pack(back.get(), again.data(), unsigned(again.size())), n);
				ASSERT_EQ(std::memcmp(buf.data(), again.data(), n), 0);
			}
}

TEST(FuzzGenerator, ASkippedFamilyOrDescriptionIsNeverMade)
{
	// A family, a description with all its variants, one variant.
	struct Case {
		const char *skip;
		bool (*hit)(const fz_call &);
	} cases[] = {
		{"io_uring", [](const fz_call &c) { return fz_desc_family(c.desc) == FZ_F_URING; }},
		{"keyctl", [](const fz_call &c) { return !std::strncmp(fz_desc_at(c.desc)->name, "keyctl", 6); }},
		{"openat$aa_load",
		 [](const fz_call &c) { return !std::strcmp(fz_desc_at(c.desc)->name, "openat$aa_load"); }},
	};
	for (const auto &k : cases)
		for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
			unsigned made = 0;
			for (const auto &c : stream(31, phase, 0, 0, 20000))
				made += k.hit(c);
			EXPECT_GT(made, 0u) << k.skip << " is not made without the skip";
			for (const auto &c : stream(31, phase, 0, 0, 20000, k.skip))
				ASSERT_FALSE(k.hit(c)) << k.skip << " made in phase " << fz_phase_names[phase];
		}
	EXPECT_TRUE(skip_list_valid("io_uring,keyctl"));
	EXPECT_FALSE(skip_list_valid("io_uring,no_such_call"));
}

TEST(FuzzGenerator, AMalformedPackedRecordIsRefused)
{
	std::vector<uint8_t> buf(sizeof(fz_call) * 2);
	auto c = stream(3, 0, 0, 0, 40).back();
	unsigned n = fz_pack(&c, buf.data(), unsigned(buf.size()));
	auto back = std::make_unique<fz_call>();
	// Cut short, a bad magic, a blob past the record's bytes, a slot past
	// the slots: none is taken.
	EXPECT_EQ(fz_unpack(back.get(), buf.data(), n - 1), 0u);
	auto bad = buf;
	bad[0] = 'X';
	EXPECT_EQ(fz_unpack(back.get(), bad.data(), n), 0u);
	c.nblobs = 1;
	c.blob[0].off = c.nbytes;
	c.blob[0].len = 1;
	n = fz_pack(&c, buf.data(), unsigned(buf.size()));
	EXPECT_EQ(fz_unpack(back.get(), buf.data(), n), 0u);
	c.nblobs = 0;
	c.refs = 1;
	c.arg[0] = FZ_ALL_SLOTS;
	n = fz_pack(&c, buf.data(), unsigned(buf.size()));
	EXPECT_EQ(fz_unpack(back.get(), buf.data(), n), 0u);
}

TEST(FuzzGenerator, EveryDescriptionIsReachedInEveryPhaseItRunsIn)
{
	for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
		std::set<unsigned> seen;
		for (unsigned w = 0; w < 4; w++)
			for (const auto &c : stream(11, phase, w, 0, 60000))
				seen.insert(c.desc);
		for (unsigned i = 0; i < fz_desc_count(); i++) {
			const fz_desc *d = fz_desc_at(i);
			if (!d->weight || (d->phases && !(d->phases & (1u << phase))))
				continue;
			if (d->phases & FZ_PLANTED)
				EXPECT_FALSE(seen.count(i)) << d->name << " made without +planted";
			else
				EXPECT_TRUE(seen.count(i))
					<< d->name << " never made in phase " << fz_phase_names[phase];
		}
	}
}

TEST(FuzzGenerator, ChildrenAreGivenWhatTheyWorkOn)
{
	// A zero-copy sender's slot is a socket whenever the worker has one
	// (its sends are on it after it exits); a child on a PI futex gets a
	// word of the shared page and the choice of deadline, not a slot.
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	unsigned senders = 0, pi = 0;
	for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
		auto g = std::make_unique<fz_gen>();
		fz_gen_init(g.get(), 5, phase, 0, 0);
		for (unsigned i = 0; i < 60000; i++) {
			bool fresh = g->next == g->queued;
			uint8_t kinds[FZ_SLOTS];
			std::memcpy(kinds, g->kind, sizeof kinds);
			const fz_call *c = fz_gen_next(g.get());
			if (!fresh || g->next != g->queued || c->nr != FZ_OP_BASE + FZ_OP_SPAWN)
				continue;
			if (c->arg[0] == FZ_CHILD_ZC_SENDER) {
				if (std::count(kinds, kinds + FZ_SLOTS, uint8_t(FZ_K_SOCK))) {
					ASSERT_LT(c->arg[1], unsigned(FZ_SLOTS));
					EXPECT_EQ(kinds[c->arg[1]], FZ_K_SOCK) << "call " << i;
					senders++;
				}
			} else if (c->arg[0] == FZ_CHILD_PI_HOLDER || c->arg[0] == FZ_CHILD_PI_WAITER) {
				EXPECT_LT(c->arg[1], 32u) << "call " << i;
				pi++;
			}
		}
	}
	EXPECT_GT(senders, 10u);
	EXPECT_GT(pi, 10u);
}

TEST(FuzzGenerator, ThePlantedFaultsDescriptionsAreMadeOnlyWhenTheListTakesThemIn)
{
	int open = fz_desc_find("openat$fzdeep"), ioctl = fz_desc_find("ioctl$fzdeep");
	ASSERT_GE(open, 0);
	ASSERT_GE(ioctl, 0);
	EXPECT_TRUE(skip_list_valid("+planted"));
	EXPECT_TRUE(skip_list_valid("io_uring,+planted"));
	// The module's keys (tests/modules/mt_deep) are never drawn: only a
	// campaign that learns them from its compares gets past a step, and
	// fuzz.planted's run without guidance is to end clean.
	constexpr uint32_t keys[] = {0x5a17c0deu, 0x2c4eb00cu, 0x7b93f00du};
	std::set<int> seen;
	for (const auto &c : stream(11, 0, 0, 0, 20000, "io_uring,+planted")) {
		seen.insert(c.desc);
		for (uint32_t k : keys)
			if (c.desc == ioctl) {
				EXPECT_NE(c.arg[2], k);
			}
	}
	EXPECT_TRUE(seen.count(open));
	EXPECT_TRUE(seen.count(ioctl));
	for (const auto &c : stream(11, 0, 0, 0, 20000, "io_uring"))
		EXPECT_TRUE(c.desc != open && c.desc != ioctl);
	// The unprivileged phases never make them (the device is root's).
	for (const auto &c : stream(11, 1, 0, 0, 20000, "+planted"))
		EXPECT_TRUE(c.desc != open && c.desc != ioctl);
}

TEST(FuzzGenerator, TheStatementsPutBlobsAndSlotsInBeforeTheCallAndWordsOutAfter)
{
	// A socket pair: its two descriptors come out of the data area into
	// slots after the call, and a later call names the slots.
	for (const auto &c : stream(5, 0, 0, 0, 400)) {
		const fz_desc *d = fz_desc_at(c.desc);
		if (std::strcmp(d->name, "socketpair") || c.nfix < 2)
			continue;
		std::vector<char> buf(64 * 1024);
		fz_emit_c(&c, buf.data(), unsigned(buf.size()));
		std::string text = buf.data();
		size_t call = text.find("ret = syscall4(__NR_socketpair");
		ASSERT_NE(call, std::string::npos) << text;
		size_t get = text.find("= fz_out(ret, 0x20000000)");
		ASSERT_NE(get, std::string::npos) << text;
		EXPECT_LT(call, get);
		EXPECT_LT(text.find("fz_clear("), call);
		return;
	}
	FAIL() << "no socket pair in the stream's pool";
}

namespace {

// The kernel's reading of what is written to cgroup.procs or
// cgroup.threads, told again here: the first page, cut at a NUL, white
// space off both ends, a number in base 0 (an optional "+", "0x" for
// hexadecimal, "0" for octal) with nothing after it but a newline.
bool reads_as_monitor(const std::string &written)
{
	std::string t = written.substr(0, std::min<size_t>(written.size(), 4096));
	t = t.substr(0, t.find('\0'));
	auto space = [](unsigned char ch) { return (ch >= 9 && ch <= 13) || ch == ' ' || ch == 0xa0; };
	while (!t.empty() && space(static_cast<unsigned char>(t.back())))
		t.pop_back();
	size_t i = 0;
	while (i < t.size() && space(static_cast<unsigned char>(t[i])))
		i++;
	if (i < t.size() && t[i] == '+')
		i++;
	unsigned base = 10;
	if (i + 2 < t.size() && t[i] == '0' && (t[i + 1] | 0x20) == 'x' &&
	    std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
		base = 16;
		i += 2;
	} else if (i < t.size() && t[i] == '0') {
		base = 8;
	}
	if (i == t.size())
		return false;
	unsigned long long v = 0;
	for (; i < t.size(); i++) {
		int d = std::isdigit(static_cast<unsigned char>(t[i]))	  ? t[i] - '0'
			: std::isxdigit(static_cast<unsigned char>(t[i])) ? (t[i] | 0x20) - 'a' + 10
									  : 99;
		if (d >= int(base) || v > 1000)
			return false;
		v = v * base + unsigned(d);
	}
	return v == 1 || v == 2;
}

// What the kernel copies for a write of the call's: its bytes as the
// data area holds them when the call runs (the call's blobs over the span
// it clears, the read-only page's pattern), up to what the generator does
// not know (what earlier calls left, a slot's value, memory it does not
// lay out), which ends it open: any bytes may follow.
struct written {
	std::string bytes;
	bool open = false;
	bool faults = false;
};

int byte_at(const fz_call &c, uint32_t a)
{
	for (unsigned i = 0; i < c.nfix; i++) {
		unsigned n = c.fix[i].how == FZ_FIX_IN16 ? 2 : c.fix[i].how == FZ_FIX_IN ? 4 : 0;
		if (a >= c.fix[i].addr && a - c.fix[i].addr < n)
			return -1;
	}
	for (unsigned i = c.nblobs; i-- > 0;) {
		const fz_blob &b = c.blob[i];
		unsigned rep = b.rep ? b.rep : 1;
		if (a >= b.addr && a - b.addr < uint64_t(b.len) * rep)
			return c.bytes[b.off + (a - b.addr) % b.len];
	}
	if (a >= FZ_DATA && a < FZ_DATA + 8u * c.used8)
		return 0;
	if (a >= FZ_RO && a < FZ_RO + 4096)
		return int((0x5a5a0000u | ((a - FZ_RO) & ~3u)) >> (8 * (a & 3)) & 0xff);
	if (a < 0x1000 || (a >= FZ_GUARD && a < FZ_GUARD + 4096) || (a >= FZ_RO_GUARD && a < FZ_RO_GUARD + 4096) ||
	    a >= 0xbf000000u)
		return -2;
	return -1;
}

written what_is_written(const fz_call &c, bool vector)
{
	written w;
	std::vector<std::pair<uint32_t, uint32_t>> spans;
	if (!vector) {
		spans.push_back({c.arg[1], c.arg[2]});
	} else {
		if (c.arg[2] > 1024)
			return w; // refused: nothing is written
		for (uint32_t i = 0; i < c.arg[2] && !w.open; i++) {
			uint32_t e[2] = {0, 0};
			for (unsigned k = 0; k < 8; k++) {
				int b = byte_at(c, c.arg[1] + 8 * i + k);
				if (b == -2) {
					w.faults = true;
					return w;
				}
				if (b < 0)
					w.open = true;
				e[k / 4] |= uint32_t(b & 0xff) << (8 * (k % 4));
			}
			if (!w.open)
				spans.push_back({e[0], e[1]});
		}
	}
	bool open = w.open;
	w.open = false;
	for (auto [at, len] : spans)
		for (uint32_t k = 0; k < len && w.bytes.size() < 4096; k++) {
			int b = byte_at(c, at + k);
			if (b == -2) {
				w.faults = true;
				return w;
			}
			if (b == -1) {
				w.open = true;
				return w;
			}
			w.bytes.push_back(char(b));
		}
	w.open = open;
	return w;
}

} // namespace

TEST(FuzzGenerator, NoControlGroupWriteMovesProcessOne)
{
	// The reading the kernel gives what a program writes to a group's
	// process list: what these tests expect of every generated write.
	const struct {
		std::string text;
		bool monitor;
	} readings[] = {
		{"1", true},
		{"2", true},
		{"01", true},
		{" 1", true},
		{"1\n", true},
		{"+1", true},
		{"0x1", true},
		{"0X02", true},
		{"\t+002 \n", true},
		{std::string("1\0x", 3), true},
		{"0", false},
		{"-1", false},
		{"10", false},
		{"3", false},
		{"0x", false},
		{"x1", false},
		{"1 1", false},
		{"00x1", false},
		{"", false},
		{std::string("\0"
			     "1",
			     2),
		 false},
	};
	for (const auto &r : readings)
		EXPECT_EQ(reads_as_monitor(r.text), r.monitor) << '"' << r.text << '"';

	// Every write the streams make, to whatever descriptor (a slot may be
	// a group's cgroup.procs, or another's number that dup2 reused for
	// one): whatever the generator does not know of its bytes might be
	// anything, so a text left open names the monitor when some ending
	// would.  A text written to a file a control file's own opening just
	// named (fz_write_file) is that file's, and only cgroup.procs and
	// cgroup.threads take processes.
	const std::set<std::string> single = {"write", "pwrite64", "write$tty"};
	const std::set<std::string> vectored = {"writev", "pwritev", "pwritev2"};
	unsigned writes = 0, open = 0;
	for (uint64_t seed : {293, 5, 77})
		for (unsigned phase = 0; phase < FZ_PHASES; phase++)
			for (unsigned w = 0; w < 4; w++) {
				std::string named; // the file the call before opened by name
				int named_slot = -1;
				for (const auto &c : stream(seed, phase, w, 0, 20000)) {
					const char *name = fz_desc_at(c.desc)->name;
					bool vector = vectored.count(name);
					if (!vector && !single.count(name)) {
						bool opens =
							!std::strncmp(name, "openat$", 7) && c.nblobs && c.ret >= 0;
						named = opens ? std::string(reinterpret_cast<const char *>(c.bytes) +
										    c.blob[0].off,
									    c.blob[0].len)
									.c_str()
							      : std::string();
						named_slot = opens ? c.ret : -1;
						continue;
					}
					std::string file = named.substr(named.rfind('/') + 1);
					bool to_named = !vector && named_slot >= 0 && (c.refs & 1) &&
							c.arg[0] == unsigned(named_slot);
					named.clear();
					named_slot = -1;
					if (to_named && file != "cgroup.procs" && file != "cgroup.threads")
						continue;
					writes++;
					written what = what_is_written(c, vector);
					if (what.faults)
						continue;
					open += what.open;
					bool monitor = reads_as_monitor(what.bytes) ||
						       (what.open && reads_as_monitor(what.bytes + "1"));
					ASSERT_FALSE(monitor) << name << " of \"" << what.bytes << "\""
							      << (what.open ? "..." : "") << " seed " << seed
							      << " phase " << fz_phase_names[phase] << " worker " << w;
				}
			}
	EXPECT_GT(writes, 1000u);
	EXPECT_GT(open, 0u);
}

TEST(FuzzGenerator, EveryCallOfTheKernelsTableHasADescriptionOrAReasonForNone)
{
	// The table's CALL lines, from the kernel's own list.
	std::ifstream in(OVRIN_SOURCE_DIR "/arch/arm/kernel/calls.h");
	ASSERT_TRUE(in.good());
	std::set<unsigned> calls;
	for (std::string line; std::getline(in, line);) {
		unsigned nr;
		char name[64];
		if (std::sscanf(line.c_str(), "CALL(%u, %63[a-z0-9_])", &nr, name) == 2)
			calls.insert(nr);
	}
	ASSERT_GT(calls.size(), 300u);
	std::set<unsigned> described;
	for (unsigned i = 0; i < fz_desc_count(); i++)
		if (fz_desc_at(i)->nr < FZ_OP_BASE && fz_desc_at(i)->weight)
			described.insert(fz_desc_at(i)->nr);
	std::set<unsigned> reasoned;
	for (unsigned i = 0; i < fz_undescribed_count; i++) {
		const struct fz_undescribed &u = fz_undescribed[i];
		EXPECT_GT(std::strlen(u.why), 20u) << u.nr;
		EXPECT_TRUE(calls.count(u.nr)) << "call " << u.nr << " has a reason but is not in the table";
		EXPECT_FALSE(described.count(u.nr)) << "call " << u.nr << " has a reason and a description";
		reasoned.insert(u.nr);
	}
	for (unsigned nr : calls)
		EXPECT_TRUE(described.count(nr) || reasoned.count(nr)) << "call " << nr << " has neither";
}
