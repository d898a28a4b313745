// The table-driven BER decoder: a grammar is a byte program (the machine)
// plus the action callbacks its instructions name by number.
#pragma once

#include <ovrin/asn1.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

// An action gets the caller's context and the element's header length,
// identifier octet (0 at the end of a constructed element), content and
// content length; 0 goes on, a negative errno ends the decode with it.
typedef int (*asn1_action_t)(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

struct asn1_decoder {
	const unsigned char *machine;
	size_t machlen;
	const asn1_action_t *actions;
};

// Opcodes.  Tag-matching opcodes 0-27: bit 0 optional, bit 1 action, bit 2
// jump, bit 3 any tag, bit 4 conditional.  END opcodes 32-39: bit 0 SET,
// bit 1 OF (loop), bit 2 action.
enum asn1_opcode {
	ASN1_OP_MATCH = 0x00,
	ASN1_OP_MATCH_OR_SKIP = 0x01,
	ASN1_OP_MATCH_ACT = 0x02,
	ASN1_OP_MATCH_ACT_OR_SKIP = 0x03,
	ASN1_OP_MATCH_JUMP = 0x04,
	ASN1_OP_MATCH_JUMP_OR_SKIP = 0x05,
	ASN1_OP_MATCH_ANY = 0x08,
	ASN1_OP_MATCH_ANY_OR_SKIP = 0x09,
	ASN1_OP_MATCH_ANY_ACT = 0x0a,
	ASN1_OP_MATCH_ANY_ACT_OR_SKIP = 0x0b,
	ASN1_OP_COND_MATCH_OR_SKIP = 0x11,
	ASN1_OP_COND_MATCH_ACT_OR_SKIP = 0x13,
	ASN1_OP_COND_MATCH_JUMP_OR_SKIP = 0x15,
	ASN1_OP_COND_MATCH_ANY = 0x18,
	ASN1_OP_COND_MATCH_ANY_OR_SKIP = 0x19,
	ASN1_OP_COND_MATCH_ANY_ACT = 0x1a,
	ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP = 0x1b,
	ASN1_OP_COND_FAIL = 0x1c,
	ASN1_OP_COMPLETE = 0x1d,
	ASN1_OP_ACT = 0x1e,
	ASN1_OP_MAYBE_ACT = 0x1f,
	ASN1_OP_END_SEQ = 0x20,
	ASN1_OP_END_SET = 0x21,
	ASN1_OP_END_SEQ_OF = 0x22,
	ASN1_OP_END_SET_OF = 0x23,
	ASN1_OP_END_SEQ_ACT = 0x24,
	ASN1_OP_END_SET_ACT = 0x25,
	ASN1_OP_END_SEQ_OF_ACT = 0x26,
	ASN1_OP_END_SET_OF_ACT = 0x27,
	ASN1_OP_RETURN = 0x28,
	ASN1_OP__NR
};
#define ASN1_OP_MATCH__SKIP 0x01
#define ASN1_OP_MATCH__ACT 0x02
#define ASN1_OP_MATCH__JUMP 0x04
#define ASN1_OP_MATCH__ANY 0x08
#define ASN1_OP_MATCH__COND 0x10
#define ASN1_OP_END__SET 0x01
#define ASN1_OP_END__OF 0x02
#define ASN1_OP_END__ACT 0x04

__BEGIN_DECLS
// Instruction lengths by opcode; 0 for a reserved opcode.
extern const unsigned char asn1_op_lengths[ASN1_OP__NR];

// Runs decoder's machine over data[0, datalen): 0 at completion,
// -EMSGSIZE above 65535 bytes, -EBADMSG for malformed input or grammar,
// or what an action returned.
int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data, size_t datalen);
__END_DECLS
