// blackhole: a qdisc that discards every packet while telling the device
// core it was taken.
#include <ovrin/init.h>
#include <ovrin/sch_generic.h>

namespace {

int blackhole_enqueue(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	qdisc_drop(skb, sch, to_free);
	return NET_XMIT_SUCCESS | __NET_XMIT_BYPASS;
}

struct sk_buff *blackhole_dequeue(struct Qdisc *)
{
	return nullptr;
}

} // namespace

extern "C" {

constinit const struct Qdisc_ops blackhole_qdisc_ops = {
	.id = "blackhole",
	.priv_size = 0,
	.enqueue = blackhole_enqueue,
	.dequeue = blackhole_dequeue,
	.peek = blackhole_dequeue,
	.owner = nullptr,
};

int blackhole_init(void)
{
	return register_qdisc(&blackhole_qdisc_ops);
}

} // extern "C"

namespace {

int __init blackhole_initcall(void)
{
	return blackhole_init();
}
device_initcall(blackhole_initcall);

} // namespace
