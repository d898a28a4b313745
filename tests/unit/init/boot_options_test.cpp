// Boot options that are no kernel parameters: early options, the __setup
// handlers, and the words handed on to the first program.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/moduleparam.h>
#include <ovrin/string.h>

namespace {

char early_vals[4][16];
int early_calls;

int ovtest_early(char *val)
{
	if (early_calls < 4)
		strscpy(early_vals[early_calls], val ? val : "(null)", 16);
	early_calls++;
	return 0;
}

int ovtest_bad(char *)
{
	return -EINVAL;
}

char setup_val[16];
int setup_calls;

int ovtest_setup(char *s)
{
	strscpy(setup_val, s, sizeof setup_val);
	setup_calls++;
	return 1;
}

int ovtest_decline(char *)
{
	setup_calls++;
	return 0;
}

} // namespace

early_param("ovtest_early", ovtest_early);
early_param("ovtest_bad", ovtest_bad);
__setup("ovtest_setup=", ovtest_setup);
__setup("ovtest_decline", ovtest_decline);
__setup_param("ovtest_gone", ovtest_gone, nullptr, 0);

namespace {

// Saves and restores the first program's tables around a test.
class init_tables {
public:
	init_tables()
	{
		memcpy(argv_, argv_init, sizeof argv_);
		memcpy(envp_, envp_init, sizeof envp_);
		later_ = panic_later;
		param_ = panic_param;
	}
	~init_tables()
	{
		memcpy(argv_init, argv_, sizeof argv_);
		memcpy(envp_init, envp_, sizeof envp_);
		panic_later = later_;
		panic_param = param_;
	}

private:
	const char *argv_[MAX_INIT_ARGS + 2];
	const char *envp_[MAX_INIT_ENVS + 2];
	const char *later_, *param_;
};

char line[512];

char *boot_parse(const char *text)
{
	strscpy(line, text, sizeof line);
	return parse_args("Booting kernel", line, nullptr, 0, -1, -1, nullptr, unknown_bootoption);
}

} // namespace

OVTEST(boot_options, early_options_run_once_from_the_boot_line)
{
	early_calls = 0;
	strscpy(boot_command_line, "root=/dev/sda ovtest_early=1 quiet ovtest-early=\"two words\" ovtest_early",
		COMMAND_LINE_SIZE);
	parse_early_param();
	ASSERT_EQ(early_calls, 3);
	EXPECT_STREQ(early_vals[0], "1");
	EXPECT_STREQ(early_vals[1], "two words");
	EXPECT_STREQ(early_vals[2], "(null)");
	// The boot line itself is left alone for the later parses.
	EXPECT_STREQ(boot_command_line, "root=/dev/sda ovtest_early=1 quiet ovtest-early=\"two words\" ovtest_early");
	parse_early_param();
	EXPECT_EQ(early_calls, 3);
	boot_command_line[0] = 0;
}

OVTEST(boot_options, malformed_early_option_is_reported)
{
	char text[] = "ovtest_bad=x ovtest_early=y";
	early_calls = 0;
	ovtest_capture_start();
	parse_early_options(text);
	ovtest_capture_stop();
	EXPECT_LOGGED("Malformed early option 'ovtest_bad'\n");
	EXPECT_EQ(early_calls, 1);
}

OVTEST(boot_options, setup_handlers)
{
	static const struct {
		const char *word;
		bool consumed;
		int calls;
		const char *message;
	} cases[] = {
		{"ovtest_setup=on", true, 1, nullptr},
		{"ovtest_decline", false, 1, nullptr},
		{"ovtest_gone=3", true, 0, "Parameter ovtest_gone is obsolete, ignored\n"},
		// Early options are done already: a whole-name match is handled.
		{"ovtest_early=5", true, 0, nullptr},
		{"ovtest_early", true, 0, nullptr},
		{"ovtest_earlyx", false, 0, nullptr},
		{"unrelated", false, 0, nullptr},
	};
	for (const auto &tc : cases) {
		t->context = tc.word;
		char word[32];
		strscpy(word, tc.word, sizeof word);
		setup_calls = 0;
		early_calls = 0;
		ovtest_capture_start();
		EXPECT_EQ(obsolete_checksetup(word), tc.consumed);
		ovtest_capture_stop();
		EXPECT_EQ(setup_calls, tc.calls);
		EXPECT_EQ(early_calls, 0);
		if (tc.message)
			EXPECT_LOGGED(tc.message);
	}
	t->context = nullptr;
	char word[] = "ovtest_setup=value";
	obsolete_checksetup(word);
	EXPECT_STREQ(setup_val, "value");
}

