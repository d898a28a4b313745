// The numbers of audit records written straight into the record's text:
// the fields of a call's record, its task's identity and its names, and
// each record's stamp, without a pass of the general formatter for each.
#include <ovrin/string.h>

#include "audit_internal.h"

namespace {

// Digits of v in base, least significant first, into the end of a scratch
// buffer; returns where they start.
char *digits(char *end, unsigned long long v, unsigned base)
{
	do {
		unsigned d;
		if (base == 10) {
			// Values past 32 bits are rare (inode numbers, times):
			// those take the long division, the rest a word's.
			if (v >> 32) {
				d = unsigned(v % 10);
				v /= 10;
			} else {
				u32 w = u32(v);
				d = w % 10;
				v = w / 10;
			}
		} else {
			d = unsigned(v & (base - 1));
			v >>= base == 16 ? 4 : 3;
		}
		*--end = "0123456789abcdef"[d];
	} while (v);
	return end;
}

// Short pieces (keys, digits) byte by byte: less than a call of the copy.
char *put(char *out, const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++)
		out[i] = s[i];
	return out + n;
}

} // namespace

extern "C" void audit_log_fields(struct audit_buffer *ab, const struct audit_text_field *fields, unsigned int n)
{
	// The widest a value prints is 20 digits and a sign; strings say
	// their own length.
	size_t need = 0;
	for (unsigned i = 0; i < n; i++)
		need += fields[i].key_len + (fields[i].kind == AUDIT_TEXT_STR ? strlen(fields[i].str) : 24);
	char *out = audit_buffer_claim(ab, need);
	if (!out)
		return;
	char scratch[24];
	char *const end = scratch + sizeof scratch;
	for (unsigned i = 0; i < n; i++) {
		const struct audit_text_field &f = fields[i];
		out = put(out, f.key, f.key_len);
		char *d;
		switch (f.kind) {
		case AUDIT_TEXT_INT:
			if (f.sval < 0)
				*out++ = '-';
			d = digits(end, f.sval < 0 ? 0 - f.uval : f.uval, 10);
			break;
		case AUDIT_TEXT_UINT:
			d = digits(end, f.uval, 10);
			break;
		case AUDIT_TEXT_HEX:
			d = digits(end, f.uval, 16);
			break;
		case AUDIT_TEXT_HEX2:
		case AUDIT_TEXT_HEX8:
			d = digits(end, f.uval, 16);
			while (end - d < (f.kind == AUDIT_TEXT_HEX2 ? 2 : 8))
				*--d = '0';
			break;
		case AUDIT_TEXT_DEC3:
			d = digits(end, f.uval, 10);
			while (end - d < 3)
				*--d = '0';
			break;
		case AUDIT_TEXT_OCT:
			// "%#ho": a short, with the alternate form's leading zero
			// for any value but zero.
			d = digits(end, u16(f.uval), 8);
			if (*d != '0')
				*--d = '0';
			break;
		case AUDIT_TEXT_STR:
		default:
			for (const char *c = f.str; *c; c++)
				*out++ = *c;
			continue;
		}
		out = put(out, d, size_t(end - d));
	}
	audit_buffer_commit(ab, out);
}
