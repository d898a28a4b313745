// The coverage report from a small kernel of three functions in two files,
// with the link map, the line listing and the coverage maps as the
// toolchain and the simulator give them: functions go to their sources,
// folders and files add up, lines are marked from the words that ran, and
// a family's handler that never ran is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "code_report.h"

using namespace ovrin::fuzz;

namespace {

// The page tables below the text are no function.
const char *const system_map = "c00fc000 T swapper_pg_dir\n"
			       "c0100000 T sys_open\n"
			       "c0100000 T _text\n"
			       "c0100010 t open_helper\n"
			       "c0100020 T sys_pipe2\n"
			       "c0100040 T _etext\n";

// A discarded section (address 0) comes first, as in the real map; one
// section's name is on a line of its own.
const char *const link_map = " .text.gone     0x00000000       0x10 CMakeFiles/klib.dir/fs/open.cpp.obj\n"
			     "\n"
			     " .text.sys_open 0xc0100000       0x10 CMakeFiles/klib.dir/fs/open.cpp.obj\n"
			     "                0xc0100000                sys_open\n"
			     " .text._ZN12_GLOBAL__N_111open_helperEv\n"
			     "                0xc0100010       0x10 CMakeFiles/klib.dir/fs/open.cpp.obj\n"
			     " .text.sys_pipe2\n"
			     "                0xc0100020       0x20 CMakeFiles/kcore.dir/fs/pipe.cpp.obj\n"
			     " .data          0xc0200000       0x40 CMakeFiles/klib.dir/fs/open.cpp.obj\n";

const char *const lines = "fs/open.cpp:\n"
			  "open.cpp                                      10          0xc0100000               x\n"
			  "open.cpp                                      11          0xc0100008\n"
			  "open.cpp                                      12          0xc010000c       1\n"
			  "open.cpp                                      13          0xc010000c       2\n"
			  "open.cpp                                      20          0xc0100010               x\n"
			  "open.cpp                                       -          0xc0100020\n"
			  "\n"
			  "include/ovrin/list.h:\n"
			  "list.h                                         5          0xc0100020               x\n"
			  "fs/pipe.cpp:\n"
			  "pipe.cpp                                      30          0xc0100028               x\n"
			  "pipe.cpp                                       -          0xc0100040\n"
			  "init/main.cpp:\n"
			  "main.cpp                                       7          0xc0300000               x\n"
			  "main.cpp                                       -          0xc0300010\n";

sim::cov::CoverageMaps maps_with(std::initializer_list<uint32_t> reached)
{
	sim::cov::CoverageMaps m;
	m.lo = 0xc0100000;
	m.hi = 0xc0100040;
	m.words.assign(1, 0);
	m.starts.assign(1, 0);
	for (uint32_t a : reached)
		m.words[0] |= 1ull << ((a - m.lo) / 4);
	return m;
}

CodeReport report(std::initializer_list<uint32_t> reached)
{
	std::vector<Function> fns;
	parse_functions(system_map, fns);
	return make_report(fns, parse_link_map(link_map), maps_with(reached),
			   {{"fs", {"open", "openat$ptmx", "pipe2", "no_such_call"}}}, lines);
}

} // namespace

