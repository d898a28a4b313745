// Programs and the corpus as files: what is written is read back the same,
// a fresh program is the generator's stream, and the slots' kinds the calls
// carry are what the generator believed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "corpus.h"
#include "program.h"

using namespace ovrin::fuzz;

namespace {

std::string temp_dir(const char *name)
{
	auto d = std::filesystem::temp_directory_path() / (std::string("ovrin-fuzz-test-") + name);
	std::filesystem::remove_all(d);
	return d.string();
}

} // namespace

TEST(FuzzProgram, AFreshProgramIsTheStreamItsGenerationMakes)
{
	for (unsigned phase = 0; phase < FZ_PHASES; phase++) {
		Program p = fresh_program(13, phase, 2, 5, 300);
		auto s = stream(13, phase, 2, 5, 300);
		ASSERT_EQ(p.calls.size(), s.size());
		for (size_t i = 0; i < s.size(); i++)
			ASSERT_EQ(p.calls[i].packed, call_of(s[i]).packed) << "phase " << phase << " call " << i;
		// The hash the board reports of what it ran is the stream's.
		uint64_t h = FZ_HASH_START;
		for (const auto &c : s)
			h = fz_hash(h, &c);
		EXPECT_EQ(program_hash(p, p.calls.size()), h);
	}
}

TEST(FuzzProgram, AProgramsStatementsCarryTheHashAfterEachRecord)
{
	Program p = fresh_program(21, 0, 1, 0, 40);
	std::string text = hashed_statements(p);
	std::string plain;
	size_t at = 0;
	for (size_t i = 0; i < p.calls.size(); i++) {
		char head[64];
		std::snprintf(head, sizeof head, "/* #%zu h=%llx */\n", i, (unsigned long long)program_hash(p, i + 1));
		ASSERT_EQ(text.compare(at, std::strlen(head), head), 0)
			<< "record " << i << ": " << text.substr(at, 80);
		at += std::strlen(head);
		size_t next = text.find("/* #", at);
		plain += text.substr(at, next == std::string::npos ? std::string::npos : next - at);
		at = next == std::string::npos ? text.size() : next;
	}
	EXPECT_EQ(at, text.size());
	// Between the heads, the program's statements as they are.
	EXPECT_EQ(plain, statements(records(p)));
}

TEST(FuzzProgram, TheSlotsKindsAtAPlaceAreWhatTheGeneratorBelievedThere)
{
	// The stream's own generator, stopped after each step, against one
	// rebuilt from the calls' kinds.
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	Program p = fresh_program(21, 0, 1, 0, 400);
	auto g = std::make_unique<fz_gen>(), at = std::make_unique<fz_gen>();
	fz_gen_init(g.get(), 21, 0, 1, 0);
	unsigned checked = 0;
	for (size_t i = 0; i < p.calls.size(); i++) {
		fz_gen_next(g.get());
		if (g->next != g->queued)
			continue; // inside a step: its kinds come with its last record
		generator_at(*at, p, i + 1, 1, 99, "");
		ASSERT_EQ(std::memcmp(at->kind, g->kind, sizeof g->kind), 0) << "after call " << i;
		ASSERT_EQ(std::memcmp(at->sub, g->sub, sizeof g->sub), 0) << "after call " << i;
		ASSERT_EQ(at->own_mntns, g->own_mntns) << "after call " << i;
		checked++;
	}
	EXPECT_GT(checked, 300u);
}

TEST(FuzzProgram, AProgramFileAndALogOfProgramsReadBackTheSame)
{
	Program p = fresh_program(3, 2, 0, 1, 120);
	Program back;
	std::string err;
	ASSERT_TRUE(parse_program(program_file(p), back, err)) << err;
	EXPECT_EQ(back, p);
	// Cut short, a bad record, bytes after the end: refused.
	std::string f = program_file(p);
	EXPECT_FALSE(parse_program(f.substr(0, f.size() - 2), back, err));
	EXPECT_FALSE(parse_program(f + "x", back, err));
	std::string bad = f;
	bad[5 + 8 + 4] = 'X'; // the first record's magic
	EXPECT_FALSE(parse_program(bad, back, err));

	std::map<uint32_t, Sent> sent = {{7, Sent{7, 1, 3, p}}, {9, Sent{9, 2, 0, fresh_program(4, 0, 2, 0, 10)}}};
	std::string path = temp_dir("sent");
	ASSERT_TRUE(write_sent(path, sent, err)) << err;
	std::map<uint32_t, Sent> read;
	ASSERT_TRUE(read_sent(path, read, err)) << err;
	ASSERT_EQ(read.size(), 2u);
	EXPECT_EQ(read[7].program, p);
	EXPECT_EQ(read[7].generation, 3u);
	EXPECT_EQ(read[9].worker, 2u);
	std::filesystem::remove(path);
}

TEST(FuzzCorpus, ACorpusKeepsEachProgramOnceAndReadsBackInTheOrderOfItsNames)
{
	Corpus c;
	for (unsigned i = 0; i < 6; i++) {
		Entry e;
		e.program = fresh_program(8, i % 3, 0, i, 5 + i);
		EXPECT_TRUE(c.add(e));
	}
	Entry again;
	again.program = fresh_program(8, 0, 0, 0, 5);
	EXPECT_FALSE(c.add(again));
	EXPECT_EQ(c.size(), 6u);
	EXPECT_EQ(c.of_phase(1).size(), 2u);
	std::string dir = temp_dir("corpus"), err;
	ASSERT_TRUE(c.save(dir, err)) << err;
	Corpus back;
	ASSERT_TRUE(back.load(dir, err)) << err;
	ASSERT_EQ(back.size(), 6u);
	std::vector<std::string> names;
	for (const auto &e : back.entries())
		names.push_back(e.name());
	EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
	for (const auto &e : c.entries())
		EXPECT_TRUE(std::find(names.begin(), names.end(), e.name()) != names.end());
	// A file that is no program stops the load with its name.
	{
		std::ofstream(dir + "/root-0000000000000000.fzp") << "not a program";
	}
	Corpus bad;
	EXPECT_FALSE(bad.load(dir, err));
	EXPECT_NE(err.find("root-0000000000000000.fzp"), std::string::npos) << err;
	std::filesystem::remove_all(dir);
}
