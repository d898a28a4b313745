// The BER decoder over small hand-made grammars: the input bound, the
// length forms, the stacks' depths, elements left over or missing at the
// end of a SEQUENCE, CHOICE alternatives, SET OF loops through a
// sub-grammar in both length forms, and the two logged grammar errors.
#include "ovtest.h"

#include <ovrin/asn1_decoder.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// What the actions saw: each call's action number, tag and length.
struct seen {
	struct call {
		int act;
		unsigned char tag;
		size_t len;
		unsigned char first;
	} calls[8];
	unsigned int n;
	int fail_with; // an action returning this stops the decode
};

template <int A>
int record(void *context, size_t, unsigned char tag, const void *value, size_t vlen)
{
	auto *s = static_cast<seen *>(context);
	if (s->n < 8)
		s->calls[s->n++] = {A, tag, vlen, vlen ? *static_cast<const unsigned char *>(value) : (unsigned char)0};
	return s->fail_with;
}

constexpr asn1_action_t kActions[] = {record<0>, record<1>, record<2>};

int decode(const unsigned char *machine, size_t machlen, const unsigned char *data, size_t len, seen *s)
{
	const struct asn1_decoder d = {.machine = machine, .machlen = machlen, .actions = kActions};
	return asn1_ber_decoder(&d, s, data, len);
}

template <size_t M, size_t N>
int decode(const unsigned char (&machine)[M], const unsigned char (&data)[N], seen *s)
{
	return decode(machine, M, data, N, s);
}

// Any one element, its action 0.
constexpr unsigned char kAnyElement[] = {ASN1_OP_MATCH_ANY_ACT, 0, ASN1_OP_COMPLETE};

struct row {
	const char *what;
	unsigned char data[16];
	size_t len;
	int result;
	size_t vlen; // the action's length when it succeeds
};

} // namespace

OVTEST(asn1_decoder, input_bound)
{
	const size_t big = 65536;
	auto *buf = static_cast<unsigned char *>(kzalloc(big, GFP_KERNEL));
	ASSERT_TRUE(buf != nullptr);
	// One OCTET STRING filling exactly 65535 bytes: 4 header bytes.
	buf[0] = 0x04;
	buf[1] = 0x82;
	buf[2] = 0xff;
	buf[3] = 0xfb;
	seen s = {};
	EXPECT_EQ(decode(kAnyElement, sizeof kAnyElement, buf, 65535, &s), 0);
	EXPECT_EQ(s.n, 1u);
	EXPECT_EQ(s.calls[0].len, size_t(65531));
	s = {};
	EXPECT_EQ(decode(kAnyElement, sizeof kAnyElement, buf, big, &s), -EMSGSIZE);
	EXPECT_EQ(s.n, 0u);
	kfree(buf);
}

OVTEST(asn1_decoder, length_forms)
{
	static const row rows[] = {
		{"short form", {0x04, 0x02, 0xaa, 0xbb}, 4, 0, 2},
		{"long form, one octet, not minimal", {0x04, 0x81, 0x01, 0xaa}, 4, 0, 1},
		{"two length octets", {0x04, 0x82, 0x00, 0x01, 0xaa}, 5, 0, 1},
		{"three length octets", {0x04, 0x83, 0x00, 0x00, 0x01, 0xaa}, 6, -EBADMSG, 0},
		{"indefinite primitive", {0x04, 0x80, 0xaa, 0x00, 0x00}, 5, -EBADMSG, 0},
		{"indefinite constructed: scanned, EOC included", {0x24, 0x80, 0x04, 0x01, 0xaa, 0x00, 0x00}, 7, 0, 5},
		{"nested indefinite elements skipped",
		 {0x24, 0x80, 0x24, 0x80, 0x04, 0x01, 0xaa, 0x00, 0x00, 0x00, 0x00},
		 11,
		 0,
		 9},
		{"three length octets inside an indefinite element",
		 {0x24, 0x80, 0x04, 0x83, 0x00, 0x00, 0x01, 0xaa, 0x00, 0x00},
		 10,
		 0,
		 8},
		{"indefinite element without its EOC", {0x24, 0x80, 0x04, 0x01, 0xaa}, 5, -EBADMSG, 0},
		{"EOC with a non-zero second octet", {0x24, 0x80, 0x00, 0x01}, 4, -EBADMSG, 0},
		{"content past the end", {0x04, 0x05, 0xaa}, 3, -EBADMSG, 0},
		{"long-form length past the end", {0x04, 0x82, 0x00}, 3, -EBADMSG, 0},
		{"a lone identifier octet", {0x04}, 1, -EBADMSG, 0},
		{"multi-octet tag", {0x1f, 0x01, 0x00}, 3, -EBADMSG, 0},
		{"bytes after the outermost element ignored", {0x04, 0x01, 0xaa, 0xff, 0xff}, 5, 0, 1},
	};
	for (const row &r : rows) {
		t->context = r.what;
		seen s = {};
		EXPECT_EQ(decode(kAnyElement, sizeof kAnyElement, r.data, r.len, &s), r.result);
		if (r.result == 0) {
			EXPECT_EQ(s.n, 1u);
			EXPECT_EQ(s.calls[0].len, r.vlen);
		} else {
			EXPECT_EQ(s.n, 0u);
		}
	}
}

