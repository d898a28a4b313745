// The generator as the host builds it: a stream is a function of its seed,
// phase, worker and generation alone; its records stay inside the layout
// and survive packing; every description is reached.
#include <gtest/gtest.h>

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
		{"openat$aa_load", [](const fz_call &c) { return !std::strcmp(fz_desc_at(c.desc)->name, "openat$aa_load"); }},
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
				EXPECT_TRUE(seen.count(i)) << d->name << " never made in phase " << fz_phase_names[phase];
		}
	}
}

TEST(FuzzGenerator, ThePlantedFaultsDescriptionsAreMadeOnlyWhenTheListTakesThemIn)
{
	int open = fz_desc_find("openat$fzdeep"), ioctl = fz_desc_find("ioctl$fzdeep");
	ASSERT_GE(open, 0);
	ASSERT_GE(ioctl, 0);
	EXPECT_TRUE(skip_list_valid("+planted"));
	EXPECT_TRUE(skip_list_valid("io_uring,+planted"));
	std::set<int> seen;
	for (const auto &c : stream(11, 0, 0, 0, 20000, "io_uring,+planted"))
		seen.insert(c.desc);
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

TEST(FuzzGenerator, NoControlGroupWriteMovesProcessOne)
{
	// Process 1 is the monitor: moved into a worker's group, the group's
	// freeze stops it, and with it every report and the hang watch.
	unsigned moves = 0;
	for (unsigned phase = 0; phase < FZ_PHASES; phase++)
		for (unsigned w = 0; w < 4; w++) {
			std::string into;
			for (const auto &c : stream(293, phase, w, 0, 20000)) {
				const char *name = fz_desc_at(c.desc)->name;
				std::string text =
					c.nblobs ? std::string(reinterpret_cast<const char *>(c.bytes) + c.blob[0].off,
							       c.blob[0].len)
						 : std::string();
				if (!std::strcmp(name, "openat$cgroup_write")) {
					std::string path = text.c_str();
					size_t slash = path.rfind('/');
					std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
					into = file == "cgroup.procs" || file == "cgroup.threads" ? path : std::string();
					continue;
				}
				if (into.empty() || std::strcmp(name, "write"))
					continue;
				moves++;
				while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
					text.pop_back();
				ASSERT_NE(text, "1") << into << " in phase " << fz_phase_names[phase] << " worker " << w;
				into.clear();
			}
		}
	EXPECT_GT(moves, 0u);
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
