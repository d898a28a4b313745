// The BER decoder: one forward pass of a grammar's machine over the data,
// with fixed stacks of ten open constructed elements and ten sub-grammar
// calls, no allocation and no state outside the call.  Positions are kept
// in 16 bits, which bounds the input at 65535 bytes.
#include <ovrin/asn1_decoder.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>

// The step trace: a checked format, not built in (a developer's aid, one
// line per opcode).  Errors are debug records.
#define asn1_dbg(fmt, ...)                                     \
	do {                                                   \
		if (0)                                         \
			printk(KERN_DEBUG fmt, ##__VA_ARGS__); \
	} while (0)

// Indexed by opcode: operand bytes plus one; 0 marks a reserved opcode.
extern "C" const unsigned char asn1_op_lengths[ASN1_OP__NR] = {
	2, 2, 3, 3, 3, 3, 0, 0, // MATCH, _OR_SKIP, _ACT, _ACT_OR_SKIP, _JUMP, _JUMP_OR_SKIP
	1, 1, 2, 2, 0, 0, 0, 0, // MATCH_ANY, _OR_SKIP, _ACT, _ACT_OR_SKIP
	0, 2, 0, 3, 0, 3, 0, 0, // COND_MATCH_OR_SKIP, _ACT_OR_SKIP, _JUMP_OR_SKIP
	1, 1, 2, 2, 1, 1, 2, 2, // COND_MATCH_ANY.., COND_FAIL, COMPLETE, ACT, MAYBE_ACT
	1, 1, 2, 2, 2, 2, 3, 3, // END_SEQ, END_SET, _OF, _OF, _ACT, _ACT, _OF_ACT, _OF_ACT
	1,			// RETURN
};
EXPORT_SYMBOL(asn1_op_lengths);

namespace {

constexpr unsigned int kStackDepth = 10;
constexpr size_t kMaxInput = 65535;

// Decoder flags; FLAG_CONS is the constructed bit of the expected octet.
constexpr unsigned char FLAG_MATCHED = 0x01;
constexpr unsigned char FLAG_LAST_MATCHED = 0x02;
constexpr unsigned char FLAG_INDEFINITE = 0x04;
constexpr unsigned char FLAG_CONS = ASN1_CONS_BIT;

// The length of an indefinite-length element matched by an any-tag
// instruction: its content up to and including the end-of-contents pair
// that closes it, nested elements skipped undecoded.  0 or an error text.
const char *indefinite_length(const unsigned char *data, size_t datalen, size_t start, size_t *out)
{
	size_t dp = start;
	unsigned int depth = 1;
	for (;;) {
		if (dp == datalen)
			return "Missing EOC in indefinite len cons";
		if (datalen - dp < 2)
			return "Data overrun error";
		unsigned char tag = data[dp++];
		if (tag == 0) {
			if (data[dp++] != 0)
				return "Invalid length EOC";
			if (--depth == 0) {
				*out = dp - start;
				return nullptr;
			}
			continue;
		}
		if ((tag & 0x1f) == ASN1_LONG_TAG) {
			unsigned char more;
			do {
				if (datalen - dp < 2)
					return "Data overrun error";
				more = data[dp++];
			} while (more & 0x80);
		}
		size_t len = data[dp++];
		if (len == 0x80) {
			if (!(tag & ASN1_CONS_BIT))
				return "Indefinite len primitive not permitted";
			depth++;
			continue;
		}
		if (len > 0x80) {
			size_t n = len - 0x80;
			if (n > 3)
				return "Unsupported length";
			if (n > datalen - dp)
				return "Data overrun error";
			len = 0;
			for (; n > 0; n--)
				len = (len << 8) | data[dp++];
		}
		if (len > datalen - dp)
			return "Data overrun error";
		dp += len;
	}
}

} // namespace

extern "C" int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data,
				size_t datalen)
{
	const unsigned char *machine = decoder->machine;
	const asn1_action_t *actions = decoder->actions;
	const size_t machlen = decoder->machlen;
	size_t pc = 0, dp = 0, tdp = 0, len = 0;
	unsigned char tag = 0, optag = 0, hdr = 0, flags = 0;
	// Open constructed elements: content start, the enclosing end to
	// restore (0 for an indefinite length) and header length.
	u16 cons_dp_stack[kStackDepth];
	u16 cons_datalen_stack[kStackDepth];
	unsigned char cons_hdrlen_stack[kStackDepth];
	unsigned char jump_stack[kStackDepth];
	unsigned int csp = 0, jsp = 0;
	const char *errmsg;
	int ret;

	if (datalen > kMaxInput)
		return -EMSGSIZE;

	for (;;) {
		if (pc >= machlen)
			goto machine_overrun;
		unsigned char op = machine[pc];
		size_t oplen = op < ASN1_OP__NR ? asn1_op_lengths[op] : 0;
		if (pc + oplen > machlen)
			goto machine_overrun;
		if (oplen == 0) {
			pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
			return -EBADMSG;
		}
		asn1_dbg("next_op: pc=\e[32m%zu\e[m/%zu dp=\e[33m%zu\e[m/%zu C=%u J=%u\n", pc, machlen, dp, datalen,
			 csp, jsp);

		if (op <= ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP) {
			// A conditional alternative after a match, or an optional
			// element where the enclosing one has ended, reads nothing.
			if (((op & ASN1_OP_MATCH__COND) && (flags & FLAG_MATCHED)) ||
			    ((op & ASN1_OP_MATCH__SKIP) && dp == datalen)) {
				flags &= ~FLAG_LAST_MATCHED;
				pc += oplen;
				continue;
			}
			flags = 0;
			hdr = 2;
			if (datalen - dp < 2)
				goto data_overrun;
			tag = data[dp++];
			if ((tag & 0x1f) == ASN1_LONG_TAG)
				goto long_tag;
			if (op & ASN1_OP_MATCH__ANY) {
				asn1_dbg("- any %02x\n", tag);
			} else {
				// An expected constructed octet also takes a primitive
				// element; an expected primitive one only a primitive.
				optag = machine[pc + 1];
				flags |= optag & FLAG_CONS;
				unsigned char diff = (optag ^ tag) & ~(optag & ASN1_CONS_BIT);
				asn1_dbg("- match? %02x %02x %02x\n", tag, optag, diff);
				if (diff != 0) {
					if (op & ASN1_OP_MATCH__SKIP) {
						dp--;
						pc += oplen;
						continue;
					}
					goto unexpected_tag;
				}
			}
			flags |= FLAG_MATCHED;
			len = data[dp++];
			if (len == 0x80) {
				if (!(tag & ASN1_CONS_BIT))
					goto indefinite_primitive;
				flags |= FLAG_INDEFINITE;
				len = 0;
				if (datalen - dp < 2)
					goto data_overrun;
			} else if (len > 0x80) {
				size_t n = len - 0x80;
				if (n > 2)
					goto unsupported_length;
				if (n > datalen - dp)
					goto data_overrun;
				hdr += n;
				len = 0;
				for (; n > 0; n--)
					len = (len << 8) | data[dp++];
				if (len > datalen - dp)
					goto data_overrun;
			} else if (len > datalen - dp) {
				goto data_overrun;
			}
			if (flags & FLAG_CONS) {
				if (csp >= kStackDepth)
					goto cons_stack_overflow;
				cons_dp_stack[csp] = static_cast<u16>(dp);
				cons_hdrlen_stack[csp] = hdr;
				if (!(flags & FLAG_INDEFINITE)) {
					cons_datalen_stack[csp] = static_cast<u16>(datalen);
					datalen = dp + len;
				} else {
					cons_datalen_stack[csp] = 0;
				}
				csp++;
			}
			asn1_dbg("- TAG: %02x %zu%s\n", tag, len, (flags & FLAG_CONS) ? " CONS" : "");
			tdp = dp;
		}

		switch (op) {
		case ASN1_OP_MATCH:
		case ASN1_OP_MATCH_OR_SKIP:
		case ASN1_OP_MATCH_ACT:
		case ASN1_OP_MATCH_ACT_OR_SKIP:
		case ASN1_OP_MATCH_ANY:
		case ASN1_OP_MATCH_ANY_OR_SKIP:
		case ASN1_OP_MATCH_ANY_ACT:
		case ASN1_OP_MATCH_ANY_ACT_OR_SKIP:
		case ASN1_OP_COND_MATCH_OR_SKIP:
		case ASN1_OP_COND_MATCH_ACT_OR_SKIP:
		case ASN1_OP_COND_MATCH_ANY:
		case ASN1_OP_COND_MATCH_ANY_OR_SKIP:
		case ASN1_OP_COND_MATCH_ANY_ACT:
		case ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP:
			if (!(flags & FLAG_CONS)) {
				if (flags & FLAG_INDEFINITE) {
					errmsg = indefinite_length(data, datalen, dp, &len);
					if (errmsg)
						goto error;
				}
				asn1_dbg("- LEAF: %zu\n", len);
			}
			if (op & ASN1_OP_MATCH__ACT) {
				unsigned char act = (op & ASN1_OP_MATCH__ANY) ? machine[pc + 1] : machine[pc + 2];
				ret = actions[act](context, hdr, tag, data + dp, len);
				if (ret < 0)
					return ret;
			}
			if (!(flags & FLAG_CONS))
				dp += len;
			pc += oplen;
			break;

		case ASN1_OP_MATCH_JUMP:
		case ASN1_OP_MATCH_JUMP_OR_SKIP:
		case ASN1_OP_COND_MATCH_JUMP_OR_SKIP:
			asn1_dbg("- MATCH_JUMP\n");
			if (jsp == kStackDepth)
				goto jump_stack_overflow;
			jump_stack[jsp++] = static_cast<unsigned char>(pc + oplen);
			pc = machine[pc + 2];
			break;

		case ASN1_OP_COND_FAIL:
			if (!(flags & FLAG_MATCHED))
				goto unexpected_tag;
			pc += oplen;
			break;

		case ASN1_OP_COMPLETE:
			if (jsp != 0 || csp != 0) {
				pr_err("ASN.1 decoder error: Stacks not empty at completion (%u, %u)\n", jsp, csp);
				return -EBADMSG;
			}
			return 0;

		case ASN1_OP_END_SET:
		case ASN1_OP_END_SET_ACT:
			if (!(flags & FLAG_MATCHED))
				goto unexpected_tag;
			[[fallthrough]];
		case ASN1_OP_END_SEQ:
		case ASN1_OP_END_SET_OF:
		case ASN1_OP_END_SEQ_OF:
		case ASN1_OP_END_SEQ_ACT:
		case ASN1_OP_END_SET_OF_ACT:
		case ASN1_OP_END_SEQ_OF_ACT: {
			if (csp == 0)
				goto cons_stack_underflow;
			csp--;
			tdp = cons_dp_stack[csp];
			hdr = cons_hdrlen_stack[csp];
			len = datalen;
			datalen = cons_datalen_stack[csp];
			asn1_dbg("- end cons t=%zu dp=%zu l=%zu/%zu\n", tdp, dp, len, datalen);
			if (datalen == 0) {
				// Indefinite: the element ends at an end-of-contents pair.
				datalen = len;
				if (datalen - dp < 2)
					goto data_overrun;
				if (data[dp] != 0) {
					if (op & ASN1_OP_END__OF) {
						csp++;
						pc = machine[pc + 1];
						asn1_dbg("- continue\n");
						break;
					}
					errmsg = "Missing EOC in indefinite len cons";
					goto error;
				}
				dp++;
				if (data[dp++] != 0)
					goto invalid_eoc;
				len = dp - tdp - 2;
			} else {
				if (dp < len && (op & ASN1_OP_END__OF)) {
					datalen = len;
					csp++;
					pc = machine[pc + 1];
					asn1_dbg("- continue\n");
					break;
				}
				if (dp != len)
					goto cons_length_error;
				len -= tdp;
				asn1_dbg("- cons len l=%zu d=%zu\n", len, dp - tdp);
			}
			if (op & ASN1_OP_END__ACT) {
				unsigned char act = (op & ASN1_OP_END__OF) ? machine[pc + 2] : machine[pc + 1];
				ret = actions[act](context, hdr, 0, data + tdp, len);
				if (ret < 0)
					return ret;
			}
			pc += oplen;
			break;
		}

		case ASN1_OP_MAYBE_ACT:
			if (!(flags & FLAG_LAST_MATCHED)) {
				pc += oplen;
				break;
			}
			[[fallthrough]];
		case ASN1_OP_ACT:
			ret = actions[machine[pc + 1]](context, hdr, tag, data + tdp, len);
			if (ret < 0)
				return ret;
			pc += oplen;
			break;

		case ASN1_OP_RETURN:
			if (jsp == 0)
				goto jump_stack_underflow;
			pc = jump_stack[--jsp];
			flags |= FLAG_MATCHED | FLAG_LAST_MATCHED;
			break;

		default:
			pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
			return -EBADMSG;
		}
	}

data_overrun:
	errmsg = "Data overrun error";
	goto error;
machine_overrun:
	errmsg = "Machine overrun error";
	goto error;
jump_stack_underflow:
	errmsg = "Jump stack underflow";
	goto error;
jump_stack_overflow:
	errmsg = "Jump stack overflow";
	goto error;
cons_stack_underflow:
	errmsg = "Cons stack underflow";
	goto error;
cons_stack_overflow:
	errmsg = "Cons stack overflow";
	goto error;
cons_length_error:
	errmsg = "Cons length error";
	goto error;
invalid_eoc:
	errmsg = "Invalid length EOC";
	goto error;
unsupported_length:
	errmsg = "Unsupported length";
	goto error;
indefinite_primitive:
	errmsg = "Indefinite len primitive not permitted";
	goto error;
unexpected_tag:
	errmsg = "Unexpected tag";
	goto error;
long_tag:
	errmsg = "Long tag not supported";
error:
	pr_debug("\nASN1: %s [m=%zu d=%zu ot=%02x t=%02x l=%zu]\n", errmsg, pc, dp, optag, tag, len);
	return -EBADMSG;
}
EXPORT_SYMBOL(asn1_ber_decoder);
