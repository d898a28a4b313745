// Packet buffers: Internet checksums over packet bytes wherever they lie,
// verification of a received packet's sum, keeping a complete checksum
// right while data is pulled or trimmed, and the incremental update of a
// transport checksum when an address or port changes.
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#include "skbuff_internal.h"

extern "C" {

__wsum skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum)
{
	// Bytes all in the linear part: one run, no walk.
	if (offset >= 0 && len >= 0 && offset + len <= int(skb_headlen(skb)))
		return csum_add(csum, csum_partial(skb->data + offset, len, 0));
	bool ok = ovrin::skb::walk(skb, offset, len, [&csum](const u8 *p, int n, int pos) {
		csum = csum_block_add(csum, csum_partial(p, n, 0), pos);
	});
	BUG_ON(!ok);
	return csum;
}

__wsum skb_copy_and_csum_bits(const struct sk_buff *skb, int offset, u8 *to, int len)
{
	__wsum csum = 0;
	bool ok = ovrin::skb::walk(skb, offset, len, [&csum, to](const u8 *p, int n, int pos) {
		memcpy(to + pos, p, size_t(n));
		csum = csum_block_add(csum, csum_partial(to + pos, n, 0), pos);
	});
	BUG_ON(!ok);
	return csum;
}

__sum16 __skb_checksum_complete_head(struct sk_buff *skb, int len)
{
	__sum16 sum = csum_fold(skb_checksum(skb, 0, len, skb->csum));
	if (!skb_shared(skb))
		skb->csum_valid = !sum;
	return sum;
}

__sum16 __skb_checksum_complete(struct sk_buff *skb)
{
	__wsum csum = skb_checksum(skb, 0, int(skb->len), 0);
	// skb->csum holds the sum of what precedes the data (the
	// pseudo-header), which the packet's own sum must cancel.
	__sum16 sum = csum_fold(csum_add(skb->csum, csum));
	if (!skb_shared(skb)) {
		skb->csum = csum;
		skb->ip_summed = CHECKSUM_COMPLETE;
		skb->csum_complete_sw = 1;
		skb->csum_valid = !sum;
	}
	return sum;
}

struct sk_buff *skb_checksum_trimmed(struct sk_buff *skb, unsigned int transport_len,
				     __sum16 (*skb_chkf)(struct sk_buff *skb))
{
	unsigned int offset = unsigned(skb_transport_offset(skb));
	unsigned int len = offset + transport_len;
	if (skb->len < len)
		return nullptr;
	struct sk_buff *skb_chk = skb;
	if (skb->len > len) {
		skb_chk = skb_clone(skb, GFP_ATOMIC);
		if (!skb_chk)
			return nullptr;
		if (pskb_trim_rcsum(skb_chk, len)) {
			kfree_skb(skb_chk);
			return nullptr;
		}
	}
	__sum16 ret = 1;
	if (pskb_may_pull(skb_chk, offset)) {
		__skb_pull(skb_chk, offset);
		ret = skb_chkf(skb_chk);
		__skb_push(skb_chk, offset);
	}
	if (ret) {
		if (skb_chk != skb)
			kfree_skb(skb_chk);
		return nullptr;
	}
	return skb_chk;
}

int pskb_trim_rcsum_slow(struct sk_buff *skb, unsigned int len)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE) {
		int delta_len = int(skb->len - len);
		skb->csum = csum_block_sub(skb->csum, skb_checksum(skb, int(len), delta_len, 0), int(len));
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		// The field the device fills in must stay in the linear data.
		int hdlen = len > skb_headlen(skb) ? int(skb_headlen(skb)) : int(len);
		int offset = skb_checksum_start_offset(skb) + skb->csum_offset;
		if (offset + int(sizeof(__sum16)) > hdlen)
			return -EINVAL;
	}
	return __pskb_trim(skb, len);
}

void *skb_pull_rcsum(struct sk_buff *skb, unsigned int len)
{
	unsigned char *data = skb->data;
	BUG_ON(len > skb->len);
	__skb_pull(skb, len);
	skb_postpull_rcsum(skb, data, len);
	return skb->data;
}

void inet_proto_csum_replace4(__sum16 *sum, struct sk_buff *skb, __be32 from, __be32 to, bool pseudohdr)
{
	__be32 diff[] = {~from, to};
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_partial(diff, sizeof diff, ~csum_unfold(*sum)));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_partial(diff, sizeof diff, ~skb->csum);
	} else if (pseudohdr) {
		// The device sums the data; the field holds only the
		// pseudo-header's sum, uncomplemented.
		*sum = __sum16(~csum_fold(csum_partial(diff, sizeof diff, csum_unfold(*sum))));
	}
}

void inet_proto_csum_replace16(__sum16 *sum, struct sk_buff *skb, const __be32 *from, const __be32 *to, bool pseudohdr)
{
	__be32 diff[8];
	for (int i = 0; i < 4; i++) {
		diff[i] = ~from[i];
		diff[i + 4] = to[i];
	}
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_partial(diff, sizeof diff, ~csum_unfold(*sum)));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_partial(diff, sizeof diff, ~skb->csum);
	} else if (pseudohdr) {
		*sum = __sum16(~csum_fold(csum_partial(diff, sizeof diff, csum_unfold(*sum))));
	}
}

void inet_proto_csum_replace_by_diff(__sum16 *sum, struct sk_buff *skb, __wsum diff, bool pseudohdr)
{
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_add(diff, ~csum_unfold(*sum)));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_add(diff, ~skb->csum);
	} else if (pseudohdr) {
		*sum = __sum16(~csum_fold(csum_add(diff, csum_unfold(*sum))));
	}
}

} // extern "C"
