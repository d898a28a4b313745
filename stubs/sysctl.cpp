// Stand-in for the sysctl core until /proc/sys is built: the integer
// handlers over a kernel buffer holding one decimal number.
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {
int do_int(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, bool minmax)
{
	int *val = static_cast<int *>(table->data);
	char text[24];

	if (!write) {
		int n = snprintf(text, sizeof text, "%d\n", *val);
		size_t len = size_t(n) < *lenp ? size_t(n) : *lenp;
		memcpy(buffer, text, len);
		*lenp = len;
		*ppos += len;
		return 0;
	}

	size_t len = *lenp < sizeof text - 1 ? *lenp : sizeof text - 1;
	memcpy(text, buffer, len);
	text[len] = 0;
	int v;
	if (kstrtoint(text, 10, &v))
		return -EINVAL;
	if (minmax && ((table->extra1 && v < *static_cast<int *>(table->extra1)) ||
		       (table->extra2 && v > *static_cast<int *>(table->extra2))))
		return -EINVAL;
	*val = v;
	*ppos += *lenp;
	return 0;
}
} // namespace

extern "C" int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_int(table, write, buffer, lenp, ppos, false);
}

extern "C" int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_int(table, write, buffer, lenp, ppos, true);
}
