// Pointer extensions that print kernel objects: resources, flag words by
// name, dates, dentry and file names, block devices, clocks, device-tree
// nodes and firmware nodes.
#include <ovrin/blkdev.h>
#include <ovrin/clk.h>
#include <ovrin/ctype.h>
#include <ovrin/fs.h>
#include <ovrin/fwnode.h>
#include <ovrin/ioport.h>
#include <ovrin/of.h>
#include <ovrin/rtc.h>
#include <ovrin/string.h>
#include <ovrin/trace_flags.h>

#include "vsprintf_internal.h"
#include "vsprintf_pointer.h"

namespace vsprintf_detail {

namespace {

constexpr printf_spec make_spec(int base, int width, unsigned flags)
{
	printf_spec s = {};
	s.base = base;
	s.field_width = width;
	s.flags = flags;
	s.precision = -1;
	return s;
}

constexpr printf_spec str_spec = make_spec(10, -1, 0);
constexpr printf_spec dec_spec = make_spec(10, -1, 0);
constexpr printf_spec dec02_spec = make_spec(10, 2, ZEROPAD);
constexpr printf_spec dec04_spec = make_spec(10, 4, ZEROPAD);
constexpr printf_spec flag_spec = make_spec(16, -1, SPECIAL | SMALL);
constexpr printf_spec io_spec = make_spec(16, 6, SPECIAL | SMALL | ZEROPAD);
constexpr printf_spec mem_spec = make_spec(16, 10, SPECIAL | SMALL | ZEROPAD);
constexpr printf_spec bus_spec = make_spec(16, 2, SMALL | ZEROPAD);

char *hex_range(char *buf, char *end, u64 start, u64 stop, struct printf_spec spec)
{
	buf = number(buf, end, start, spec);
	if (start == stop)
		return buf;
	buf = put_char(buf, end, '-');
	return number(buf, end, stop, spec);
}

char *format_flags(char *buf, char *end, unsigned long flags, const struct trace_print_flags *names)
{
	for (; flags && names->mask && names->name; names++) {
		unsigned long mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, flag_spec);
	return buf;
}

char *date_str(char *buf, char *end, const struct rtc_time *tm, bool raw)
{
	int year = tm->tm_year + (raw ? 0 : 1900);
	int mon = tm->tm_mon + (raw ? 0 : 1);
	buf = number(buf, end, static_cast<unsigned>(year), dec04_spec);
	buf = put_char(buf, end, '-');
	buf = number(buf, end, static_cast<unsigned>(mon), dec02_spec);
	buf = put_char(buf, end, '-');
	return number(buf, end, static_cast<unsigned>(tm->tm_mday), dec02_spec);
}

char *time_str(char *buf, char *end, const struct rtc_time *tm)
{
	buf = number(buf, end, static_cast<unsigned>(tm->tm_hour), dec02_spec);
	buf = put_char(buf, end, ':');
	buf = number(buf, end, static_cast<unsigned>(tm->tm_min), dec02_spec);
	buf = put_char(buf, end, ':');
	return number(buf, end, static_cast<unsigned>(tm->tm_sec), dec02_spec);
}

char *rtc_str(char *buf, char *end, const struct rtc_time *tm, struct printf_spec spec, const char *fmt)
{
	bool have_t = true, have_d = true;
	int count = 2;
	if (check_pointer(&buf, end, tm, spec))
		return buf;
	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	bool raw = fmt[count] == 'r';
	char *start = buf;
	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		buf = put_char(buf, end, 'T');
	if (have_t)
		buf = time_str(buf, end, tm);
	return widen_string(buf, static_cast<int>(buf - start), end, spec);
}

// Seconds since 1970 to a calendar date (proleptic Gregorian), by eras of
// 400 years so that negative times work too.
void time64_to_rtc(time64_t t, struct rtc_time *tm)
{
	s64 days = t / 86400;
	s64 secs = t % 86400;
	if (secs < 0) {
		secs += 86400;
		days--;
	}
	tm->tm_hour = static_cast<int>(secs / 3600);
	tm->tm_min = static_cast<int>(secs / 60 % 60);
	tm->tm_sec = static_cast<int>(secs % 60);

	s64 z = days + 719468; // days since 0000-03-01
	s64 era = (z >= 0 ? z : z - 146096) / 146097;
	s64 doe = z - era * 146097;
	s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	s64 mp = (5 * doy + 2) / 153;
	s64 d = doy - (153 * mp + 2) / 5 + 1;
	s64 m = mp < 10 ? mp + 3 : mp - 9;
	s64 y = yoe + era * 400 + (m <= 2);
	tm->tm_mday = static_cast<int>(d);
	tm->tm_mon = static_cast<int>(m - 1);
	tm->tm_year = static_cast<int>(y - 1900);
	tm->tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
	tm->tm_yday = 0;
	tm->tm_isdst = 0;
}

const char *device_node_name_for_depth(const struct device_node *np, int depth)
{
	for (; np && depth; depth--)
		np = np->parent;
	return kbasename(np->full_name);
}

char *device_node_gen_full_name(const struct device_node *np, char *buf, char *end)
{
	const struct device_node *parent = np->parent;
	if (!parent)
		return string_nocheck(buf, end, "/", str_spec);
	int depth = 0;
	for (; parent->parent; depth++)
		parent = parent->parent;
	for (; depth >= 0; depth--) {
		buf = string_nocheck(buf, end, "/", str_spec);
		buf = string(buf, end, device_node_name_for_depth(np, depth), str_spec);
	}
	return buf;
}

size_t bounded_len(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

bool in_set(char c, const char *set)
{
	for (; *set; set++)
		if (c == *set)
			return true;
	return false;
}

} // namespace

char *resource_string(char *buf, char *end, const struct resource *res, struct printf_spec spec, const char *fmt)
{
	constexpr size_t rsrc = 2 * sizeof(resource_size_t) + 4;
	constexpr size_t decoded = sizeof("[mem - 64bit pref window disabled]");
	constexpr size_t raw = sizeof("[mem - flags 0x]") + 2 * sizeof(res->flags);
	char sym[2 * rsrc + (decoded > raw ? decoded : raw) + sizeof("size ")];
	char *p = sym, *pend = sym + sizeof(sym);
	bool decode = fmt[0] == 'R';
	const printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;
	*p++ = '[';
	if (res->flags & IORES_TYPE_IO) {
		p = string_nocheck(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORES_TYPE_MEM) {
		p = string_nocheck(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORES_TYPE_IRQ) {
		p = string_nocheck(p, pend, "irq ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & IORES_TYPE_DMA) {
		p = string_nocheck(p, pend, "dma ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & IORES_TYPE_BUS) {
		p = string_nocheck(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORES_UNSET)) {
		p = string_nocheck(p, pend, "size ", str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = hex_range(p, pend, res->start, res->end, *specp);
	}
	if (decode) {
		if (res->flags & IORES_MEM_64)
			p = string_nocheck(p, pend, " 64bit", str_spec);
		if (res->flags & IORES_PREFETCH)
			p = string_nocheck(p, pend, " pref", str_spec);
		if (res->flags & IORES_WINDOW)
			p = string_nocheck(p, pend, " window", str_spec);
		if (res->flags & IORES_DISABLED)
			p = string_nocheck(p, pend, " disabled", str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, flag_spec);
	}
	p = put_char(p, pend, ']');
	if (p >= pend)
		p = pend - 1;
	*p = '\0';
	return string_nocheck(buf, end, sym, spec);
}

char *flags_string(char *buf, char *end, const void *flags_ptr, struct printf_spec spec, const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;
	switch (fmt[1]) {
	case 'p':
		flags = *static_cast<const unsigned long *>(flags_ptr) & ((1UL << NR_PAGEFLAGS) - 1);
		names = pageflag_names;
		break;
	case 'v':
		flags = *static_cast<const unsigned long *>(flags_ptr);
		names = vmaflag_names;
		break;
	case 'g':
		flags = *static_cast<const gfp_t *>(flags_ptr);
		names = gfpflag_names;
		break;
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	char *start = buf;
	buf = format_flags(buf, end, flags, names);
	return widen_string(buf, static_cast<int>(buf - start), end, spec);
}

char *time_and_date(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt)
{
	switch (fmt[1]) {
	case 'R':
		return rtc_str(buf, end, static_cast<const struct rtc_time *>(ptr), spec, fmt);
	case 'T': {
		if (check_pointer(&buf, end, ptr, spec))
			return buf;
		struct rtc_time tm;
		time64_to_rtc(*static_cast<const time64_t *>(ptr), &tm);
		return rtc_str(buf, end, &tm, spec, fmt);
	}
	}
	return error_string(buf, end, "(%pt?)", spec);
}

// No lock is taken for the walk: on this uniprocessor, non-preemptible build
// a dentry cannot be freed while the printer runs.
char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec, const char *fmt)
{
	const char *array[4];
	int depth = 1, i, n;

	if (fmt[1] >= '2' && fmt[1] <= '4')
		depth = fmt[1] - '0';
	for (i = 0; i < depth; i++) {
		if (check_pointer(&buf, end, d, spec))
			return buf;
		const struct dentry *p = READ_ONCE(d->d_parent);
		array[i] = reinterpret_cast<const char *>(READ_ONCE(d->d_name.name));
		if (p == d) {
			// The root: an empty component, so the text starts with "/".
			if (i)
				array[i] = "";
			i++;
			break;
		}
		d = p;
	}
	const char *s = array[--i];
	for (n = 0; n != spec.precision; n++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		buf = put_char(buf, end, c);
	}
	return widen_string(buf, n, end, spec);
}

char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

char *bdev_name(char *buf, char *end, struct block_device *bdev, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, bdev, spec))
		return buf;
	const struct gendisk *hd = bdev->bd_disk;
	if (check_pointer(&buf, end, hd, spec))
		return buf;
	char *start = buf;
	printf_spec inner = spec;
	inner.field_width = -1;
	buf = string(buf, end, hd->disk_name, inner);
	if (bdev->bd_partno) {
		size_t len = strlen(hd->disk_name);
		if (len && isdigit(hd->disk_name[len - 1]))
			buf = put_char(buf, end, 'p');
		buf = number(buf, end, bdev->bd_partno, dec_spec);
	}
	return widen_string(buf, static_cast<int>(buf - start), end, spec);
}

char *clock_string(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, clk, spec))
		return buf;
	return string(buf, end, __clk_get_name(clk), spec);
}

char *device_node_string(char *buf, char *end, const struct device_node *dn, struct printf_spec spec, const char *fmt)
{
	static constexpr const char fields[] = "fnpPFcC";
	char *buf_start = buf;
	printf_spec sspec = spec;
	sspec.field_width = -1;

	if (fmt[0] != 'F')
		return error_string(buf, end, "(%pO?)", spec);
	if (check_pointer(&buf, end, dn, spec))
		return buf;
	fmt++;
	if (!in_set(fmt[0], fields))
		fmt = "f";

	for (bool pass = false; *fmt && in_set(*fmt, fields); fmt++, pass = true) {
		if (pass)
			buf = put_char(buf, end, ':');
		switch (*fmt) {
		case 'f':
			buf = device_node_gen_full_name(dn, buf, end);
			break;
		case 'n': {
			const char *p = kbasename(dn->full_name);
			const char *at = p;
			while (*at && *at != '@')
				at++;
			printf_spec nspec = sspec;
			nspec.precision = static_cast<int>(at - p);
			buf = string(buf, end, p, nspec);
			break;
		}
		case 'p':
			buf = number(buf, end, dn->phandle, dec_spec);
			break;
		case 'P':
			// The root has an empty own name and prints as "/".
			buf = string(buf, end, dn->parent ? kbasename(dn->full_name) : "/", sspec);
			break;
		case 'F': {
			char tbuf[5];
			tbuf[0] = of_node_check_flag(dn, OF_DYNAMIC) ? 'D' : '-';
			tbuf[1] = of_node_check_flag(dn, OF_DETACHED) ? 'd' : '-';
			tbuf[2] = of_node_check_flag(dn, OF_POPULATED) ? 'P' : '-';
			tbuf[3] = of_node_check_flag(dn, OF_POPULATED_BUS) ? 'B' : '-';
			tbuf[4] = 0;
			buf = string_nocheck(buf, end, tbuf, sspec);
			break;
		}
		case 'c':
		case 'C': {
			int len = 0;
			const char *p = static_cast<const char *>(of_get_property(dn, "compatible", &len));
			if (!p || len <= 0)
				break;
			if (*fmt == 'c') {
				// The first string, if the property holds a terminated one.
				if (bounded_len(p, static_cast<size_t>(len)) < static_cast<size_t>(len))
					buf = string(buf, end, p, sspec);
				break;
			}
			bool has_mult = false;
			const char *pend = p + len;
			while (p < pend) {
				size_t l = bounded_len(p, static_cast<size_t>(pend - p));
				if (l == static_cast<size_t>(pend - p))
					break; // unterminated tail
				if (has_mult)
					buf = string_nocheck(buf, end, ",", str_spec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				buf = string(buf, end, p, sspec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				has_mult = true;
				p += l + 1;
			}
			break;
		}
		}
	}
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

char *fwnode_string(char *buf, char *end, struct fwnode_handle *fwnode, struct printf_spec spec, const char *fmt)
{
	char *buf_start = buf;
	printf_spec sspec = spec;
	sspec.field_width = -1;

	if (*fmt != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	if (check_pointer(&buf, end, fwnode, spec))
		return buf;
	if (fmt[1] == 'P') {
		buf = string(buf, end, fwnode_get_name(fwnode), sspec);
	} else {
		for (int depth = static_cast<int>(fwnode_count_parents(fwnode)); depth >= 0; depth--) {
			struct fwnode_handle *node = fwnode_get_nth_parent(fwnode, static_cast<unsigned>(depth));
			buf = string(buf, end, fwnode_get_name_prefix(node), str_spec);
			buf = string(buf, end, fwnode_get_name(node), str_spec);
			fwnode_handle_put(node);
		}
	}
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

} // namespace vsprintf_detail
