/* AppArmor under no_new_privs, as an ordinary user meets it: a change
 * may only narrow the confinement in force when the flag was first seen.
 * The same profile after root replaced it is the same profile (exec and
 * change_profile go on), stacking narrows (change_profile "&name" and an
 * exec rule that stacks), and leaving a profile widens (a change to
 * another profile, an exec that drops one profile of a stack). */
#include <ovrin/prctl.h>

#include "apparmor_fixture.h"

#define SELF "/bin/apparmor_nnp"
#define CHANGE_PROFILE 0x80000000u
#define PATH_MEDIATE_DELETED 0x10000

/* a stays itself on exec and may change to itself or to b; b's exec
 * leads to a; st's exec stacks b on st.  Each may ask for a change. */
#define ATTR                                                                      \
	{                                                                         \
		"/proc/" RULE_DIGITS_TEXT "/attr/apparmor/current", BOTH(R_WRITE) \
	}
static const struct rule a_rules[] = {
	console, ATTR, {SELF, BOTH(R_EXEC | R_MAP | X_INHERIT)}, {"nnp-a", CHANGE_PROFILE}, {"nnp-b", CHANGE_PROFILE},
};
static const struct rule table_rules[] = {console, ATTR, {SELF, BOTH(R_EXEC | R_MAP | X_TABLE0)}};
static const struct rule stack_rules[] = {console, ATTR, {SELF, BOTH(R_EXEC | R_MAP | X_TABLE0 | X_INHERIT)}};
static const struct profile profiles[] = {
	{"nnp-a", 0, 0, 0, a_rules, 5, 0},
	{"nnp-b", 0, 0, 0, table_rules, 3, "nnp-a"},
	{"nnp-st", 0, 0, 0, stack_rules, 3, "&nnp-b"},
};

/* The pipes to the case: a word on arrived (what, and from whom: 'r'
 * ready for the profiles to be replaced, 'a' arrived under the new
 * label), then a byte back on go. */
static int arrived_w = -1, go_r = -1;

struct note {
	int what;
	int pid;
};

static int tell(int what)
{
	struct note n = {what, (int)sys_getpid()};
	char g;
	return sys_write(arrived_w, &n, sizeof n) == sizeof n && sys_read(go_r, &g, 1) == 1;
}

static int number_of(const char *q)
{
	int n = 0;
	while (*q >= '0' && *q <= '9')
		n = n * 10 + (*q++ - '0');
	return n;
}

static long change(const char *name)
{
	char cmd[64];
	strcpy(cmd, "changeprofile ");
	strcpy(cmd + strlen(cmd), name);
	long r = write_text("/proc/self/attr/apparmor/current", cmd);
	return r == (long)strlen(cmd) ? 0 : r;
}

/* Runs this program again in mode (with the pipes and then more), or
 * the exec's error. */
static long exec_self(const char *mode, const char *action, const char *target)
{
	static char w[16], g[16];
	number(w, arrived_w);
	number(g, go_r);
	char *argv[] = {SELF, (char *)mode, w, g, (char *)action, (char *)target, 0};
	return sys_execve(SELF, argv, 0);
}

/* An exec (which says it arrived) or a change (which says so itself):
 * 0 once the case has seen the label, else the error. */
static long act(const char *action, const char *target)
{
	if (!strcmp(action, "exec"))
		return exec_self("arrived", "-", "-");
	long r = change(target);
	if (!r && !tell('a'))
		r = -1001;
	return r;
}

int main(int argc, char **argv)
{
	if (argc > 3 && !strcmp(argv[1], "arrived")) {
		arrived_w = number_of(argv[2]);
		go_r = number_of(argv[3]);
		return tell('a') ? 0 : 99;
	}
	if (argc > 5 && !strcmp(argv[1], "hold")) {
		arrived_w = number_of(argv[2]);
		go_r = number_of(argv[3]);
		if (!tell('r'))
			return 98;
		/* A child made now has the new profile's label already, and
		 * the flag's label is still the replaced profile's. */
		long pid = sys_fork();
		if (pid == 0)
			sys_exit((int)-act(argv[4], argv[5]));
		return (int)exit_code(pid);
	}
	return utest_run(argc > 0 ? argv[0] : 0);
}