OVTEST(boot_options, leftover_words_go_to_the_first_program)
{
	init_tables keep;
	setup_calls = 0;
	EXPECT_EQ(boot_parse("single HOME=/root ovtest_setup=on mod.opt=1 foo=\"a b\" TERM=vt100 emergency"), nullptr);
	EXPECT_EQ(setup_calls, 1);
	EXPECT_STREQ(argv_init[0], "init");
	EXPECT_STREQ(argv_init[1], "single");
	EXPECT_STREQ(argv_init[2], "emergency");
	EXPECT_EQ(argv_init[3], nullptr);
	// Same names replace the defaults; new ones are appended.
	EXPECT_STREQ(envp_init[0], "HOME=/root");
	EXPECT_STREQ(envp_init[1], "TERM=vt100");
	EXPECT_STREQ(envp_init[2], "foo=a b");
	EXPECT_EQ(envp_init[3], nullptr);
	EXPECT_EQ(panic_later, nullptr);
}

OVTEST(boot_options, words_after_double_dash_are_arguments)
{
	init_tables keep;
	char *rest = boot_parse("quiet_word -- -s x=1 \"a b\"");
	ASSERT_TRUE(rest);
	EXPECT_EQ(parse_args("Setting init args", rest, nullptr, 0, -1, -1, nullptr, set_init_arg), nullptr);
	EXPECT_STREQ(argv_init[1], "quiet_word");
	EXPECT_STREQ(argv_init[2], "-s");
	EXPECT_STREQ(argv_init[3], "x=1");
	EXPECT_STREQ(argv_init[4], "a b");
	EXPECT_EQ(argv_init[5], nullptr);
}

OVTEST(boot_options, a_full_table_refuses_the_word_and_remembers_it)
{
	init_tables keep;
	static char words[40 * 4];
	char *p = words;
	for (int i = 0; i < MAX_INIT_ARGS + 1; i++) {
		*p++ = 'a' + i / 26;
		*p++ = 'a' + i % 26;
		*p++ = ' ';
	}
	*p = 0;
	EXPECT_EQ(boot_parse(words), nullptr);
	// Slot 0 and 32 words fit; the 33rd is left out.
	EXPECT_STREQ(argv_init[MAX_INIT_ARGS], "bf");
	EXPECT_EQ(argv_init[MAX_INIT_ARGS + 1], nullptr);
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "bg");
}

OVTEST(boot_options, init_and_rdinit_drop_earlier_arguments)
{
	static const struct {
		const char *line;
		const char *execute, *rdexecute;
		const char *args[4];
	} cases[] = {
		{"single init=/bin/sh a b", "/bin/sh", "/init", {"a", "b"}},
		{"x y rdinit=/bin/first z", nullptr, "/bin/first", {"z"}},
		{"init=/a p rdinit=/b q", "/a", "/b", {"q"}},
		{"init=/bin/sh -- init=/no", "/bin/sh", "/init", {"init=/no"}},
	};
	for (const auto &tc : cases) {
		t->context = tc.line;
		init_tables keep;
		char *saved_execute = execute_command, *saved_rd = ramdisk_execute_command;
		char *rest = boot_parse(tc.line);
		if (rest)
			parse_args("Setting init args", rest, nullptr, 0, -1, -1, nullptr, set_init_arg);
		if (tc.execute)
			EXPECT_STREQ(execute_command, tc.execute);
		else
			EXPECT_EQ(execute_command, nullptr);
		EXPECT_STREQ(ramdisk_execute_command, tc.rdexecute);
		EXPECT_STREQ(argv_init[0], "init");
		unsigned i = 0;
		for (; i < 4 && tc.args[i]; i++)
			EXPECT_STREQ(argv_init[i + 1], tc.args[i]);
		EXPECT_EQ(argv_init[i + 1], nullptr);
		execute_command = saved_execute;
		ramdisk_execute_command = saved_rd;
	}
}

OVTEST(boot_options, a_full_environment_refuses_the_next_name_and_drops_the_rest)
{
	init_tables keep;
	// HOME and TERM are there already: 31 more names fill the 33 slots
	// before the terminating NULL; the 32nd is refused.
	static char words[40 * 8];
	char *p = words;
	for (int i = 0; i < MAX_INIT_ENVS; i++) {
		*p++ = 'a' + i / 26;
		*p++ = 'a' + i % 26;
		*p++ = '=';
		*p++ = '1';
		*p++ = ' ';
	}
	strcpy(p, "TERM=dumb");
	EXPECT_EQ(boot_parse(words), nullptr);
	EXPECT_STREQ(envp_init[MAX_INIT_ENVS], "be=1");
	EXPECT_EQ(envp_init[MAX_INIT_ENVS + 1], nullptr);
	EXPECT_STREQ(panic_later, "env");
	EXPECT_STREQ(panic_param, "bf=1");
	// Once a panic is pending, later words are dropped.
	EXPECT_STREQ(envp_init[1], "TERM=ovrin");
}
