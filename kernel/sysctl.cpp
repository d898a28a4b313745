// The generic sysctl value handlers: the text a /proc/sys file shows for
// a variable (strings, int, unsigned int, byte and unsigned long vectors
// with bounds, jiffies in seconds, user ticks or milliseconds, booleans,
// bitmaps as range lists, pipe sizes) and the parsing of what is written
// to it.  Handlers work in place on the kernel buffer the file layer
// filled (NUL-terminated), one value per call: a numeric value is read
// whole from position 0, and how a write at another position is taken is
// up to kernel.sysctl_writes_strict.
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/ctype.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/jump_label.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>

#include <asm/memory.h>
#include <asm/param.h>

extern "C" {
constinit int sysctl_writes_strict = SYSCTL_WRITES_STRICT;
}

namespace {

// A number never needs more: 20 digits of a 64-bit value and a sign.
constexpr size_t TMPBUFLEN = 22;

// What may follow a number of a vector.
constexpr char proc_wspace_sep[] = {' ', '\t', '\n'};

// Writes are cut here (a page less its terminator).
constexpr size_t WRITE_MAX = PAGE_SIZE - 1;

bool is_wspace(char c)
{
	return c == ' ' || c == '\t' || c == '\n';
}

// Skips whitespace; the bytes skipped.
size_t proc_skip_spaces(char **buf, size_t left)
{
	size_t n = 0;
	while (n < left && is_wspace((*buf)[n]))
		n++;
	*buf += n;
	return n;
}

void proc_skip_char(char **buf, size_t *size, char v)
{
	while (*size && **buf == v) {
		(*size)--;
		(*buf)++;
	}
}

// Parses with the base of the text (0x hexadecimal, 0 octal, decimal):
// non-zero on overflow or a value past an unsigned long.
int strtoul_lenient(const char *cp, char **endp, unsigned long *res)
{
	unsigned int base = 0;
	unsigned long long result;
	cp = _parse_integer_fixup_radix(cp, &base);
	unsigned int rv = _parse_integer(cp, base, &result);
	if ((rv & KSTRTOX_OVERFLOW) || result != (unsigned long)result)
		return -ERANGE;
	cp += rv;
	*endp = const_cast<char *>(cp);
	*res = (unsigned long)result;
	return 0;
}

// One number at *buf: at most TMPBUFLEN - 1 bytes are looked at, a
// leading "-" makes it negative, a digit must follow, and what comes
// after it must be one of perm_tr (returned in *tr).  The cursor moves
// past the number only.
int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr, size_t perm_tr_len,
		  char *tr)
{
	char tmp[TMPBUFLEN];
	if (!*size)
		return -EINVAL;
	size_t len = *size;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	char *p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit(*p))
		return -EINVAL;
	if (strtoul_lenient(p, &p, val))
		return -EINVAL;
	len = size_t(p - tmp);
	// A number that fills the window may go on past it: refused rather
	// than taken as two numbers or with a stray tail.
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

// Decimal, written out by hand: every numeric read passes here.
void proc_put_long(char **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN];
	char *p = tmp + sizeof(tmp);
	do {
		*--p = char('0' + val % 10);
		val /= 10;
	} while (val);
	if (neg)
		*--p = '-';
	size_t len = size_t(tmp + sizeof(tmp) - p);
	if (len > *size)
		len = *size;
	memcpy(*buf, p, len);
	*size -= len;
	*buf += len;
}

void proc_put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		**buf = c;
		(*buf)++;
		(*size)--;
	}
}

void warn_sysctl_write(struct ctl_table *table)
{
	pr_warn_once("%s wrote to %s when file position was not 0!\n"
		     "This will not be supported in the future. To silence this\n"
		     "warning, set kernel.sysctl_writes_strict = -1\n",
		     current->comm, table->procname);
}

// Whether a write at *ppos is to be ignored.
bool proc_first_pos_non_zero_ignore(loff_t *ppos, struct ctl_table *table)
{
	if (!*ppos)
		return false;
	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN:
		warn_sysctl_write(table);
		return false;
	default:
		return false;
	}
}

// Whether a handler has nothing to do: no variable, nothing asked for, or
// a numeric read that does not start at 0.
bool nothing_to_do(const void *data, const struct ctl_table *table, int write, size_t *lenp, loff_t *ppos)
{
	if (!data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return true;
	}
	return false;
}

