// Stand-in for the dumps of action lists that the action requests
// bring (weak): each action is a nest numbered by its place holding its
// kind and, in TCA_ACT_OPTIONS, what the kind's dump writes.
#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>

__weak int tcf_action_dump_old(struct sk_buff *skb, struct tc_action *a, int bind, int ref)
{
	return a->ops->dump(skb, a, bind, ref);
}

__weak int tcf_action_dump(struct sk_buff *skb, struct tc_action *actions[], int bind, int ref, bool)
{
	for (int i = 0; i < TCA_ACT_MAX_PRIO && actions[i]; i++) {
		struct tc_action *a = actions[i];
		struct nlattr *nest = nla_nest_start_noflag(skb, i + 1);
		if (!nest)
			return -EINVAL;
		struct nlattr *opts = nullptr;
		if (nla_put_string(skb, TCA_ACT_KIND, a->ops->kind) ||
		    !(opts = nla_nest_start_noflag(skb, TCA_ACT_OPTIONS)) || a->ops->dump(skb, a, bind, ref) <= 0) {
			nla_nest_cancel(skb, nest);
			return -1;
		}
		nla_nest_end(skb, opts);
		nla_nest_end(skb, nest);
	}
	return 0;
}