OVTEST(asn1_decoder, ten_open_elements_at_most)
{
	static const unsigned int depths[] = {10, 11};
	for (unsigned int depth : depths) {
		unsigned char machine[2 * 11 + 11 + 1];
		unsigned char data[2 * 11];
		size_t m = 0;
		for (unsigned int i = 0; i < depth; i++) {
			machine[m++] = ASN1_OP_MATCH;
			machine[m++] = 0x30;
			data[2 * i] = 0x30;
			data[2 * i + 1] = static_cast<unsigned char>(2 * (depth - 1 - i));
		}
		for (unsigned int i = 0; i < depth; i++)
			machine[m++] = ASN1_OP_END_SEQ;
		machine[m++] = ASN1_OP_COMPLETE;
		seen s = {};
		EXPECT_EQ(decode(machine, m, data, 2 * depth, &s), depth == 10 ? 0 : -EBADMSG);
	}
}

OVTEST(asn1_decoder, sequence_ends)
{
	// SEQUENCE { INTEGER, OCTET STRING OPTIONAL }
	static const unsigned char optional_last[] = {
		ASN1_OP_MATCH,	     0x30, ASN1_OP_MATCH_ACT, 0x02, 0, ASN1_OP_MATCH_ACT_OR_SKIP, 0x04, 1,
		ASN1_OP_END_SEQ_ACT, 2,	   ASN1_OP_COMPLETE,
	};
	// SEQUENCE { INTEGER, OCTET STRING }
	static const unsigned char mandatory_last[] = {
		ASN1_OP_MATCH,	     0x30, ASN1_OP_MATCH_ACT, 0x02, 0, ASN1_OP_MATCH_ACT, 0x04, 1,
		ASN1_OP_END_SEQ_ACT, 2,	   ASN1_OP_COMPLETE,
	};
	static const struct {
		const char *what;
		const unsigned char *machine;
		size_t machlen;
		unsigned char data[12];
		size_t len;
		int result;
		unsigned int calls; // actions called, the last being the SEQUENCE's
	} rows[] = {
		{"optional element at the end skipped",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x03, 0x02, 0x01, 0x05},
		 5,
		 0,
		 2},
		{"optional element present",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0xaa},
		 8,
		 0,
		 3},
		{"trailing element in the SEQUENCE",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x05, 0x02, 0x01, 0x05, 0x05, 0x00},
		 7,
		 -EBADMSG,
		 1},
		{"mandatory element missing",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x03, 0x04, 0x01, 0xaa},
		 5,
		 -EBADMSG,
		 0},
		{"mandatory element at the end",
		 mandatory_last,
		 sizeof mandatory_last,
		 {0x30, 0x03, 0x02, 0x01, 0x05},
		 5,
		 -EBADMSG,
		 1},
		{"primitive where a constructed tag is expected",
		 optional_last,
		 sizeof optional_last,
		 {0x10, 0x03, 0x02, 0x01, 0x05},
		 5,
		 0,
		 2},
		{"constructed where a primitive tag is expected",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x03, 0x22, 0x01, 0x05},
		 5,
		 -EBADMSG,
		 0},
		{"the SEQUENCE's length past the input",
		 optional_last,
		 sizeof optional_last,
		 {0x30, 0x04, 0x02, 0x01, 0x05},
		 5,
		 -EBADMSG,
		 0},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		seen s = {};
		EXPECT_EQ(decode(r.machine, r.machlen, r.data, r.len, &s), r.result);
		EXPECT_EQ(s.n, r.calls);
		if (r.result == 0) {
			// The SEQUENCE's own action: tag 0, its whole content.
			EXPECT_EQ(s.calls[s.n - 1].act, 2);
			EXPECT_EQ(s.calls[s.n - 1].tag, 0);
			EXPECT_EQ(s.calls[s.n - 1].len, r.len - 2);
		}
	}
}