// Converts between one element and its number (magnitude and sign):
// non-zero when the value cannot be taken.
using int_conv = int (*)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*negp) {
			if (*lvalp > (unsigned long)INT_MAX + 1)
				return -EINVAL;
			*valp = int(-*lvalp);
		} else {
			if (*lvalp > (unsigned long)INT_MAX)
				return -EINVAL;
			*valp = int(*lvalp);
		}
	} else {
		int val = *valp;
		*negp = val < 0;
		*lvalp = val < 0 ? -(unsigned long)val : (unsigned long)val;
	}
	return 0;
}

struct do_proc_dointvec_minmax_conv_param {
	const int *min;
	const int *max;
};

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_dointvec_minmax_conv_param *>(data);
	// Into a temporary first: a value out of range leaves the element.
	int tmp;
	int ret = do_proc_dointvec_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		*valp = tmp;
	}
	return 0;
}

void magnitude_of(int val, bool *negp, unsigned long *lvalp)
{
	*negp = val < 0;
	*lvalp = val < 0 ? -(unsigned long)val : (unsigned long)val;
}

int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > (unsigned long)(INT_MAX / HZ))
			return 1;
		*valp = *negp ? -int(*lvalp * HZ) : int(*lvalp * HZ);
	} else {
		magnitude_of(*valp, negp, lvalp);
		*lvalp /= HZ;
	}
	return 0;
}

__cold int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (USER_HZ<HZ && * lvalp>(unsigned long)(INT_MAX / HZ) * USER_HZ)
			return 1;
		*valp = int(clock_t_to_jiffies(*negp ? -*lvalp : *lvalp));
	} else {
		magnitude_of(*valp, negp, lvalp);
		*lvalp = (unsigned long)jiffies_to_clock_t(*lvalp);
	}
	return 0;
}

__cold int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		unsigned long jif = __msecs_to_jiffies(unsigned(*negp ? -*lvalp : *lvalp));
		if (jif > (unsigned long)INT_MAX)
			return 1;
		*valp = int(jif);
	} else {
		magnitude_of(*valp, negp, lvalp);
		*lvalp = jiffies_to_msecs(*lvalp);
	}
	return 0;
}

int __do_proc_dointvec(void *tbl_data, struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		       int_conv conv, void *data)
{
	if (nothing_to_do(tbl_data, table, write, lenp, ppos))
		return 0;
	int *i = static_cast<int *>(tbl_data);
	int vleft = table->maxlen / int(sizeof(*i));
	size_t left = *lenp;
	char *p = static_cast<char *>(buffer);
	char *out = p;
	bool first = true;
	int err = 0;
	if (!conv)
		conv = do_proc_dointvec_conv;
	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_MAX)
			left = WRITE_MAX;
	}
	for (; left && vleft--; i++, first = false) {
		unsigned long lval;
		bool neg;
		if (write) {
			left -= proc_skip_spaces(&p, left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				proc_put_char(&out, &left, '\t');
			proc_put_long(&out, &left, lval, neg);
		}
	}
	if (!write && !first && left && !err)
		proc_put_char(&out, &left, '\n');
	if (write && !err && left)
		left -= proc_skip_spaces(&p, left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += loff_t(*lenp);
	return err;
}

int do_proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, int_conv conv,
		     void *data)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

using uint_conv = int (*)(unsigned long *lvalp, unsigned int *valp, int write, void *data);

__cold int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		*valp = unsigned(*lvalp);
	} else {
		*lvalp = *valp;
	}
	return 0;
}

struct do_proc_douintvec_minmax_conv_param {
	const unsigned int *min;
	const unsigned int *max;
};

__cold int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_douintvec_minmax_conv_param *>(data);
	unsigned int tmp;
	int ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		*valp = tmp;
	}
	return 0;
}

__cold int do_proc_dopipe_max_size_conv(unsigned long *lvalp, unsigned int *valp, int write, void *)
{
	if (write) {
		unsigned int val = round_pipe_size(*lvalp);
		if (!val)
			return -EINVAL;
		*valp = val;
	} else {
		*lvalp = *valp;
	}
	return 0;
}

int do_proc_douintvec_w(unsigned int *tbl_data, struct ctl_table *table, void *buffer, size_t *lenp, loff_t *ppos,
			uint_conv conv, void *data)
{
	if (proc_first_pos_non_zero_ignore(ppos, table)) {
		*ppos += loff_t(*lenp);
		return 0;
	}
	size_t left = *lenp;
	if (left > WRITE_MAX)
		left = WRITE_MAX;
	char *p = static_cast<char *>(buffer);
	left -= proc_skip_spaces(&p, left);
	if (!left)
		return -EINVAL;
	unsigned long lval;
	bool neg;
	int err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
	if (err || neg)
		return -EINVAL;
	if (conv(&lval, tbl_data, 1, data))
		return -EINVAL;
	return 0;
}