static const struct nnp_row {
	const char *start;  /* the label no_new_privs is set under */
	int replaced;	    /* the profiles replaced after an exec saw the flag */
	const char *action; /* "exec" this program, or "change" to target */
	const char *target;
	long result;
	const char *label; /* the label afterwards */
} rows[] = {
	{"nnp-a", 0, "exec", 0, 0, "nnp-a (enforce)\n"},
	{"nnp-a", 1, "exec", 0, 0, "nnp-a (enforce)\n"},
	{"nnp-a", 1, "change", "nnp-a", 0, "nnp-a (enforce)\n"},
	{"nnp-a", 0, "change", "&nnp-b", 0, "nnp-a//&nnp-b (enforce)\n"},
	{"nnp-a", 0, "change", "nnp-b", -EPERM, ""},
	/* a stays, b leads to a: b's confinement would go. */
	{"nnp-a//&nnp-b", 0, "exec", 0, -EPERM, ""},
	{"nnp-st", 0, "exec", 0, 0, "nnp-b//&nnp-st (enforce)\n"},
};

static int as_nobody(void)
{
	return !sys_setgroups(0, 0) && !sys_setresgid(65534, 65534, 65534) && !sys_setresuid(65534, 65534, 65534);
}

/* The row's result, with the label it ended under. */
static long run_row(const struct nnp_row *row, char *label, long size)
{
	int arrived[2], go[2];
	if (sys_pipe2(arrived, 0) || sys_pipe2(go, 0))
		return -1000;
	long pid = sys_fork();
	if (pid == 0) {
		arrived_w = arrived[1];
		go_r = go[0];
		if (!as_nobody() || change(row->start))
			sys_exit(100);
		sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
		if (row->replaced)
			sys_exit((int)-exec_self("hold", row->action, row->target ? row->target : "-"));
		sys_exit((int)-act(row->action, row->target));
	}
	sys_close(arrived[1]);
	sys_close(go[0]);
	label[0] = 0;
	long result = 0;
	struct note n;
	while (sys_read(arrived[0], &n, sizeof n) == sizeof n) {
		if (n.what == 'r') {
			/* Each time changed, so that no replacement is
			 * skipped as the same profile. */
			static struct profile again[3];
			static unsigned int replacements;
			memcpy(again, profiles, sizeof again);
			for (int i = 0; i < 3; i++)
				again[i].path_flags = ++replacements & 1 ? PATH_MEDIATE_DELETED : 0;
			if (load(again, 3))
				result = -1002;
		} else {
			char path[64];
			strcpy(path, "/proc/");
			number(path + 6, n.pid);
			strcpy(path + strlen(path), "/attr/apparmor/current");
			read_attr(path, label, size);
		}
		sys_write(go[1], "g", 1);
	}
	long code = exit_code(pid);
	sys_close(arrived[0]);
	sys_close(go[1]);
	return result ? result : -code;
}

UTEST(no_new_privs_lets_only_narrowing_changes_through)
{
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	LOAD(profiles, 3);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		static char label[96];
		long r = run_row(&rows[i], label, sizeof label);
		if (r != rows[i].result || strcmp(label, rows[i].label) != 0)
			utest_fail(__FILE__, __LINE__, rows[i].start, "%s%s %s: %ld (%s) != %ld (%s)",
				   rows[i].replaced ? "replaced, " : "", rows[i].action,
				   rows[i].target ? rows[i].target : "", r, label, rows[i].result, rows[i].label);
	}
	/* The exec that would leave b is recorded for each profile. */
	UT_EXPECT_EQ(log_count("operation=\"exec\" info=\"no new privs\" error=-1 profile=\"nnp-b\"",
			       " name=\"" SELF "\"", 1),
		     1);
	for (unsigned int i = 0; i < 3; i++)
		write_text(AA "/.remove", profiles[i].name);
}
