// Metadata routes: allocated one at a time with their options, never
// counted, freed with their tunnel's route cache.
#include <ovrin/dst_cache.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int dst_md_discard(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

int dst_md_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

constinit struct dst_ops md_dst_ops = {
	.family = 0,
};

} // namespace

extern "C" {

struct metadata_dst *metadata_dst_alloc(u8 optslen, enum metadata_type type, gfp_t flags)
{
	auto *md_dst = static_cast<struct metadata_dst *>(kmalloc(sizeof(struct metadata_dst) + optslen, flags));
	if (!md_dst)
		return nullptr;
	struct dst_entry *dst = &md_dst->dst;
	dst_init(dst, &md_dst_ops, nullptr, 1, OBSOLETE_NONE, DSTFLAG_METADATA | DSTFLAG_NOCOUNT);
	dst->input = dst_md_discard;
	dst->output = dst_md_discard_out;
	memset(dst + 1, 0, sizeof(struct metadata_dst) + optslen - sizeof(struct dst_entry));
	md_dst->type = type;
	return md_dst;
}

void metadata_dst_free(struct metadata_dst *md_dst)
{
	if (md_dst->type == METADATA_IP_TUNNEL)
		dst_cache_destroy(&md_dst->u.tun_info.dst_cache);
	kfree(md_dst);
}

} // extern "C"
