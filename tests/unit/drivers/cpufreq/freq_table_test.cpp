// Frequency tables: sorting, duplicates, the entry chosen for a target and
// a relation on ascending, descending and unsorted tables, and verification
// of a limit request that holds no table frequency.
#include "cpufreq_fixture.h"

#include <ovrin/cpufreq.h>
#include <ovrin/errno.h>

namespace {

// Up to four frequencies; a 0 ends the list early.
struct freqs {
	unsigned int f[4];
};

struct table_policy {
	struct cpufreq_frequency_table table[5];
	struct cpufreq_policy policy;
	explicit table_policy(const freqs &list) : table{}, policy{}
	{
		unsigned int i = 0;
		for (; i < 4 && list.f[i]; i++)
			table[i] = {0, 0, list.f[i]};
		table[i] = {0, 0, CPUFREQ_TABLE_END};
		policy.freq_table = table;
	}
};

} // namespace

OVTEST(cpufreq_table, sorting_and_duplicates)
{
	const struct {
		struct freqs freqs;
		int ret;
		enum cpufreq_table_sorting sorted;
	} rows[] = {
		{{{400000, 1200000}}, 0, CPUFREQ_TABLE_SORTED_ASCENDING},
		{{{1200000, 400000}}, 0, CPUFREQ_TABLE_SORTED_DESCENDING},
		{{{400000, 1200000, 800000}}, 0, CPUFREQ_TABLE_UNSORTED},
		{{{400000, CPUFREQ_ENTRY_INVALID, 1200000}}, 0, CPUFREQ_TABLE_SORTED_ASCENDING},
		{{{800000}}, 0, CPUFREQ_TABLE_SORTED_DESCENDING},
	};
	for (const auto &row : rows) {
		table_policy tp(row.freqs);
		EXPECT_EQ(cpufreq_table_validate_and_sort(&tp.policy), row.ret);
		EXPECT_EQ(tp.policy.freq_table_sorted, row.sorted);
	}
	table_policy tp(freqs{{400000, 1200000}});
	ASSERT_EQ(cpufreq_table_validate_and_sort(&tp.policy), 0);
	EXPECT_EQ(tp.policy.cpuinfo.min_freq, 400000u);
	EXPECT_EQ(tp.policy.cpuinfo.max_freq, 1200000u);
	EXPECT_EQ(tp.policy.min, 400000u);
	EXPECT_EQ(tp.policy.max, 1200000u);

	table_policy dup(freqs{{800000, 800000}});
	ovtest_capture_start();
	EXPECT_EQ(cpufreq_table_validate_and_sort(&dup.policy), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("freq_table: Duplicate freq-table entries: 800000\n");

	table_policy none(freqs{{CPUFREQ_ENTRY_INVALID}});
	EXPECT_EQ(cpufreq_table_validate_and_sort(&none.policy), -EINVAL);
}

OVTEST(cpufreq_table, relations)
{
	const struct {
		struct freqs freqs;
		unsigned int min, max, target, relation;
		int index;
	} rows[] = {
		// Descending, as the Kirkwood table.
		{{{1200000, 400000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_L, 0},
		{{{1200000, 400000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_H, 1},
		{{{1200000, 400000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_C, 1},
		{{{1200000, 400000}}, 400000, 1200000, 800000, CPUFREQ_RELATION_C, 0}, // tie: higher
		{{{1200000, 400000}}, 400000, 1200000, 400000, CPUFREQ_RELATION_L, 1},
		{{{1200000, 400000}}, 400000, 1200000, 2000000, CPUFREQ_RELATION_H, 0},
		{{{1200000, 400000}}, 400000, 600000, 1200000, CPUFREQ_RELATION_H, 1}, // clamped to max
		{{{1200000, 400000}}, 400000, 1200000, 100, CPUFREQ_RELATION_H, 1},
		// Ascending.
		{{{400000, 1200000}}, 400000, 1200000, 800000, CPUFREQ_RELATION_C, 0}, // tie: lower
		{{{400000, 1200000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_L, 1},
		{{{400000, 1200000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_H, 0},
		{{{400000, 1200000}}, 400000, 1200000, 1300000, CPUFREQ_RELATION_L, 1},
		{{{400000, 800000, 1200000}}, 400000, 1200000, 1100000, CPUFREQ_RELATION_C, 2},
		{{{400000, CPUFREQ_ENTRY_INVALID, 1200000}}, 400000, 1200000, 500000, CPUFREQ_RELATION_L, 2},
		// Unsorted: the general search, limits skip entries.
		{{{400000, 1200000, 800000}}, 400000, 1200000, 700000, CPUFREQ_RELATION_L, 2},
		{{{400000, 1200000, 800000}}, 400000, 1200000, 1000000, CPUFREQ_RELATION_H, 2},
		{{{400000, 1200000, 800000}}, 400000, 1200000, 1000000, CPUFREQ_RELATION_C, 1}, // tie: higher
		{{{400000, 1200000, 800000}}, 400000, 1200000, 300000, CPUFREQ_RELATION_H, 0},
		{{{400000, 1200000, 800000}}, 400000, 1000000, 1100000, CPUFREQ_RELATION_L, 2},
	};
	int row_no = 0;
	for (const auto &row : rows) {
		table_policy tp(row.freqs);
		ASSERT_EQ(cpufreq_table_validate_and_sort(&tp.policy), 0);
		tp.policy.min = row.min;
		tp.policy.max = row.max;
		// Row number and index together, so a failure names its row.
		int got = cpufreq_frequency_table_target(&tp.policy, row.target, row.relation);
		EXPECT_EQ(row_no * 100 + got, row_no * 100 + row.index);
		row_no++;
	}
}

OVTEST(cpufreq_table, verify_and_listing)
{
	table_policy tp(freqs{{400000, 1200000}});
	ASSERT_EQ(cpufreq_table_validate_and_sort(&tp.policy), 0);
	struct cpufreq_policy_data data = {
		.cpuinfo = tp.policy.cpuinfo, .freq_table = tp.table, .min = 500000, .max = 600000};
	EXPECT_EQ(cpufreq_generic_frequency_table_verify(&data), 0);
	EXPECT_EQ(data.min, 500000u);
	EXPECT_EQ(data.max, 1200000u); // the next table frequency

	struct cpufreq_policy_data low = {.cpuinfo = tp.policy.cpuinfo, .freq_table = tp.table, .min = 0, .max = 1};
	EXPECT_EQ(cpufreq_generic_frequency_table_verify(&low), 0);
	EXPECT_EQ(low.max, 400000u); // the hardware minimum

	struct cpufreq_policy_data no_table = {};
	EXPECT_EQ(cpufreq_generic_frequency_table_verify(&no_table), -ENODEV);

	EXPECT_EQ(cpufreq_frequency_table_get_index(&tp.policy, 1200000), 1);
	EXPECT_EQ(cpufreq_frequency_table_get_index(&tp.policy, 1000000), -EINVAL);
	struct cpufreq_policy empty = {};
	EXPECT_EQ(cpufreq_frequency_table_get_index(&empty, 1200000), -ENOENT);

	table_policy desc(freqs{{1200000, 400000}});
	char buf[64];
	ASSERT_EQ(scaling_available_frequencies_show(&desc.policy, buf), 16);
	EXPECT_STREQ(buf, "1200000 400000 \n");
}
