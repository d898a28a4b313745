// The PTP classifier: a program that tells precision-time-protocol event
// messages apart, built once at start-up, for drivers that time-stamp
// them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct sk_buff;

// Class codes: the PTP version in the low nibble, then how it travels.
#define PTP_CLASS_NONE 0x00
#define PTP_CLASS_VMASK 0x0f
#define PTP_CLASS_IPV4 0x10
#define PTP_CLASS_IPV6 0x20
#define PTP_CLASS_L2 0x40
#define PTP_CLASS_PMASK 0x70
#define PTP_CLASS_VLAN 0x80

#define PTP_EV_PORT 319

// The common header every PTP message starts with (34 bytes).
struct ptp_header {
	u8 tsmt;
	u8 ver;
	__be16 message_length;
	u8 domain_number;
	u8 reserved1;
	u8 flag_field[2];
	__be64 correction;
	__be32 reserved2;
	u8 source_port_identity[10];
	__be16 sequence_id;
	u8 control;
	s8 log_message_interval;
} __packed;

static_assert(sizeof(struct ptp_header) == 34);

__BEGIN_DECLS
// Builds the classifier; once, from the socket layer's start-up.
void ptp_classifier_init(void);
// The class of a packet whose data starts at its Ethernet header; 0 when
// it is no PTP event message.
unsigned int ptp_classify_raw(const struct sk_buff *skb);
// The PTP header of a packet of class type, or NULL when it does not lie
// whole in the packet's linear data.
struct ptp_header *ptp_parse_header(struct sk_buff *skb, unsigned int type);
__END_DECLS
