// The record fields written without the general formatter print what the
// conversion each stands for prints, at the ends of every range, and a
// record grows to hold them.
#include "audit_fixture.h"

#include <ovrin/limits.h>
#include <ovrin/sprintf.h>

using audittest::audit_scene;
using audittest::body;

namespace {

struct field_case {
	const char *row;
	struct audit_text_field field;
	const char *expect;
};

const field_case field_cases[] = {
	{"int zero", {AUDIT_KEY(" pid="), AUDIT_TEXT_INT, {.sval = 0}}, " pid=0"},
	{"int negative", {AUDIT_KEY(" exit="), AUDIT_TEXT_INT, {.sval = -2}}, " exit=-2"},
	{"int most negative", {AUDIT_KEY("x="), AUDIT_TEXT_INT, {.sval = LLONG_MIN}}, "x=-9223372036854775808"},
	{"int most positive", {AUDIT_KEY("x="), AUDIT_TEXT_INT, {.sval = LLONG_MAX}}, "x=9223372036854775807"},
	{"uint unset id", {AUDIT_KEY(" auid="), AUDIT_TEXT_UINT, {.uval = 4294967295u}}, " auid=4294967295"},
	{"uint past 32 bits", {AUDIT_KEY(" inode="), AUDIT_TEXT_UINT, {.uval = 1ull << 32}}, " inode=4294967296"},
	{"uint largest", {AUDIT_KEY(""), AUDIT_TEXT_UINT, {.uval = ULLONG_MAX}}, "18446744073709551615"},
	{"hex zero", {AUDIT_KEY(" a0="), AUDIT_TEXT_HEX, {.uval = 0}}, " a0=0"},
	{"hex word", {AUDIT_KEY(" a0="), AUDIT_TEXT_HEX, {.uval = 0xffffff9c}}, " a0=ffffff9c"},
	{"hex2 one digit", {AUDIT_KEY(" dev="), AUDIT_TEXT_HEX2, {.uval = 8}}, " dev=08"},
	{"hex2 three digits", {AUDIT_KEY(":"), AUDIT_TEXT_HEX2, {.uval = 0x123}}, ":123"},
	{"hex8 short", {AUDIT_KEY("="), AUDIT_TEXT_HEX8, {.uval = 0x1ff}}, "=000001ff"},
	{"hex8 full", {AUDIT_KEY("="), AUDIT_TEXT_HEX8, {.uval = 0xdeadbeef}}, "=deadbeef"},
	{"dec3 milliseconds", {AUDIT_KEY("."), AUDIT_TEXT_DEC3, {.uval = 7}}, ".007"},
	{"dec3 full", {AUDIT_KEY("."), AUDIT_TEXT_DEC3, {.uval = 999}}, ".999"},
	{"octal mode", {AUDIT_KEY(" mode="), AUDIT_TEXT_OCT, {.uval = 0100644}}, " mode=0100644"},
	{"octal zero", {AUDIT_KEY(" mode="), AUDIT_TEXT_OCT, {.uval = 0}}, " mode=0"},
	{"octal a short", {AUDIT_KEY(" mode="), AUDIT_TEXT_OCT, {.uval = 0x1ffff}}, " mode=0177777"},
	{"string", {AUDIT_KEY(" tty="), AUDIT_TEXT_STR, {.str = "(none)"}}, " tty=(none)"},
	{"empty string", {AUDIT_KEY(" comm="), AUDIT_TEXT_STR, {.str = ""}}, " comm="},
};

} // namespace

OVTEST(audit_fields, each_kind_prints_as_its_conversion)
{
	audit_scene scene;
	for (const auto &c : field_cases) {
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		audit_log_fields(ab, &c.field, 1);
		t->context = c.row;
		EXPECT_STREQ(body(audit_buffer_text(ab)), c.expect);
		audit_log_end(ab);
	}
}

// The stamp every record opens with, as the formatter printed it.
OVTEST(audit_fields, the_stamp_reads_as_before)
{
	audit_scene scene;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	const char *text = audit_buffer_text(ab);
	unsigned long long sec = 0;
	unsigned ms = 0, serial = 0;
	const char *p = text + 6;
	while (*p >= '0' && *p <= '9')
		sec = sec * 10 + unsigned(*p++ - '0');
	EXPECT_EQ(*p, '.');
	for (int i = 0; i < 3; i++)
		ms = ms * 10 + unsigned(*++p - '0');
	EXPECT_EQ(*++p, ':');
	while (*++p >= '0' && *p <= '9')
		serial = serial * 10 + unsigned(*p - '0');
	char expect[64];
	snprintf(expect, sizeof expect, "audit(%llu.%03u:%u): ", sec, ms, serial);
	EXPECT_STREQ(text, expect);
	audit_log_end(ab);
}

