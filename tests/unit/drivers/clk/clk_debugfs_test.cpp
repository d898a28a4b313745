// The clock tree in debugfs: the summary's columns and indentation, the
// dump's nesting, a failing phase read, the per-clock directory (which
// files a root, a single-parent and a multi-parent clock get, the flag
// names, the possible parents' names) and its removal with the clock.
#include "clk_fixture.h"
#include "../../fs/debugfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace clk_test;

namespace {

// Registers the view if the image has not, and mounts debugfs.
struct clk_view {
	debugfstest::mount m;
	clk_view()
	{
		if (!clk_debug_inited)
			clk_debug_init();
	}
	const char *read(const char *path)
	{
		// Room for the clocks other cases keep registered for good.
		static char text[32768];
		if (m.read(path, text, sizeof text) < 0)
			return "(unreadable)";
		return text;
	}
	bool exists(const char *path)
	{
		struct kstat st;
		return m.stat(path, &st) == 0;
	}
	unsigned int mode(const char *path)
	{
		struct kstat st;
		return m.stat(path, &st) ? 0 : st.mode & 07777;
	}
};

bool phase_fails;

int failing_phase(struct clk_hw *)
{
	return phase_fails ? -EIO : 90;
}

constexpr struct clk_ops phase_ops = {
	.recalc_rate = tc_recalc,
	.get_phase = failing_phase,
};

} // namespace

OVTEST(clk_debugfs, summary_indents_children_and_dump_nests_them)
{
	clk_view v;
	clocks c;
	static const char *const osc_parent[] = {"dbg-osc"};
	ASSERT_TRUE(c.add("dbg-osc", &gate_ops, 25000000) != nullptr);
	ASSERT_TRUE(c.add("dbg-osc-div", &gate_ops, 0, osc_parent) != nullptr);
	static const char *const ghost_parent[] = {"dbg-nowhere"};
	ASSERT_TRUE(c.add("dbg-orphan", &gate_ops, 0, ghost_parent) != nullptr);

	EXPECT_EQ(v.mode("clk/clk_summary"), 0444u);
	const char *summary = v.read("clk/clk_summary");
	EXPECT_EQ(strncmp(summary,
			  "                                 enable  prepare  protect                                "
			  "duty\n"
			  "   clock                          count    count    count        rate   accuracy phase  "
			  "cycle\n"
			  "--------------------------------------------------------------------------------------------"
			  "-\n",
			  3 * 94),
		  0);
	EXPECT_TRUE(
		strstr(summary,
		       " dbg-osc                              0        0        0    25000000          0     0  50000\n"
		       "    dbg-osc-div                       0        0        0    25000000          0     0  "
		       "50000\n") != nullptr);
	// Roots come before orphans; the orphan view has only orphans.
	const char *orphan_line = strstr(summary, " dbg-orphan ");
	EXPECT_TRUE(orphan_line != nullptr && orphan_line > strstr(summary, " dbg-osc "));
	const char *orphans = v.read("clk/clk_orphan_summary");
	EXPECT_TRUE(strstr(orphans, " dbg-orphan ") != nullptr);
	EXPECT_TRUE(strstr(orphans, "dbg-osc") == nullptr);

	const char *dump = v.read("clk/clk_dump");
	size_t len = strlen(dump);
	ASSERT_TRUE(len > 3);
	EXPECT_EQ(dump[0], '{');
	EXPECT_STREQ(dump + len - 2, "}\n");
	EXPECT_TRUE(strstr(dump, "\"dbg-osc\": { \"enable_count\": 0,\"prepare_count\": 0,\"protect_count\": 0,"
				 "\"rate\": 25000000,\"min_rate\": 0,\"max_rate\": 4294967295,\"accuracy\": 0,"
				 "\"phase\": 0,\"duty_cycle\": 50000,"
				 "\"dbg-osc-div\": { \"enable_count\": 0,\"prepare_count\": 0,\"protect_count\": 0,"
				 "\"rate\": 25000000,\"min_rate\": 0,\"max_rate\": 4294967295,\"accuracy\": 0,"
				 "\"phase\": 0,\"duty_cycle\": 50000}}") != nullptr);
	EXPECT_STREQ(v.read("clk/clk_orphan_dump") + strlen(v.read("clk/clk_orphan_dump")) - 2, "}\n");
	EXPECT_TRUE(strstr(v.read("clk/clk_orphan_dump"), "\"dbg-orphan\": { ") != nullptr);
	// A top-level entry after another follows a comma.
	EXPECT_TRUE(strstr(dump, "},\"dbg-orphan\": { ") != nullptr || strstr(dump, "{\"dbg-orphan\": { ") != nullptr);
}

