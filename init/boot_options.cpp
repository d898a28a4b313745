// Boot options of the command line that are no kernel parameters: the
// early ones (run before memory is set up), the older handlers registered
// with __setup, and the words left over, which become the first program's
// arguments and environment.
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

extern "C" {
// Filled by the architecture's set-up from the boot data.
char boot_command_line[COMMAND_LINE_SIZE];

const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=ovrin", nullptr};
const char *panic_later, *panic_param;
// The whole boot line, kept for the per-level parses of the initcalls.
char *saved_command_line;
}

namespace {

char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;
bool early_param_done __initdata;

int do_early_param(char *param, char *val, const char *unused, void *arg)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

// parse_args cut the word at the "=" (and dropped an opening quote of the
// value); put it back together as "name=value".
void repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

// Appends word to a NULL-terminated table of MAX_INIT_ARGS + 2 slots, or
// replaces the entry whose first match_len bytes equal the word's; a full
// table leaves the word out and remembers it for the later panic.
void add_to_table(const char **table, const char *word, size_t match_len, const char *kind)
{
	unsigned i;
	for (i = 0; table[i]; i++)
		if (match_len && strncmp(word, table[i], match_len) == 0)
			break;
	if (i > MAX_INIT_ARGS) {
		panic_later = kind;
		panic_param = word;
		return;
	}
	table[i] = word;
}

} // namespace

extern "C" void parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

extern "C" void __init parse_early_param(void)
{
	if (early_param_done)
		return;
	strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	early_param_done = true;
}

extern "C" bool obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			// Already run by parse_early_param; only a whole-name
			// match counts as handled.
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

extern "C" int unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	size_t len = strlen(param);

	repair_env_string(param, val);

	if (obsolete_checksetup(param))
		return 0;

	// A parameter of a module that is not built in.
	if (memchr(param, '.', len))
		return 0;

	if (panic_later)
		return 0;

	if (val)
		add_to_table(envp_init, param, len + 1, "env");
	else
		add_to_table(argv_init, param, 0, "init");
	return 0;
}

extern "C" int set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	add_to_table(argv_init, param, 0, "init");
	return 0;
}

// The first program: "init=" names it; "rdinit=" names the one looked for
// in the initial root file system.  Either drops the arguments collected
// before it, so that only the words after it reach that program.
extern "C" {
char *execute_command;
char *ramdisk_execute_command = const_cast<char *>("/init");
}

namespace {

void __init drop_init_args()
{
	for (unsigned i = 1; i <= MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

int __init init_setup(char *str)
{
	execute_command = str;
	drop_init_args();
	return 1;
}
__setup("init=", init_setup);

int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	drop_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

} // namespace