// Fields past the room left make the record grow, and none is cut.
OVTEST(audit_fields, a_full_record_grows_for_them)
{
	audit_scene scene;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	static char fill[AUDIT_BUFSIZ];
	size_t room = audit_buffer_room(ab);
	memset(fill, 'x', room - 3);
	fill[room - 3] = 0;
	audit_log_format(ab, "%s", fill);
	const struct audit_text_field f[] = {
		{AUDIT_KEY(" uid="), AUDIT_TEXT_UINT, {.uval = 1000}},
		{AUDIT_KEY(" a0="), AUDIT_TEXT_HEX, {.uval = 0xabc}},
	};
	audit_log_fields(ab, f, 2);
	const char *text = body(audit_buffer_text(ab));
	EXPECT_EQ(strlen(text), room - 3 + strlen(" uid=1000 a0=abc"));
	EXPECT_STREQ(text + room - 3, " uid=1000 a0=abc");
	audit_log_end(ab);
}

// Every digit count of every kind, at both sides of each boundary (and
// past 32 bits), prints what its conversion prints: the digits are
// counted before they are written in place.
OVTEST(audit_fields, digits_at_every_length_match_the_formatter)
{
	audit_scene scene;
	static const unsigned long long values[] = {
		0,
		1,
		7,
		8,
		9,
		10,
		15,
		16,
		63,
		64,
		99,
		100,
		255,
		256,
		511,
		512,
		999,
		1000,
		4095,
		4096,
		9999,
		10000,
		32767,
		32768,
		65535,
		65536,
		99999,
		100000,
		999999,
		1000000,
		9999999,
		10000000,
		0xffffff,
		0x1000000,
		99999999,
		100000000,
		0xfffffff,
		0x10000000,
		999999999,
		1000000000,
		0x7fffffff,
		0x80000000,
		0xffffffff,
		0x100000000,
		9999999999ull,
		10000000000ull,
		0xfffffffffull,
		0x1000000000ull,
		999999999999999999ull,
		1000000000000000000ull,
	};
	struct kind_case {
		enum audit_text_kind kind;
		const char *format;
	};
	static const kind_case kinds[] = {
		{AUDIT_TEXT_UINT, "k=%llu"},   {AUDIT_TEXT_HEX, "k=%llx"},    {AUDIT_TEXT_HEX2, "k=%02llx"},
		{AUDIT_TEXT_HEX8, "k=%08llx"}, {AUDIT_TEXT_DEC3, "k=%03llu"},
	};
	char expect[64];
	for (unsigned long long v : values) {
		for (const auto &k : kinds) {
			struct audit_text_field f = {AUDIT_KEY("k="), k.kind, {.uval = v}};
			struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
			ASSERT_TRUE(ab != nullptr);
			audit_log_fields(ab, &f, 1);
			snprintf(expect, sizeof expect, k.format, v);
			t->context = expect;
			EXPECT_STREQ(body(audit_buffer_text(ab)), expect);
			audit_log_end(ab);
		}
		scene.drain();
		struct audit_text_field f[] = {
			{AUDIT_KEY("i="), AUDIT_TEXT_INT, {.sval = (long long)v}},
			{AUDIT_KEY(" n="), AUDIT_TEXT_INT, {.sval = -(long long)v}},
			{AUDIT_KEY(" o="), AUDIT_TEXT_OCT, {.uval = v}},
		};
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		audit_log_fields(ab, f, 3);
		snprintf(expect, sizeof expect, "i=%lld n=%lld o=%#ho", (long long)v, -(long long)v, (unsigned short)v);
		t->context = expect;
		EXPECT_STREQ(body(audit_buffer_text(ab)), expect);
		audit_log_end(ab);
		scene.drain();
	}
}

// More fields than are taken at a time all land, in order.
OVTEST(audit_fields, a_long_list_of_fields_lands_whole)
{
	audit_scene scene;
	static const char *const names[] = {"", "x", "yy", "zzz"};
	struct audit_text_field f[70];
	char expect[1024];
	size_t len = 0;
	for (unsigned i = 0; i < 70; i++) {
		if (i % 2) {
			f[i] = {AUDIT_KEY(" s="), AUDIT_TEXT_STR, {.str = names[i % 4]}};
			len += size_t(snprintf(expect + len, sizeof expect - len, " s=%s", names[i % 4]));
		} else {
			f[i] = {AUDIT_KEY(" n="), AUDIT_TEXT_UINT, {.uval = i * 1001}};
			len += size_t(snprintf(expect + len, sizeof expect - len, " n=%u", i * 1001));
		}
	}
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	audit_log_fields(ab, f, 70);
	EXPECT_STREQ(body(audit_buffer_text(ab)), expect);
	audit_log_end(ab);
}

