// Stand-in for the sysctl value handlers until they are built: the integer
// handlers read and write an entry's values as text, one call at a time
// (no partial reads or writes across calls), over a kernel buffer, and the
// string handler a string entry; the vm table holds the entries of the
// memory helpers.  Nothing registers the table.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mmap.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sprintf.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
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

int proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (table->maxlen != sizeof(unsigned int))
		return -EINVAL;
	return do_vec<unsigned int>(table, write, buffer, lenp, ppos, false);
}

int proc_dopipe_max_size(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return do_vec<unsigned int>(table, write, buffer, lenp, ppos, false);
	unsigned int value;
	struct ctl_table t = *table;
	t.data = &value;
	t.maxlen = sizeof(value);
	int err = do_vec<unsigned int>(&t, write, buffer, lenp, ppos, false);
	if (err)
		return err;
	unsigned int size = round_pipe_size(value);
	if (!size)
		return -EINVAL;
	*static_cast<unsigned int *>(table->data) = size;
	return 0;
}

// Writes continue at the file position (nothing happens beyond the
// string's end) and stop at a NUL or newline; a read gives the string and
// a newline when there is room.
int proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!table->data || !table->maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	char *data = static_cast<char *>(table->data);
	size_t maxlen = size_t(table->maxlen);
	if (write) {
		size_t len = strnlen(data, maxlen - 1);
		if (*ppos < 0 || size_t(*ppos) > len)
			return 0;
		const char *in = static_cast<const char *>(buffer);
		size_t i = size_t(*ppos);
		for (size_t n = 0; n < *lenp && i < maxlen - 1 && in[n] && in[n] != '\n'; n++)
			data[i++] = in[n];
		data[i] = 0;
		*ppos += loff_t(*lenp);
		return 0;
	}
	size_t len = strnlen(data, maxlen);
	if (*ppos < 0 || size_t(*ppos) > len) {
		*lenp = 0;
		return 0;
	}
	len -= size_t(*ppos);
	if (len > *lenp)
		len = *lenp;
	char *out = static_cast<char *>(buffer);
	memcpy(out, data + *ppos, len);
	if (len < *lenp)
		out[len++] = '\n';
	*lenp = len;
	*ppos += loff_t(len);
	return 0;
}

struct ctl_table vm_table[] = {
	{.procname = "overcommit_memory", .data = &sysctl_overcommit_memory, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = overcommit_policy_handler, .extra1 = &zero_int, .extra2 = &two_int},
	{.procname = "overcommit_ratio", .data = &sysctl_overcommit_ratio, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = overcommit_ratio_handler},
	{.procname = "overcommit_kbytes", .data = &sysctl_overcommit_kbytes, .maxlen = sizeof(unsigned long),
	 .mode = 0644, .proc_handler = overcommit_kbytes_handler},
	{.procname = "user_reserve_kbytes", .data = &sysctl_user_reserve_kbytes, .maxlen = sizeof(unsigned long),
	 .mode = 0644, .proc_handler = proc_doulongvec_minmax},
	{.procname = "admin_reserve_kbytes", .data = &sysctl_admin_reserve_kbytes, .maxlen = sizeof(unsigned long),
	 .mode = 0644, .proc_handler = proc_doulongvec_minmax},
	{.procname = "max_map_count", .data = &sysctl_max_map_count, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &zero_int},
	{.procname = "legacy_va_layout", .data = &sysctl_legacy_va_layout, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &zero_int},
	{.procname = "mmap_rnd_bits", .data = &mmap_rnd_bits, .maxlen = sizeof(int), .mode = 0600,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &mmap_rnd_bits_min, .extra2 = &mmap_rnd_bits_max},
	{.procname = "mmap_min_addr", .data = &dac_mmap_min_addr, .maxlen = sizeof(unsigned long), .mode = 0644,
	 .proc_handler = mmap_min_addr_handler},
	{.procname = "page-cluster", .data = &page_cluster, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &zero_int},
	{},
};

} // extern "C"
