// The numbers of audit records written straight into the record's text:
// the fields of a call's record, its task's identity and its names, and
// each record's stamp, without a pass of the general formatter for each;
// and text of a known length as it stands or quoted.
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

#include "audit_internal.h"
#include "auditsc_internal.h"

namespace {

// How many digits v takes in base 10, 16 or 8 (one for zero).
unsigned digit_count(unsigned long long v, unsigned base)
{
	if (base != 10) {
		unsigned bits = v ? 64 - unsigned(__builtin_clzll(v)) : 1;
		return base == 16 ? (bits + 3) / 4 : (bits + 2) / 3;
	}
	unsigned n = 1;
	if (v >> 32) {
		while (v >= 10000) {
			v /= 10000;
			n += 4;
		}
	}
	u32 w = u32(v);
	while (w >= 100) {
		w /= 100;
		n += 2;
	}
	return n + (w >= 10);
}

// The digits of v in base, written in place backwards from end (so the
// caller has counted them); a value past 32 bits (inode numbers, times)
// takes the long division down to a word, the rest a word's.
void put_digits(char *end, unsigned long long v, unsigned base)
{
	if (base == 10) {
		while (v >> 32) {
			*--end = char('0' + unsigned(v % 10));
			v /= 10;
		}
		u32 w = u32(v);
		do {
			*--end = char('0' + w % 10);
			w /= 10;
		} while (w);
		return;
	}
	unsigned shift = base == 16 ? 4 : 3;
	do {
		*--end = "0123456789abcdef"[unsigned(v & (base - 1))];
		v >>= shift;
	} while (v);
}

// Pairs of decimal digits, "00" to "99".
constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
			       "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
			       "8081828384858687888990919293949596979899";

__always_inline unsigned dec_count32(u32 w)
{
	if (w < 10)
		return 1;
	if (w < 100)
		return 2;
	if (w < 1000)
		return 3;
	if (w < 10000)
		return 4;
	if (w < 100000)
		return 5;
	if (w < 1000000)
		return 6;
	if (w < 10000000)
		return 7;
	if (w < 100000000)
		return 8;
	return w < 1000000000 ? 9 : 10;
}

// A word's value, the common case: its digits counted, then written in
// place backwards, two decimal digits a division.
__always_inline char *put_word(char *out, u32 w, unsigned base, unsigned width)
{
	unsigned n;
	if (base == 10)
		n = dec_count32(w);
	else if (base == 16)
		n = w ? (35 - unsigned(__builtin_clz(w))) / 4 : 1;
	else
		n = w ? (34 - unsigned(__builtin_clz(w))) / 3 : 1;
	for (; width > n; width--)
		*out++ = '0';
	out += n;
	char *end = out;
	if (base == 10) {
		while (w >= 100) {
			u32 q = w / 100;
			const char *pair = digit_pairs + 2 * (w - q * 100);
			*--end = pair[1];
			*--end = pair[0];
			w = q;
		}
		if (w >= 10) {
			*--end = digit_pairs[2 * w + 1];
			*--end = digit_pairs[2 * w];
		} else {
			*--end = char('0' + w);
		}
	} else {
		unsigned shift = base == 16 ? 4 : 3;
		do {
			*--end = "0123456789abcdef"[w & (base - 1)];
			w >>= shift;
		} while (w);
	}
	return out;
}

// A value past 32 bits: at least width digits (leading zeros), then its
// own.
char *put_long(char *out, unsigned long long v, unsigned base, unsigned width)
{
	unsigned n = digit_count(v, base);
	for (; width > n; width--)
		*out++ = '0';
	out += n;
	put_digits(out, v, base);
	return out;
}

// Short pieces (keys, strings) byte by byte, entered at their length in
// an unrolled copy: less than a call of the copy or a loop.
__always_inline char *put(char *out, const char *s, size_t n)
{
	switch (n) {
	default:
		for (size_t i = 0; i < n; i++)
			out[i] = s[i];
		break;
	case 16:
		out[15] = s[15];
		[[fallthrough]];
	case 15:
		out[14] = s[14];
		[[fallthrough]];
	case 14:
		out[13] = s[13];
		[[fallthrough]];
	case 13:
		out[12] = s[12];
		[[fallthrough]];
	case 12:
		out[11] = s[11];
		[[fallthrough]];
	case 11:
		out[10] = s[10];
		[[fallthrough]];
	case 10:
		out[9] = s[9];
		[[fallthrough]];
	case 9:
		out[8] = s[8];
		[[fallthrough]];
	case 8:
		out[7] = s[7];
		[[fallthrough]];
	case 7:
		out[6] = s[6];
		[[fallthrough]];
	case 6:
		out[5] = s[5];
		[[fallthrough]];
	case 5:
		out[4] = s[4];
		[[fallthrough]];
	case 4:
		out[3] = s[3];
		[[fallthrough]];
	case 3:
		out[2] = s[2];
		[[fallthrough]];
	case 2:
		out[1] = s[1];
		[[fallthrough]];
	case 1:
		out[0] = s[0];
		[[fallthrough]];
	case 0:
		break;
	}
	return out + n;
}

// Fields taken at a time: their strings' lengths are counted once.
constexpr unsigned FIELDS_AT_ONCE = 32;

} // namespace

