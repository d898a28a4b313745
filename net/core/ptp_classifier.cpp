// The PTP classifier: a classic program, converted once at start-up, that
// finds PTP event messages (UDP port 319 over IPv4 or IPv6, or Ethernet
// type 0x88f7, each possibly inside one VLAN tag) and returns their class;
// and the walk from a classified packet to its PTP header.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/ptp_classify.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/if_ether.h>

namespace {

struct bpf_prog *ptp_insns;

// Offsets count from the Ethernet header; every path not taken returns 0.
constexpr struct sock_filter ptp_filter[] __initconst = {
	{0x28, 0, 0, 12},     // type
	{0x15, 0, 12, 0x800}, // IPv4
	{0x30, 0, 0, 23},     // protocol
	{0x15, 0, 9, 17},     // UDP
	{0x28, 0, 0, 20},     // fragment offset
	{0x45, 7, 0, 0x1fff}, // a later fragment
	{0xb1, 0, 0, 14},     // X = IP header length
	{0x48, 0, 0, 16},     // destination port
	{0x15, 0, 4, 319},    // event port
	{0x48, 0, 0, 22},     // PTP version
	{0x54, 0, 0, 0xf},     {0x44, 0, 0, 0x10},   {0x16, 0, 0, 0},	 {0x06, 0, 0, 0},
	{0x15, 0, 9, 0x86dd}, // IPv6
	{0x30, 0, 0, 20},     // next header
	{0x15, 0, 6, 17},      {0x28, 0, 0, 56},     {0x15, 0, 4, 319},	 {0x28, 0, 0, 62},
	{0x54, 0, 0, 0xf},     {0x44, 0, 0, 0x20},   {0x16, 0, 0, 0},	 {0x06, 0, 0, 0},
	{0x15, 0, 32, 0x8100},			// VLAN
	{0x28, 0, 0, 16},			// inner type
	{0x15, 0, 7, 0x88f7},			// PTP over Ethernet
	{0x30, 0, 0, 18},      {0x54, 0, 0, 8}, // a general message
	{0x15, 0, 35, 0},      {0x28, 0, 0, 18},     {0x54, 0, 0, 0xf},	 {0x44, 0, 0, 0xc0},
	{0x16, 0, 0, 0},       {0x15, 0, 12, 0x800}, // IPv4 in VLAN
	{0x30, 0, 0, 27},      {0x15, 0, 9, 17},     {0x28, 0, 0, 24},	 {0x45, 7, 0, 0x1fff},
	{0xb1, 0, 0, 18},      {0x48, 0, 0, 20},     {0x15, 0, 4, 319},	 {0x48, 0, 0, 26},
	{0x54, 0, 0, 0xf},     {0x44, 0, 0, 0x90},   {0x16, 0, 0, 0},	 {0x06, 0, 0, 0},
	{0x15, 0, 8, 0x86dd}, // IPv6 in VLAN
	{0x30, 0, 0, 24},      {0x15, 0, 6, 17},     {0x28, 0, 0, 60},	 {0x15, 0, 4, 319},
	{0x28, 0, 0, 66},      {0x54, 0, 0, 0xf},    {0x44, 0, 0, 0xa0}, {0x16, 0, 0, 0},
	{0x06, 0, 0, 0},       {0x15, 0, 7, 0x88f7}, // PTP over Ethernet
	{0x30, 0, 0, 14},      {0x54, 0, 0, 8},	     {0x15, 0, 4, 0},	 {0x28, 0, 0, 14},
	{0x54, 0, 0, 0xf},     {0x44, 0, 0, 0x40},   {0x16, 0, 0, 0},	 {0x06, 0, 0, 0},
};

static_assert(sizeof(ptp_filter) / sizeof(ptp_filter[0]) == 66);

} // namespace

extern "C" {

unsigned int ptp_classify_raw(const struct sk_buff *skb)
{
	return bpf_prog_run(ptp_insns, skb);
}
EXPORT_SYMBOL_GPL(ptp_classify_raw);

struct ptp_header *ptp_parse_header(struct sk_buff *skb, unsigned int type)
{
	u8 *ptr = skb_mac_header(skb);
	if (type & PTP_CLASS_VLAN)
		ptr += 4;
	switch (type & PTP_CLASS_PMASK) {
	case PTP_CLASS_IPV4:
		ptr += (ptr[ETH_HLEN] & 0xf) * 4 + 8;
		break;
	case PTP_CLASS_IPV6:
		ptr += 40 + 8;
		break;
	case PTP_CLASS_L2:
		break;
	default:
		return nullptr;
	}
	ptr += ETH_HLEN;
	// Only the linear data can be read through a pointer.
	if (ptr + sizeof(struct ptp_header) > skb->data + skb_headlen(skb))
		return nullptr;
	return reinterpret_cast<struct ptp_header *>(ptr);
}
EXPORT_SYMBOL_GPL(ptp_parse_header);

void __init ptp_classifier_init(void)
{
	struct sock_fprog_kern fprog = {u16(sizeof(ptp_filter) / sizeof(ptp_filter[0])),
					const_cast<struct sock_filter *>(ptp_filter)};
	BUG_ON(bpf_prog_create(&ptp_insns, &fprog));
}

} // extern "C"