OVTEST(clk_debugfs, failed_phase_read_shows_dashes_and_no_dump_member)
{
	clk_view v;
	clocks c;
	phase_fails = false;
	ASSERT_TRUE(c.add("dbg-phased", &phase_ops, 1000) != nullptr);
	EXPECT_TRUE(strstr(v.read("clk/clk_summary"), "      1000          0    90  50000\n") != nullptr);
	EXPECT_TRUE(strstr(v.read("clk/clk_dump"), "\"accuracy\": 0,\"phase\": 90,\"duty_cycle\": 50000}") != nullptr);
	EXPECT_STREQ(v.read("clk/dbg-phased/clk_phase"), "90\n");
	phase_fails = true;
	EXPECT_TRUE(strstr(v.read("clk/clk_summary"), "      1000          0 -----  50000\n") != nullptr);
	EXPECT_TRUE(strstr(v.read("clk/clk_dump"),
			   "\"dbg-phased\": { \"enable_count\": 0,\"prepare_count\": 0,"
			   "\"protect_count\": 0,\"rate\": 1000,\"min_rate\": 0,"
			   "\"max_rate\": 4294967295,\"accuracy\": 0,\"duty_cycle\": 50000}") != nullptr);
	phase_fails = false;
}

OVTEST(clk_debugfs, per_clock_directory_follows_the_clock)
{
	clk_view v;
	clocks c;
	static const char *const one[] = {"dbg-root"};
	struct test_clk *root =
		c.add("dbg-root", &gate_ops, 1000, CLK_SET_RATE_PARENT | CLK_IGNORE_UNUSED | CLK_IS_CRITICAL);
	ASSERT_TRUE(root != nullptr);
	struct test_clk *single = c.add("dbg-single", &gate_ops, 0, one, 0x30);
	ASSERT_TRUE(single != nullptr);
	struct clk *lim = clk_hw_create_clk(nullptr, &single->hw, nullptr, "dbg");

	static const struct {
		const char *path;
		const char *text; // nullptr: no such file
	} files[] = {
		{"clk/dbg-root/clk_rate", "1000\n"},
		{"clk/dbg-root/clk_flags", "CLK_SET_RATE_PARENT\nCLK_IGNORE_UNUSED\nCLK_IS_CRITICAL\n"},
		{"clk/dbg-root/clk_enable_count", "1\n"},
		{"clk/dbg-root/clk_prepare_count", "1\n"},
		{"clk/dbg-root/clk_duty_cycle", "1/2\n"},
		{"clk/dbg-root/clk_parent", nullptr},
		{"clk/dbg-root/clk_possible_parents", nullptr},
		{"clk/dbg-single/clk_flags", "0x30\n"},
		{"clk/dbg-single/clk_parent", "dbg-root\n"},
		{"clk/dbg-single/clk_possible_parents", nullptr},
		{"clk/dbg-single/clk_min_rate", "0\n"},
		{"clk/dbg-single/clk_max_rate", "4294967295\n"},
	};
	for (const auto &f : files) {
		if (!f.text) {
			EXPECT_FALSE(v.exists(f.path));
			continue;
		}
		EXPECT_EQ(v.mode(f.path), 0444u);
		EXPECT_STREQ(v.read(f.path), f.text);
	}
	// The limits are the consumers' together.
	if (!IS_ERR(lim)) {
		EXPECT_EQ(clk_set_rate_range(lim, 10, 5000), 0);
		EXPECT_STREQ(v.read("clk/dbg-single/clk_min_rate"), "10\n");
		EXPECT_STREQ(v.read("clk/dbg-single/clk_max_rate"), "5000\n");
		clk_put(lim);
	}
	// Read-only: writing is refused.
	EXPECT_TRUE(v.m.write("clk/dbg-root/clk_enable_count", "7") < 0);
	EXPECT_STREQ(v.read("clk/dbg-root/clk_enable_count"), "1\n");

	clocks::remove(root);
	EXPECT_FALSE(v.exists("clk/dbg-root"));
	EXPECT_TRUE(v.exists("clk/dbg-single"));
}

OVTEST(clk_debugfs, possible_parents_by_their_best_known_name)
{
	clk_view v;
	clocks c;
	ASSERT_TRUE(c.add("dbg-pa", &gate_ops, 1000) != nullptr);
	auto *tc = static_cast<struct test_clk *>(kzalloc(sizeof(struct test_clk), GFP_KERNEL));
	static const struct clk_parent_data parents[] = {
		{.name = "dbg-pa", .index = -1},
		{.name = "dbg-absent", .index = -1},
		{.fw_name = "xtal", .index = -1},
		{.index = -1},
	};
	struct clk_init_data init = {
		.name = "dbg-choosy",
		.ops = &mux_ops,
		.parent_data = parents,
		.num_parents = 4,
	};
	tc->hw.init = &init;
	ASSERT_EQ(clk_hw_register(nullptr, &tc->hw), 0);
	EXPECT_STREQ(v.read("clk/dbg-choosy/clk_possible_parents"), "dbg-pa dbg-absent <xtal>(fw) (missing)\n");
	EXPECT_STREQ(v.read("clk/dbg-choosy/clk_parent"), "dbg-pa\n");
	clk_hw_unregister(&tc->hw);
	EXPECT_FALSE(v.exists("clk/dbg-choosy"));
	kfree(tc);
}
