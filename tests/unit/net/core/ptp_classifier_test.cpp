// The PTP classifier: the class each encapsulation of an event message
// gets, what is turned away, and where the PTP header is found (never
// past the packet's linear data).
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/ptp_classify.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include "ovtest.h"

namespace {

enum ptp_carrier { L2, IPV4, IPV6 };

struct ptp_frame {
	ptp_carrier carrier;
	bool vlan;
	u16 port;
	u16 frag_off; // IPv4 fragment field
	u8 tsmt;      // first PTP byte: bit 3 marks a general message
};

// Offset of the PTP header in a frame.
unsigned ptp_offset(const ptp_frame &f)
{
	unsigned o = 14 + (f.vlan ? 4 : 0);
	return o + (f.carrier == IPV4 ? 28 : f.carrier == IPV6 ? 48 : 0);
}

void put16(u8 *p, u16 v)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}

// The frame with a version 2 PTP header, len bytes short of whole.
struct sk_buff *build(const ptp_frame &f, unsigned short_by = 0)
{
	unsigned len = ptp_offset(f) + sizeof(struct ptp_header) - short_by;
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	u8 *d = static_cast<u8 *>(skb_put(skb, len));
	memset(d, 0, len);
	unsigned o = 12;
	if (f.vlan) {
		put16(d + o, 0x8100);
		o += 4;
	}
	put16(d + o, f.carrier == IPV4 ? 0x0800 : f.carrier == IPV6 ? 0x86dd : 0x88f7);
	o += 2;
	if (f.carrier == IPV4) {
		d[o] = 0x45;
		d[o + 9] = 17;
		put16(d + o + 6, f.frag_off);
		put16(d + o + 22, f.port);
	} else if (f.carrier == IPV6) {
		d[o] = 0x60;
		d[o + 6] = 17;
		put16(d + o + 42, f.port);
	}
	unsigned p = ptp_offset(f);
	if (p + 1 < len) {
		d[p] = f.tsmt;
		d[p + 1] = 0x02;
	}
	skb_reset_mac_header(skb);
	return skb;
}

// Start-up built the classifier in a vmalloc area; in this image (MMU
// off) other cases reuse the memory behind such areas, so each case
// builds its own.
void fresh_classifier()
{
	ptp_classifier_init();
}

} // namespace

OVTEST(ptp_classifier, classes_of_each_carrier)
{
	fresh_classifier();
	const struct {
		const char *what;
		ptp_frame f;
		unsigned cls;
	} cases[] = {
		{"IPv4 event port", {IPV4, false, 319, 0, 0}, 0x12},
		{"IPv4 general port", {IPV4, false, 320, 0, 0}, 0},
		{"IPv4 later fragment", {IPV4, false, 319, 1, 0}, 0},
		{"IPv4 first fragment, more to come", {IPV4, false, 319, 0x2000, 0}, 0x12},
		{"IPv6", {IPV6, false, 319, 0, 0}, 0x22},
		{"IPv6 general port", {IPV6, false, 320, 0, 0}, 0},
		{"Ethernet event", {L2, false, 0, 0, 0x03}, 0x42},
		{"Ethernet general message", {L2, false, 0, 0, 0x08}, 0},
		{"VLAN IPv4", {IPV4, true, 319, 0, 0}, 0x92},
		{"VLAN IPv4 later fragment", {IPV4, true, 319, 7, 0}, 0},
		{"VLAN IPv6", {IPV6, true, 319, 0, 0}, 0xa2},
		{"VLAN Ethernet", {L2, true, 0, 0, 0x01}, 0xc2},
		{"VLAN Ethernet general message", {L2, true, 0, 0, 0x0b}, 0},
	};
	for (const auto &c : cases) {
		struct sk_buff *skb = build(c.f);
		unsigned got = ptp_classify_raw(skb);
		if (got != c.cls)
			ovtest_fail(t, __FILE__, __LINE__, c.what, "wrong class");
		if (c.cls) {
			struct ptp_header *hdr = ptp_parse_header(skb, got);
			EXPECT_EQ(reinterpret_cast<u8 *>(hdr), skb->data + ptp_offset(c.f));
		}
		kfree_skb(skb);
	}
}

OVTEST(ptp_classifier, header_must_lie_whole_in_the_linear_data)
{
	fresh_classifier();
	// Short by ten bytes, or a class without one transport: no header.
	struct sk_buff *skb = build({IPV4, false, 319, 0, 0}, 10);
	EXPECT_TRUE(ptp_parse_header(skb, 0x12) == nullptr);
	kfree_skb(skb);
	skb = build({IPV4, false, 319, 0, 0});
	EXPECT_TRUE(ptp_parse_header(skb, 0x32) == nullptr);
	EXPECT_TRUE(ptp_parse_header(skb, 0x02) == nullptr);

	// The header's last ten bytes moved into a page fragment: the packet
	// is as long as before, but a pointer would run past its linear part.
	struct page *page = alloc_page(GFP_KERNEL);
	memcpy(page_address(page), skb_tail_pointer(skb) - 10, 10);
	skb_trim(skb, skb->len - 10);
	skb_add_rx_frag(skb, 0, page, 0, 10, PAGE_SIZE);
	EXPECT_EQ(ptp_classify_raw(skb), 0x12u);
	EXPECT_TRUE(ptp_parse_header(skb, 0x12) == nullptr);
	kfree_skb(skb);
}