int do_proc_douintvec_r(unsigned int *tbl_data, void *buffer, size_t *lenp, loff_t *ppos, uint_conv conv, void *data)
{
	size_t left = *lenp;
	char *out = static_cast<char *>(buffer);
	unsigned long lval;
	int err = 0;
	if (conv(&lval, tbl_data, 0, data)) {
		err = -EINVAL;
	} else {
		proc_put_long(&out, &left, lval, false);
		proc_put_char(&out, &left, '\n');
	}
	*lenp -= left;
	*ppos += loff_t(*lenp);
	return err;
}

__cold int do_proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			     uint_conv conv, void *data)
{
	if (nothing_to_do(table->data, table, write, lenp, ppos))
		return 0;
	// One element only.
	if (table->maxlen / int(sizeof(unsigned int)) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	if (!conv)
		conv = do_proc_douintvec_conv;
	auto *i = static_cast<unsigned int *>(table->data);
	if (write)
		return do_proc_douintvec_w(i, table, buffer, lenp, ppos, conv, data);
	return do_proc_douintvec_r(i, buffer, lenp, ppos, conv, data);
}

// A written value becomes value * convmul / convdiv; a read shows
// element * convdiv / convmul.
__cold int __do_proc_doulongvec_minmax(void *data, struct ctl_table *table, int write, void *buffer, size_t *lenp,
				       loff_t *ppos, unsigned long convmul, unsigned long convdiv)
{
	if (nothing_to_do(data, table, write, lenp, ppos))
		return 0;
	auto *i = static_cast<unsigned long *>(data);
	auto *min = static_cast<const unsigned long *>(table->extra1);
	auto *max = static_cast<const unsigned long *>(table->extra2);
	unsigned long vleft = (unsigned long)table->maxlen / sizeof(unsigned long);
	size_t left = *lenp;
	char *p = static_cast<char *>(buffer);
	char *out = p;
	bool first = true;
	int err = 0;
	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_MAX)
			left = WRITE_MAX;
	}
	for (; left && vleft--; i++, first = false) {
		unsigned long val;
		if (write) {
			bool neg;
			left -= proc_skip_spaces(&p, left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &val, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
			if (err)
				break;
			// A negative number keeps its element.
			if (neg)
				continue;
			// A product past an unsigned long would store a
			// wrapped value: refused.
			unsigned long scaled;
			if (__builtin_mul_overflow(convmul, val, &scaled)) {
				err = -EINVAL;
				break;
			}
			val = scaled / convdiv;
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*i, val);
		} else {
			val = convdiv * READ_ONCE(*i) / convmul;
			if (!first)
				proc_put_char(&out, &left, '\t');
			proc_put_long(&out, &left, val, false);
		}
	}
	if (!write && !first && left && !err)
		proc_put_char(&out, &left, '\n');
	if (write && !err)
		left -= proc_skip_spaces(&p, left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += loff_t(*lenp);
	return err;
}

int _proc_do_string(char *data, int maxlen, int write, char *buffer, size_t *lenp, loff_t *ppos)
{
	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	size_t max = size_t(maxlen);
	if (write) {
		size_t len;
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			// Only continue a string, never leave a gap in it.
			len = strnlen(data, max);
			if (len > max - 1)
				len = max - 1;
			if (*ppos < 0 || size_t(*ppos) > len)
				return 0;
			len = size_t(*ppos);
		} else {
			len = 0;
		}
		*ppos += loff_t(*lenp);
		for (size_t n = 0; n < *lenp && len < max - 1; n++) {
			char c = buffer[n];
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		size_t len = strnlen(data, max);
		if (*ppos < 0 || size_t(*ppos) > len) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= size_t(*ppos);
		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp)
			buffer[len++] = '\n';
		*lenp = len;
		*ppos += loff_t(len);
	}
	return 0;
}

} // namespace

extern "C" {

__cold int proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// A write at a non-zero position is only warned about: a string
	// goes on from there.
	if (write)
		proc_first_pos_non_zero_ignore(ppos, table);
	return _proc_do_string(static_cast<char *>(table->data), table->maxlen, write, static_cast<char *>(buffer),
			       lenp, ppos);
}

__cold int proc_dobool(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (table->maxlen != sizeof(bool))
		return -EINVAL;
	bool *data = static_cast<bool *>(table->data);
	int val = data && READ_ONCE(*data);
	struct ctl_table tmp = *table;
	tmp.maxlen = sizeof(val);
	tmp.data = data ? &val : nullptr;
	int res = proc_dointvec(&tmp, write, buffer, lenp, ppos);
	if (res)
		return res;
	if (write && data)
		WRITE_ONCE(*data, val != 0);
	return 0;
}