OVTEST(asn1_decoder, choice_alternatives)
{
	// SEQUENCE { CHOICE { INTEGER, OCTET STRING, NULL } }
	static const unsigned char machine[] = {
		ASN1_OP_MATCH,
		0x30,
		ASN1_OP_MATCH_ACT_OR_SKIP,
		0x02,
		0,
		ASN1_OP_COND_MATCH_ACT_OR_SKIP,
		0x04,
		1,
		ASN1_OP_COND_MATCH_ACT_OR_SKIP,
		0x05,
		2,
		ASN1_OP_COND_FAIL,
		ASN1_OP_END_SEQ,
		ASN1_OP_COMPLETE,
	};
	static const struct {
		const char *what;
		unsigned char data[8];
		size_t len;
		int result;
		int act; // the one action called, or -1
	} rows[] = {
		{"first alternative; the others skipped", {0x30, 0x03, 0x02, 0x01, 0x07}, 5, 0, 0},
		{"second alternative", {0x30, 0x03, 0x04, 0x01, 0xaa}, 5, 0, 1},
		{"last alternative", {0x30, 0x02, 0x05, 0x00}, 4, 0, 2},
		{"no alternative", {0x30, 0x03, 0x01, 0x01, 0xff}, 5, -EBADMSG, -1},
		// Nothing left to read: each alternative is skipped unread and
		// the SEQUENCE's match still stands at COND_FAIL.
		{"empty SEQUENCE", {0x30, 0x00}, 2, 0, -1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		seen s = {};
		EXPECT_EQ(decode(machine, sizeof machine, r.data, r.len, &s), r.result);
		EXPECT_EQ(s.n, r.act < 0 ? 0u : 1u);
		if (r.act >= 0 && s.n)
			EXPECT_EQ(s.calls[0].act, r.act);
	}
}

OVTEST(asn1_decoder, set_of_through_a_sub_grammar)
{
	// SET OF SEQUENCE { INTEGER }, the SEQUENCE decoded by a sub-grammar
	// at 9, the SET's action after its last item.
	static const unsigned char machine[] = {
		ASN1_OP_MATCH,
		0x31,
		ASN1_OP_MATCH_JUMP,
		0x30,
		9,
		ASN1_OP_END_SET_OF_ACT,
		2,
		1,
		ASN1_OP_COMPLETE,
		ASN1_OP_MATCH_ACT,
		0x02,
		0,
		ASN1_OP_END_SEQ,
		ASN1_OP_RETURN,
	};
	static const struct {
		const char *what;
		unsigned char data[20];
		size_t len;
		size_t set_len;
	} rows[] = {
		{"definite lengths", {0x31, 0x0a, 0x30, 0x03, 0x02, 0x01, 0x01, 0x30, 0x03, 0x02, 0x01, 0x02}, 12, 10},
		{"indefinite lengths",
		 {0x31, 0x80, 0x30, 0x03, 0x02, 0x01, 0x01, 0x30, 0x80, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00},
		 16,
		 12},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		seen s = {};
		EXPECT_EQ(decode(machine, sizeof machine, r.data, r.len, &s), 0);
		ASSERT_EQ(s.n, 3u);
		EXPECT_EQ(s.calls[0].first, 1);
		EXPECT_EQ(s.calls[1].first, 2);
		EXPECT_EQ(s.calls[2].act, 1);
		EXPECT_EQ(s.calls[2].len, r.set_len);
	}
	// An item of the wrong kind inside the SET.
	static const unsigned char bad[] = {0x31, 0x08, 0x30, 0x03, 0x02, 0x01, 0x01, 0x04, 0x01, 0xaa};
	seen s = {};
	EXPECT_EQ(decode(machine, bad, &s), -EBADMSG);
}

OVTEST(asn1_decoder, an_action_error_ends_the_decode)
{
	static const unsigned char data[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0xaa};
	static const unsigned char machine[] = {
		ASN1_OP_MATCH,	  0x30, ASN1_OP_MATCH_ACT, 0x02, 0, ASN1_OP_MATCH_ACT, 0x04, 1, ASN1_OP_END_SEQ,
		ASN1_OP_COMPLETE,
	};
	seen s = {.fail_with = -EKEYREJECTED};
	EXPECT_EQ(decode(machine, data, &s), -EKEYREJECTED);
	EXPECT_EQ(s.n, 1u);
}

OVTEST(asn1_decoder, broken_grammars)
{
	static const unsigned char data[] = {0x30, 0x00};
	static const unsigned char reserved[] = {0x06};
	static const unsigned char open_at_end[] = {ASN1_OP_MATCH, 0x30, ASN1_OP_COMPLETE};
	static const unsigned char cut_short[] = {ASN1_OP_MATCH_ACT, 0x30};
	static const unsigned char no_end[] = {ASN1_OP_MATCH, 0x30, ASN1_OP_END_SEQ};
	static const unsigned char stray_return[] = {ASN1_OP_RETURN};
	static const unsigned char stray_end[] = {ASN1_OP_END_SEQ};
	seen s = {};
	ovtest_capture_start();
	EXPECT_EQ(decode(reserved, data, &s), -EBADMSG);
	EXPECT_EQ(decode(open_at_end, data, &s), -EBADMSG);
	ovtest_capture_stop();
	EXPECT_LOGGED("ASN.1 decoder error: Found reserved opcode (6) pc=0");
	EXPECT_LOGGED("ASN.1 decoder error: Stacks not empty at completion (0, 1)");
	EXPECT_EQ(decode(cut_short, data, &s), -EBADMSG);
	EXPECT_EQ(decode(no_end, data, &s), -EBADMSG);
	EXPECT_EQ(decode(stray_return, data, &s), -EBADMSG);
	EXPECT_EQ(decode(stray_end, data, &s), -EBADMSG);
}
