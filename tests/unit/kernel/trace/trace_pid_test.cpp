// Pid lists as the filter files write and read them: words of a write
// added to the old list's pids, all or nothing; a word cut by the end of a
// write finished by the next; membership as fork and exit change it.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

// The pids of a list, in order, as "a b c" ("-" for no list).
void pids_text(struct trace_pid_list *list, char *out, size_t size)
{
	if (!list) {
		strscpy(out, "-", size);
		return;
	}
	out[0] = 0;
	loff_t pos = 0;
	for (void *v = trace_pid_start(list, &pos); v; v = trace_pid_next(list, v, &pos)) {
		char num[16];
		snprintf(num, sizeof num, out[0] ? " %lu" : "%lu", reinterpret_cast<unsigned long>(v) - 1);
		strlcat(out, num, size);
	}
}

struct trace_pid_list *list_of(const char *text)
{
	struct trace_pid_list *list = nullptr;
	if (text && trace_pid_write(nullptr, &list, ovtest_user(text), strlen(text)) < 0)
		return nullptr;
	return list;
}

constinit struct task_struct parent, child, stranger, orphan, big, t200;

} // namespace

OVTEST(trace_pid, writes_add_to_the_old_list_all_or_nothing)
{
	int saved_max = pid_max;
	pid_max = 32768;
	struct {
		const char *old;
		const char *text;
		int result; // bytes, or an error
		const char *pids;
	} const cases[] = {
		{nullptr, "12 7", 4, "7 12"},
		{"5", "6\n", 2, "5 6"},
		{"5", "0x10 010", 8, "5 8 16"},
		{nullptr, "   ", 3, "-"},
		{"9", "   ", 3, "9"},
		{"9", "70000", -EINVAL, "unchanged"},
		{"9", "32767", 5, "9 32767"},
		{"9", "1 x", -EINVAL, "unchanged"},
		{nullptr, "-1", -EINVAL, "unchanged"},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		struct trace_pid_list *old = list_of(c.old);
		struct trace_pid_list *new_list = reinterpret_cast<struct trace_pid_list *>(1);
		int r = trace_pid_write(old, &new_list, ovtest_user(c.text), strlen(c.text));
		EXPECT_EQ(r, c.result);
		char got[64];
		if (r < 0) {
			EXPECT_EQ(reinterpret_cast<unsigned long>(new_list), 1UL);
			char before[64];
			pids_text(old, before, sizeof before);
			EXPECT_STREQ(before, c.old ? c.old : "-");
		} else {
			pids_text(new_list, got, sizeof got);
			EXPECT_STREQ(got, c.pids);
			trace_free_pid_list(new_list);
		}
		trace_free_pid_list(old);
	}
	t->context = nullptr;

	// A word of 128 characters is too long; 127 are not.
	char word[130];
	memset(word, '0', sizeof word);
	word[128] = 0;
	struct trace_pid_list *list = nullptr;
	EXPECT_EQ(trace_pid_write(nullptr, &list, ovtest_user(word), 128), -EINVAL);
	word[127] = ' ';
	EXPECT_EQ(trace_pid_write(nullptr, &list, ovtest_user(word), 128), 128);
	char got[16];
	pids_text(list, got, sizeof got);
	EXPECT_STREQ(got, "0");
	trace_free_pid_list(list);
	pid_max = saved_max;
}

OVTEST(trace_pid, a_pid_split_over_two_writes_is_one_word)
{
	struct trace_parser parser;
	ASSERT_EQ(trace_parser_get_init(&parser, PID_BUF_SIZE + 1), 0);
	struct trace_pid_list *list = list_of("7"), *next = nullptr;
	int partial = -1;
	char got[32];
	// The unfinished word counts at once.
	EXPECT_EQ(trace_pid_write_parser(list, &next, ovtest_user("12"), 2, &parser, &partial), 2);
	EXPECT_TRUE(trace_parser_cont(&parser));
	EXPECT_EQ(partial, 12);
	pids_text(next, got, sizeof got);
	EXPECT_STREQ(got, "7 12");
	trace_free_pid_list(list);
	list = next;
	// Going on with it replaces 12 by 123.
	EXPECT_EQ(trace_pid_write_parser(list, &next, ovtest_user("3 "), 2, &parser, &partial), 2);
	EXPECT_FALSE(trace_parser_cont(&parser));
	pids_text(next, got, sizeof got);
	EXPECT_STREQ(got, "7 123");
	trace_free_pid_list(list);
	list = next;
	// A word that ends a write but was listed before stays listed.
	EXPECT_EQ(trace_pid_write_parser(list, &next, ovtest_user("7"), 1, &parser, &partial), 1);
	EXPECT_EQ(partial, -1);
	trace_free_pid_list(list);
	list = next;
	EXPECT_EQ(trace_pid_write_parser(list, &next, ovtest_user("0 "), 2, &parser, &partial), 2);
	pids_text(next, got, sizeof got);
	EXPECT_STREQ(got, "7 70 123");
	trace_free_pid_list(list);
	trace_free_pid_list(next);
	trace_parser_put(&parser);
}

OVTEST(trace_pid, fork_and_exit_keep_a_list_and_membership_decides)
{
	struct trace_pid_list *list = list_of("100 200");
	ASSERT_TRUE(list);
	parent.pid = 100;
	child.pid = 101;
	stranger.pid = 300;
	orphan.pid = 301;
	// A listed parent's child joins; an unlisted one's does not.
	trace_filter_add_remove_task(list, &parent, &child);
	trace_filter_add_remove_task(list, &stranger, &orphan);
	EXPECT_TRUE(trace_find_filtered_pid(list, 101));
	EXPECT_FALSE(trace_find_filtered_pid(list, 301));
	// Exit leaves.
	trace_filter_add_remove_task(list, nullptr, &parent);
	EXPECT_FALSE(trace_find_filtered_pid(list, 100));
	// A pid past the list's range is never a member.
	big.pid = list->pid_max + 5;
	trace_filter_add_remove_task(list, &child, &big);
	EXPECT_FALSE(trace_find_filtered_pid(list, big.pid));

	// Which tasks a pair of lists ignores.
	struct trace_pid_list *no = list_of("200");
	t200.pid = 200;
	EXPECT_FALSE(trace_ignore_this_task(nullptr, nullptr, &stranger));
	EXPECT_TRUE(trace_ignore_this_task(nullptr, no, &t200));
	EXPECT_FALSE(trace_ignore_this_task(nullptr, no, &stranger));
	EXPECT_TRUE(trace_ignore_this_task(list, nullptr, &stranger));
	EXPECT_FALSE(trace_ignore_this_task(list, nullptr, &child));
	EXPECT_TRUE(trace_ignore_this_task(list, no, &t200));
	trace_free_pid_list(no);
	trace_free_pid_list(list);
}
