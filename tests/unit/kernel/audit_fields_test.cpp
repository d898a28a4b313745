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
