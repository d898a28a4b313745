/* What on the kernel's log is a fault: the monitor's scanner on the board
 * and the host's console scanner share the list. */
#include <user/string.h>

#include "monitor.h"

static const struct {
	const char *text, *kind;
} faults[] = {
	{"Internal error:", "Oops"},
	{"Unable to handle kernel", "Oops"},
	{"kernel BUG at", "BUG"},
	{"BUG: soft lockup", "soft lockup"},
	{"BUG: ", "BUG"},
	{"WARNING: CPU:", "WARNING"},
	{"refcount_t:", "refcount"},
	{"blocked for more than", "hung task"},
	{"detected stall", "RCU stall"},
	{"detected stalls", "RCU stall"},
	{"list_add corruption", "list corruption"},
	{"list_del corruption", "list corruption"},
	{"Kernel panic - not syncing", "panic"},
	{"Kernel memory overwrite attempt", "usercopy"},
	{"Kernel memory exposure attempt", "usercopy"},
	{"detected buffer overflow", "buffer overflow"},
	{"Bad page state", "BUG"},
};

static const char *find(const char *s, const char *t)
{
	__kernel_size_t n = strlen(t);
	for (; *s; s++)
		if (*s == *t && !strncmp(s, t, n))
			return s;
	return 0;
}

const char *fz_fault_kind(const char *line)
{
	for (unsigned int i = 0; i < sizeof faults / sizeof faults[0]; i++)
		if (find(line, faults[i].text))
			return faults[i].kind;
	return 0;
}

static long number_at(const char *p)
{
	long v = -1;
	for (; *p >= '0' && *p <= '9'; p++)
		v = (v < 0 ? 0 : v * 10) + (*p - '0');
	return v;
}

long fz_fault_pid(const char *line)
{
	const char *p = find(line, "PID: ");
	if (p)
		return number_at(p + 5);
	/* "[comm:pid]" of a lockup, "task comm:pid" of a hung task */
	p = find(line, "INFO: task ");
	if (!p)
		p = find(line, "stuck for ");
	if (p) {
		const char *colon = 0;
		for (const char *q = p; *q && *q != '\n'; q++)
			if (*q == ':')
				colon = q;
		if (colon)
			return number_at(colon + 1);
	}
	return -1;
}
