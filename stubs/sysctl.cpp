// Stand-in for the sysctl core until /proc/sys is built: the integer
// handlers read and write an entry's values as text, one call at a time
// (no partial reads or writes across calls), over a kernel buffer; the vm
// table holds the entries of the memory helpers.  Nothing registers the
// table.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mmap.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {

constexpr size_t TEXT_MAX = 64;

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n';
}

template <class T> int read_values(const ctl_table *table, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (*ppos || !*lenp) {
		*lenp = 0;
		return 0;
	}
	char text[TEXT_MAX];
	size_t len = 0;
	const T *v = static_cast<const T *>(table->data);
	for (size_t i = 0; i < table->maxlen / sizeof(T) && len < sizeof(text); i++) {
		if (T(-1) < T(0))
			len += snprintf(text + len, sizeof(text) - len, "%s%ld", i ? "\t" : "", long(v[i]));
		else
			len += snprintf(text + len, sizeof(text) - len, "%s%lu", i ? "\t" : "", (unsigned long)v[i]);
	}
	if (len < sizeof(text))
		text[len++] = '\n';
	if (len > *lenp)
		len = *lenp;
	memcpy(buffer, text, len);
	*lenp = len;
	*ppos += len;
	return 0;
}

// All values are parsed and checked before any is stored.
template <class T> int write_values(const ctl_table *table, const void *buffer, size_t *lenp, loff_t *ppos,
				    bool bounded)
{
	char text[TEXT_MAX];
	if (*lenp >= sizeof(text))
		return -EINVAL;
	memcpy(text, buffer, *lenp);
	text[*lenp] = 0;
	constexpr size_t MAX_VALUES = 4;
	T parsed[MAX_VALUES];
	size_t n = 0, count = table->maxlen / sizeof(T);
	char *p = text;
	while (n < count && n < MAX_VALUES) {
		while (is_space(*p))
			p++;
		if (!*p)
			break;
		char *end;
		bool negative = *p == '-';
		if (negative && T(-1) > T(0))
			return -EINVAL;
		T value = T(-1) < T(0) ? T(simple_strtol(p, &end, 0)) : T(simple_strtoul(p, &end, 0));
		if (end == p || (*end && !is_space(*end)))
			return -EINVAL;
		if (bounded && ((table->extra1 && value < *static_cast<const T *>(table->extra1)) ||
				(table->extra2 && value > *static_cast<const T *>(table->extra2))))
			return -EINVAL;
		parsed[n++] = value;
		p = end;
	}
	if (!n)
		return -EINVAL;
	memcpy(table->data, parsed, n * sizeof(T));
	*ppos += *lenp;
	return 0;
}

template <class T> int do_vec(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, bool bounded)
{
	if (!table->data || !table->maxlen)
		return -EINVAL;
	return write ? write_values<T>(table, buffer, lenp, ppos, bounded) : read_values<T>(table, buffer, lenp, ppos);
}

int zero_int = 0, two_int = 2;

} // namespace

extern "C" {

int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_vec<int>(table, write, buffer, lenp, ppos, false);
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_vec<int>(table, write, buffer, lenp, ppos, true);
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_vec<unsigned long>(table, write, buffer, lenp, ppos, true);
}

struct ctl_table vm_table[] = {
	{"overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644, overcommit_policy_handler, &zero_int,
	 &two_int},
	{"overcommit_ratio", &sysctl_overcommit_ratio, sizeof(int), 0644, overcommit_ratio_handler, nullptr, nullptr},
	{"overcommit_kbytes", &sysctl_overcommit_kbytes, sizeof(unsigned long), 0644, overcommit_kbytes_handler,
	 nullptr, nullptr},
	{"user_reserve_kbytes", &sysctl_user_reserve_kbytes, sizeof(unsigned long), 0644, proc_doulongvec_minmax,
	 nullptr, nullptr},
	{"admin_reserve_kbytes", &sysctl_admin_reserve_kbytes, sizeof(unsigned long), 0644, proc_doulongvec_minmax,
	 nullptr, nullptr},
	{"max_map_count", &sysctl_max_map_count, sizeof(int), 0644, proc_dointvec_minmax, &zero_int, nullptr},
	{"legacy_va_layout", &sysctl_legacy_va_layout, sizeof(int), 0644, proc_dointvec_minmax, &zero_int, nullptr},
	{"mmap_rnd_bits", &mmap_rnd_bits, sizeof(int), 0600, proc_dointvec_minmax, &mmap_rnd_bits_min,
	 &mmap_rnd_bits_max},
	{},
};

} // extern "C"