// A record's first text lives in the record; one that outgrows it, once
// and again, keeps every byte, and the queued record says its length.  A
// record built after it in the same memory shows none of its text.
OVTEST(audit_fields, a_record_outgrows_its_own_text_and_leaves_nothing_behind)
{
	audit_scene scene;
	audit_backlog_limit = 0;
	static char piece[700];
	for (size_t i = 0; i + 1 < sizeof piece; i++)
		piece[i] = char('a' + i % 26);
	for (int round = 0; round < 2; round++) {
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		size_t stamp = strlen(audit_buffer_text(ab));
		for (int i = 0; i < 4; i++)
			audit_log_text(ab, piece, sizeof piece - 1);
		audit_log_literal(ab, " end");
		audit_log_end(ab);
		struct audit_msg *m = audit_queue_take();
		ASSERT_TRUE(m != nullptr);
		const char *text = audit_msg_text(m);
		EXPECT_EQ(audit_msg_nlmsg_len(m), u32(stamp + 4 * (sizeof piece - 1) + 4));
		EXPECT_EQ(strlen(text), size_t(audit_msg_nlmsg_len(m)));
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(memcmp(text + stamp + i * (sizeof piece - 1), piece, sizeof piece - 1), 0);
		EXPECT_STREQ(text + stamp + 4 * (sizeof piece - 1), " end");
		audit_msg_free(m);

		// The next record (the same object, as a rule) holds its stamp
		// and what it was given, nothing of the one before.
		ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		audit_log_literal(ab, "short");
		EXPECT_STREQ(body(audit_buffer_text(ab)), "short");
		audit_log_end(ab);
		m = audit_queue_take();
		ASSERT_TRUE(m != nullptr);
		EXPECT_EQ(strlen(audit_msg_text(m)), size_t(audit_msg_nlmsg_len(m)));
		audit_msg_free(m);
	}
}

namespace {

// The stamp a queued record opens with ("audit(...): " included).
void take_stamps(char (*stamps)[64], int max, int *n)
{
	*n = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		const char *text = audit_msg_text(m);
		const char *end = strstr(text, "): ");
		if (*n < max && end) {
			size_t len = size_t(end + 3 - text);
			memcpy(stamps[*n], text, len < 63 ? len : 63);
			stamps[*n][len < 63 ? len : 63] = 0;
			++*n;
		}
		audit_msg_free(m);
	}
}

} // namespace

// Every record of a call carries the call's stamp (written once, copied
// to the rest); the next call's records carry a new serial; a record
// outside a call takes one of its own.
OVTEST(audit_fields, the_records_of_a_call_share_its_stamp_and_the_next_call_has_its_own)
{
	audit_scene scene;
	audit_backlog_limit = 0;
	char stamps[8][64];
	int n;
	char first[64] = "";
	// Two calls of one task: the same context, its stamp's text kept.
	audittest::audit_call call(20, audittest::RECORD);
	for (int call_no = 0; call_no < 2; call_no++) {
		if (call_no)
			__audit_syscall_entry(20, 0, 0, 0, 0);
		for (int i = 0; i < 3; i++) {
			struct audit_buffer *ab = audit_log_start(call.ctx(), GFP_KERNEL, 1100);
			ASSERT_TRUE(ab != nullptr);
			audit_log_end(ab);
		}
		take_stamps(stamps, 8, &n);
		ASSERT_EQ(n, 3);
		EXPECT_STREQ(stamps[1], stamps[0]);
		EXPECT_STREQ(stamps[2], stamps[0]);
		if (call_no == 0)
			strscpy(first, stamps[0], sizeof first);
		else
			EXPECT_NE(strcmp(first, stamps[0]), 0);
		unsigned serial = 0;
		const char *colon = strchr(stamps[0], ':');
		ASSERT_TRUE(colon != nullptr);
		for (const char *p = colon + 1; *p >= '0' && *p <= '9'; p++)
			serial = serial * 10 + unsigned(*p - '0');
		EXPECT_EQ(serial, call.ctx()->serial);
		if (call_no)
			call.exit(0);
		else
			__audit_syscall_exit(1, 0);
		scene.drain();
	}
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	audit_log_end(ab);
	take_stamps(stamps, 8, &n);
	ASSERT_EQ(n, 1);
	EXPECT_NE(strcmp(first, stamps[0]), 0);
}