TEST(FuzzCodeReport, TheLinkMapsObjectsAreTheirSources)
{
	struct {
		const char *object, *source;
	} cases[] = {
		{"CMakeFiles/klib.dir/fs/open.cpp.obj", "fs/open.cpp"},
		{"CMakeFiles/kcore.dir/arch/arm/kernel/entry.S.obj", "arch/arm/kernel/entry.S"},
		{"/var/cache/ovrin/zlib-armel/usr/lib/armel/libz.a(deflate.o)", "libz.a(deflate.o)"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(source_of_object(c.object), c.source) << c.object;
	auto sections = parse_link_map(link_map);
	ASSERT_EQ(sections.size(), 3u) << "the discarded and the data sections are no code";
	EXPECT_EQ(source_at(sections, 0xc0100014), "fs/open.cpp");
	EXPECT_EQ(source_at(sections, 0xc010003c), "fs/pipe.cpp");
	EXPECT_EQ(source_at(sections, 0xc0100040), "");
	EXPECT_EQ(source_at(sections, 0xc00fffff), "");
}

TEST(FuzzCodeReport, FunctionsFilesAndFoldersAddUpWhatRan)
{
	CodeReport r = report({0xc0100000, 0xc0100004, 0xc0100028});
	EXPECT_EQ(r.total.functions, 3u);
	EXPECT_EQ(r.total.functions_reached, 2u);
	EXPECT_EQ(r.total.words, 16u);
	EXPECT_EQ(r.total.words_reached, 3u);
	ASSERT_EQ(r.files.size(), 2u);
	EXPECT_EQ(r.files["fs/open.cpp"].functions, 2u);
	EXPECT_EQ(r.files["fs/open.cpp"].functions_reached, 1u);
	EXPECT_EQ(r.files["fs/pipe.cpp"].words_reached, 1u);
	ASSERT_EQ(r.folders.size(), 1u);
	EXPECT_EQ(r.folders["fs"].functions_reached, 2u);
	// The helper is not a system call's handler: the family's gap is none.
	ASSERT_EQ(r.families.size(), 1u);
	EXPECT_EQ(r.families[0].handlers, 2u);
	EXPECT_TRUE(r.families[0].unreached.empty());
}

TEST(FuzzCodeReport, LinesAreMarkedFromTheWordsEachRowSpans)
{
	CodeReport r = report({0xc010000c, 0xc0100024});
	const auto &open = r.lines.files["fs/open.cpp"];
	// Line 10 spans [0, 8), 11 [8, 0xc), 12 and 13 (two views of one
	// instruction) share [0xc, 0x10), which ran; 20 never ran.
	EXPECT_FALSE(open.at(10));
	EXPECT_FALSE(open.at(11));
	EXPECT_TRUE(open.at(12));
	EXPECT_TRUE(open.at(13));
	EXPECT_FALSE(open.at(20));
	EXPECT_FALSE(open.count(14)) << "a line without code has no mark";
	// Code inlined from a header is the header's line.
	EXPECT_TRUE(r.lines.files["include/ovrin/list.h"].at(5));
	EXPECT_FALSE(r.lines.files["fs/pipe.cpp"].at(30));
	EXPECT_FALSE(r.lines.files.count("init/main.cpp")) << "the start-up text is no code the coverage holds";
	// sys_open ran a word; sys_pipe2 too (its header's line).
	EXPECT_TRUE(r.families[0].unreached.empty());

	CodeReport none = report({});
	ASSERT_EQ(none.families[0].unreached.size(), 2u);
	EXPECT_EQ(none.families[0].unreached[0], "sys_open");
	EXPECT_EQ(none.families[0].unreached[1], "sys_pipe2");
	std::string text = report_text(none);
	EXPECT_NE(text.find("fs: 2 of 2 sys_open sys_pipe2"), std::string::npos) << text;
}

TEST(FuzzCodeReport, TheHtmlPagesMarkTheSourcesLines)
{
	CodeReport r = report({0xc010000c});
	auto pages = report_html(r, OVRIN_SOURCE_DIR "/tools/fuzz/tests-absent");
	ASSERT_TRUE(pages.count("index.html"));
	EXPECT_NE(pages["index.html"].find("href=\"files/fs_open.cpp.html\""), std::string::npos);
	EXPECT_NE(pages["index.html"].find("href=\"files/include_ovrin_list.h.html\""), std::string::npos);
	ASSERT_TRUE(pages.count("files/fs_open.cpp.html"));
	// No sources under that root: the functions' table alone, each marked.
	const std::string &open = pages["files/fs_open.cpp.html"];
	EXPECT_NE(open.find("<tr class=r><td class=n>sys_open"), std::string::npos) << open;
	EXPECT_NE(open.find("<tr class=u><td class=n>open_helper"), std::string::npos) << open;
	EXPECT_EQ(open.find("<pre"), std::string::npos);

	// With the sources: every line of the file, the ones with code marked.
	std::string root = ::testing::TempDir() + "/code_report_src";
	std::filesystem::create_directories(root + "/fs");
	{
		std::ofstream src(root + "/fs/open.cpp");
		for (int n = 1; n <= 21; n++)
			src << "line " << n << (n == 14 ? " <&>" : "") << "\n";
	}
	std::string page = report_html(r, root)["files/fs_open.cpp.html"];
	EXPECT_NE(page.find("<pre class=u>   10 line 10</pre>"), std::string::npos) << page;
	EXPECT_NE(page.find("<pre class=r>   13 line 13</pre>"), std::string::npos) << page;
	EXPECT_NE(page.find("<pre>   14 line 14 &lt;&amp;&gt;</pre>"), std::string::npos) << page;
	EXPECT_NE(page.find("<pre class=u>   20 line 20</pre>"), std::string::npos) << page;
	EXPECT_NE(page.find("<pre>   21 line 21</pre>"), std::string::npos) << page;
	std::filesystem::remove_all(root);

	CodeReport odd = r;
	odd.files["fs/<odd>&.cpp"] = Tally{};
	auto escaped = report_html(odd, ".");
	EXPECT_NE(escaped["index.html"].find("fs/&lt;odd&gt;&amp;.cpp"), std::string::npos);
}
