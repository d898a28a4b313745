// Text forms of bitmaps: the hexadecimal mask ("1,00000003"), the list of
// ranges ("0-3,8,16-31:2/4"), from kernel or user text, and their
// printing into a sysfs page.
#include <ovrin/bitmap.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

constexpr unsigned long PAGE_SIZE_BYTES = 4096;

bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

bool separator(char c)
{
	return isspace(c) || c == ',';
}

bool end_of_region(char c)
{
	return separator(c) || end_of_str(c);
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = char(c | 0x20);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Reads one group of up to 8 hexadecimal digits backwards from text[end - 1]
// (text[start] is the first character); stores the word and returns the
// index just below the group, or a negative error.
int hex_group_reverse(const char *text, int start, int end, u32 *word)
{
	u32 value = 0;
	for (int shift = 0; shift < 32; shift += 4) {
		int d = hex_digit(text[--end]);
		if (d < 0)
			return -EINVAL;
		value |= u32(d) << shift;
		if (end == start || separator(text[end - 1])) {
			*word = value;
			return end;
		}
	}
	if (hex_digit(text[end - 1]) >= 0)
		return -EOVERFLOW;
	*word = value;
	return end;
}

} // namespace

// The text is read from its end: the rightmost group is word 0.
extern "C" int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	if (nmaskbits < 0)
		return -EINVAL;
	int end = 0;
	while (unsigned(end) < buflen && !end_of_str(buf[end]))
		end++;

	const unsigned int nwords = BITS_TO_U32(unsigned(nmaskbits));
	unsigned int given = 0;
	for (;;) {
		while (end > 0 && separator(buf[end - 1]))
			end--;
		if (end == 0)
			break;
		if (given == nwords)
			return -EOVERFLOW;
		u32 word;
		end = hex_group_reverse(buf, 0, end, &word);
		if (end < 0)
			return end;
		maskp[given++] = word;
	}

	const unsigned int unset_bit = given * 32;
	if (unset_bit < unsigned(nmaskbits)) {
		// Words not given are zero, tail bits included.
		bitmap_clear(maskp, unset_bit, nwords * 32 - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, unsigned(nmaskbits)) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

namespace {

// off and group_len are 64-bit: a plain region ending at 2^32 - 1 has a
// group of 2^32 bits, which must not read as an empty group.
struct region {
	u32 start, end;
	u64 off, group_len;
};

// A decimal number of 32 bits at *s: 0, -EINVAL when no digit starts it,
// -EOVERFLOW when it does not fit.  Advances *s past the digits.
int get_number(const char **s, u32 *out)
{
	const char *p = *s;
	if (*p < '0' || *p > '9')
		return -EINVAL;
	u64 v = 0;
	bool overflow = false;
	for (; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + u64(*p - '0');
		if (v > 0xffffffffULL) {
			overflow = true;
			v = 0xffffffffULL; // keep scanning the digits
		}
	}
	if (overflow)
		return -EOVERFLOW;
	*out = u32(v);
	*s = p;
	return 0;
}

// Parses "N", "A-B" or "A-B:U/G" at *s; leaves *s after it.
int parse_region(const char **s, struct region *r)
{
	int err = get_number(s, &r->start);
	if (err)
		return err;
	if (end_of_region(**s)) {
		r->end = r->start;
	} else {
		if (**s != '-')
			return -EINVAL;
		++*s;
		if ((err = get_number(s, &r->end)))
			return err;
		if (!end_of_region(**s)) {
			if (**s != ':')
				return -EINVAL;
			++*s;
			u32 used, group;
			if ((err = get_number(s, &used)))
				return err;
			if (**s != '/')
				return -EINVAL;
			++*s;
			if ((err = get_number(s, &group)))
				return err;
			r->off = used;
			r->group_len = group;
			return 0;
		}
	}
	r->off = u64(r->end) + 1;
	r->group_len = u64(r->end) + 1;
	return 0;
}

// The group walk runs in 64 bits: start + group_len must not wrap back
// into the range and set bits below the region's start.
int set_region(const struct region *r, unsigned long *bitmap, unsigned int nbits)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= nbits)
		return -ERANGE;
	for (u64 start = r->start; start <= r->end; start += r->group_len) {
		u64 len = r->end - start + 1;
		bitmap_set(bitmap, unsigned(start), unsigned(len < r->off ? len : r->off));
	}
	return 0;
}

} // namespace

extern "C" int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	if (nmaskbits < 0)
		return -EINVAL;
	bitmap_zero(maskp, unsigned(nmaskbits));
	for (;;) {
		while (separator(*buf) && !end_of_str(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;
		struct region r;
		int err = parse_region(&buf, &r);
		if (!err)
			err = set_region(&r, maskp, unsigned(nmaskbits));
		if (err)
			return err;
	}
}

extern "C" int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	const size_t len = PAGE_SIZE_BYTES - (reinterpret_cast<uintptr_t>(buf) & (PAGE_SIZE_BYTES - 1));
	int n = list ? snprintf(buf, len, "%*pbl\n", nmaskbits, maskp) : snprintf(buf, len, "%*pb\n", nmaskbits, maskp);
	// Report what was written, not what would have been.
	if (n < 0)
		return 0;
	return size_t(n) < len ? n : int(len - 1);
}

extern "C" int bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = static_cast<char *>(memdup_user_nul(ubuf, ulen));
	if (IS_ERR(buf))
		return int(PTR_ERR(buf));
	int ret = bitmap_parse(buf, UINT_MAX, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

extern "C" int bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = static_cast<char *>(memdup_user_nul(ubuf, ulen));
	if (IS_ERR(buf))
		return int(PTR_ERR(buf));
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}