int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, nullptr, nullptr);
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	do_proc_dointvec_minmax_conv_param param = {
		static_cast<const int *>(table->extra1),
		static_cast<const int *>(table->extra2),
	};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

__cold int proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, nullptr);
}

__cold int proc_douintvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	do_proc_douintvec_minmax_conv_param param = {
		static_cast<const unsigned int *>(table->extra1),
		static_cast<const unsigned int *>(table->extra2),
	};
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
}

__cold int proc_dou8vec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static constexpr unsigned int u8_min = 0, u8_max = 255;
	if (table->maxlen != sizeof(u8))
		return -EINVAL;
	do_proc_douintvec_minmax_conv_param param = {&u8_min, &u8_max};
	if (table->extra1) {
		param.min = static_cast<const unsigned int *>(table->extra1);
		if (*param.min > 255U)
			return -EINVAL;
	}
	if (table->extra2) {
		param.max = static_cast<const unsigned int *>(table->extra2);
		if (*param.max > 255U)
			return -EINVAL;
	}
	u8 *data = static_cast<u8 *>(table->data);
	unsigned int val = data ? READ_ONCE(*data) : 0;
	struct ctl_table tmp = *table;
	tmp.maxlen = sizeof(val);
	tmp.data = data ? &val : nullptr;
	int res = do_proc_douintvec(&tmp, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res)
		return res;
	if (write && data)
		WRITE_ONCE(*data, u8(val));
	return 0;
}

__cold int proc_dopipe_max_size(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_dopipe_max_size_conv, nullptr);
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

__cold int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv, nullptr);
}

__cold int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

__cold int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, 1, 1);
}

__cold int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					     loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, HZ, 1000);
}

__cold int proc_do_large_bitmap(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	size_t left = *lenp;
	unsigned long bitmap_len = (unsigned long)table->maxlen;
	unsigned long *bitmap = table->data ? *static_cast<unsigned long **>(table->data) : nullptr;
	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	unsigned long *tmp_bitmap = nullptr;
	int err = 0;
	if (write) {
		static constexpr char tr_a[] = {'-', ',', '\n'}, tr_b[] = {',', '\n', 0};
		char *p = static_cast<char *>(buffer);
		char c = 0;
		// What lies past the cut is left for the next write.
		size_t skipped = 0;
		if (left > WRITE_MAX) {
			left = WRITE_MAX;
			skipped = *lenp - left;
		}
		tmp_bitmap = bitmap_zalloc(unsigned(bitmap_len), GFP_KERNEL);
		if (!tmp_bitmap)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			// A number cut in the middle is given back whole.
			size_t saved_left = left;
			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			if (left <= 1 && skipped) {
				left = saved_left;
				break;
			}
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				p++;
				left--;
			}
			if (c == '-') {
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (!left && skipped) {
					left = saved_left;
					break;
				}
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}
			bitmap_set(tmp_bitmap, unsigned(val_a), unsigned(val_b - val_a + 1));
			proc_skip_char(&p, &left, '\n');
		}
		left += skipped;
	} else {
		char *out = static_cast<char *>(buffer);
		unsigned long bit_a, bit_b = 0;
		bool first = true;
		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first)
				proc_put_char(&out, &left, ',');
			proc_put_long(&out, &left, bit_a, false);
			if (bit_a != bit_b) {
				proc_put_char(&out, &left, '-');
				proc_put_long(&out, &left, bit_b, false);
			}
			first = false;
			bit_b++;
		}
		proc_put_char(&out, &left, '\n');
	}
	if (!err) {
		if (write) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, unsigned(bitmap_len));
			else
				bitmap_copy(bitmap, tmp_bitmap, unsigned(bitmap_len));
		}
		*lenp -= left;
		*ppos += loff_t(*lenp);
	}
	bitmap_free(tmp_bitmap);
	return err;
}

// The switch is idempotent (enable and disable set the count to 1 or 0),
// so writers need no lock of their own.
__cold int proc_do_static_key(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static constexpr int lo = 0, hi = 1;
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	auto *key = static_cast<struct static_key *>(table->data);
	int val = static_key_enabled(key);
	struct ctl_table tmp = {
		.data = &val,
		.maxlen = sizeof(val),
		.mode = table->mode,
		.extra1 = const_cast<int *>(&lo),
		.extra2 = const_cast<int *>(&hi),
	};
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret) {
		if (val)
			static_key_enable(key);
		else
			static_key_disable(key);
	}
	return ret;
}

} // extern "C"