extern "C" void audit_log_fields(struct audit_buffer *ab, const struct audit_text_field *fields, unsigned int n)
{
	// Every record writes fewer at once; more are taken in turns.
	while (n > FIELDS_AT_ONCE) {
		audit_log_fields(ab, fields, FIELDS_AT_ONCE);
		fields += FIELDS_AT_ONCE;
		n -= FIELDS_AT_ONCE;
	}
	// The widest a value prints is 20 digits and a sign; strings say
	// their own length.
	size_t str_len[FIELDS_AT_ONCE];
	size_t need = 0;
	for (unsigned i = 0; i < n; i++) {
		const struct audit_text_field &f = fields[i];
		size_t len = 24;
		if (f.kind == AUDIT_TEXT_STR)
			len = f.str[0] ? strlen(f.str) : 0;
		str_len[i] = len;
		need += f.key_len + len;
	}
	char *out = audit_buffer_claim(ab, need);
	if (!out)
		return;
	for (unsigned i = 0; i < n; i++) {
		const struct audit_text_field &f = fields[i];
		out = put(out, f.key, f.key_len);
		unsigned long long v = f.uval;
		unsigned base = 10, width = 0;
		switch (f.kind) {
		case AUDIT_TEXT_INT:
			if (f.sval < 0) {
				*out++ = '-';
				v = 0 - v;
			}
			break;
		case AUDIT_TEXT_UINT:
			break;
		case AUDIT_TEXT_HEX:
			base = 16;
			break;
		case AUDIT_TEXT_HEX2:
			base = 16;
			width = 2;
			break;
		case AUDIT_TEXT_HEX8:
			base = 16;
			width = 8;
			break;
		case AUDIT_TEXT_DEC3:
			width = 3;
			break;
		case AUDIT_TEXT_OCT:
			// "%#ho": a short, with the alternate form's leading zero
			// for any value but zero.
			v = u16(v);
			base = 8;
			if (v)
				*out++ = '0';
			break;
		case AUDIT_TEXT_STR:
		default:
			out = put(out, f.str, str_len[i]);
			continue;
		}
		out = v >> 32 ? put_long(out, v, base, width) : put_word(out, u32(v), base, width);
	}
	audit_buffer_commit(ab, out);
}

extern "C" void audit_log_text(struct audit_buffer *ab, const char *text, size_t len)
{
	// Most are keys and short values (a task's context): no call of the
	// copy for them.
	if (char *out = audit_buffer_claim(ab, len)) {
		if (len <= 16)
			out = put(out, text, len);
		else
			out = static_cast<char *>(memcpy(out, text, len)) + len;
		audit_buffer_commit(ab, out);
	}
}

extern "C" void audit_log_n_string(struct audit_buffer *ab, const char *string, size_t len)
{
	if (char *out = audit_buffer_claim(ab, len + 2)) {
		*out++ = '"';
		if (len <= 16)
			out = put(out, string, len);
		else
			out = static_cast<char *>(memcpy(out, string, len)) + len;
		*out++ = '"';
		audit_buffer_commit(ab, out);
	}
}

extern "C" void audit_log_stamp(struct audit_buffer *ab, struct audit_context *ctx)
{
	struct timespec64 t;
	unsigned int s;
	if (!ctx || !auditsc_get_stamp(ctx, &t, &s)) {
		ktime_get_coarse_real_ts64(&t);
		s = audit_serial();
		ctx = nullptr;
	}
	unsigned int ms = unsigned(t.tv_nsec / 1000000);
	if (ctx && ctx->stamp_len && ctx->stamp_serial == s && ctx->stamp_sec == t.tv_sec && ctx->stamp_ms == ms) {
		audit_log_text(ab, ctx->stamp_text, ctx->stamp_len);
		return;
	}
	const struct audit_text_field stamp[] = {
		{AUDIT_KEY("audit("), AUDIT_TEXT_UINT, {.uval = static_cast<unsigned long long>(t.tv_sec)}},
		{AUDIT_KEY("."), AUDIT_TEXT_DEC3, {.uval = ms}},
		{AUDIT_KEY(":"), AUDIT_TEXT_UINT, {.uval = s}},
		{AUDIT_KEY("): "), AUDIT_TEXT_STR, {.str = ""}},
	};
	size_t start = ab->msg->len;
	audit_log_fields(ab, stamp, 4);
	size_t len = ab->msg->len - start;
	if (!ctx || len >= sizeof ctx->stamp_text)
		return;
	memcpy(ctx->stamp_text, ab->msg->text + start, len);
	ctx->stamp_len = static_cast<unsigned char>(len);
	ctx->stamp_serial = s;
	ctx->stamp_sec = t.tv_sec;
	ctx->stamp_ms = ms;
}
