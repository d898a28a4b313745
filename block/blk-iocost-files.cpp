// io.cost's cgroup files: io.weight outside the root group, and
// io.cost.qos and io.cost.model in it, each parsed against a copy of the
// device's values and applied under its lock.
#include <ovrin/blk-iocost.h>

#include "blk-iocost-internal.h"

#include <ovrin/blk-stat.h>
#include <ovrin/ctype.h>
#include <ovrin/kstrtox.h>

namespace {

const struct cftype *seq_cft(struct seq_file *sf)
{
	return static_cast<const struct cftype *>(static_cast<struct kernfs_open_file *>(sf->private_)->kn->priv);
}

u64 ioc_weight_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc_gq *iocg = pd_to_iocg(pd);
	if (dname && iocg->cfg_weight)
		seq_printf(sf, "%s %u\n", dname, unsigned(iocg->cfg_weight / WEIGHT_ONE));
	return 0;
}

int ioc_weight_show(struct seq_file *sf, void *)
{
	struct blkcg *blkcg = css_to_blkcg(seq_css(sf));
	struct ioc_cgrp *iocc = blkcg_to_iocc(blkcg);
	seq_printf(sf, "default %u\n", unsigned(iocc->dfl_weight / WEIGHT_ONE));
	blkcg_print_blkgs(sf, blkcg, ioc_weight_prfill, &blkcg_policy_iocost, 0, false);
	return 0;
}

// A weight of 1..10000 from the front of buf (and nothing but blanks
// after it), or 0.
u32 parse_weight(const char *buf)
{
	unsigned v;
	char tail;
	int n = sscanf(buf, "%u%c", &v, &tail);
	if (n < 1 || (n == 2 && !strchr(" \t\n", tail)) || v < CGROUP_WEIGHT_MIN || v > CGROUP_WEIGHT_MAX)
		return 0;
	return v;
}

ssize_t ioc_weight_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct ioc_cgrp *iocc = blkcg_to_iocc(blkcg);
	if (!strchr(buf, ':')) {
		if (!strncmp(buf, "default", 7))
			buf += 7;
		u32 v = parse_weight(skip_spaces(buf));
		if (!v)
			return -EINVAL;
		spin_lock_irq(&blkcg->lock);
		iocc->dfl_weight = v * WEIGHT_ONE;
		struct blkcg_gq *blkg;
		hlist_for_each_entry(blkg, &blkcg->blkg_list, blkcg_node) {
			struct ioc_gq *iocg = blkg_to_iocg(blkg);
			if (iocg) {
				spin_lock(&iocg->ioc->lock);
				struct ioc_now now;
				ioc_now(iocg->ioc, &now);
				weight_updated(iocg, &now);
				spin_unlock(&iocg->ioc->lock);
			}
		}
		spin_unlock_irq(&blkcg->lock);
		return ssize_t(nbytes);
	}
	struct blkg_conf_ctx ctx;
	int ret = blkg_conf_prep(blkcg, &blkcg_policy_iocost, buf, &ctx);
	if (ret)
		return ret;
	struct ioc_gq *iocg = blkg_to_iocg(ctx.blkg);
	char *body = skip_spaces(ctx.body);
	u32 v = 0;
	if (!strncmp(body, "default", 7) && (!body[7] || isspace(body[7])))
		v = 0;
	else if (!(v = parse_weight(body)))
		ret = -EINVAL;
	if (!ret) {
		spin_lock(&iocg->ioc->lock);
		iocg->cfg_weight = v * WEIGHT_ONE;
		struct ioc_now now;
		ioc_now(iocg->ioc, &now);
		weight_updated(iocg, &now);
		spin_unlock(&iocg->ioc->lock);
	}
	blkg_conf_finish(&ctx);
	return ret ?: ssize_t(nbytes);
}

u64 ioc_qos_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc *ioc = pd_to_iocg(pd)->ioc;
	if (!dname)
		return 0;
	const u32 *qos = ioc->params.qos;
	seq_printf(sf, "%s enable=%d ctrl=%s rpct=%u.%02u rlat=%u wpct=%u.%02u wlat=%u min=%u.%02u max=%u.%02u\n",
		   dname, ioc->enabled, ioc->user_qos_params ? "user" : "auto", qos[QOS_RPPM] / 10000,
		   qos[QOS_RPPM] % 10000 / 100, qos[QOS_RLAT], qos[QOS_WPPM] / 10000, qos[QOS_WPPM] % 10000 / 100,
		   qos[QOS_WLAT], qos[QOS_MIN] / 10000, qos[QOS_MIN] % 10000 / 100, qos[QOS_MAX] / 10000,
		   qos[QOS_MAX] % 10000 / 100);
	return 0;
}

u64 ioc_cost_model_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc *ioc = pd_to_iocg(pd)->ioc;
	if (!dname)
		return 0;
	const u64 *u = ioc->params.i_lcoefs;
	seq_printf(sf,
		   "%s ctrl=%s model=linear rbps=%llu rseqiops=%llu rrandiops=%llu wbps=%llu wseqiops=%llu "
		   "wrandiops=%llu\n",
		   dname, ioc->user_cost_model ? "user" : "auto", u[0], u[1], u[2], u[3], u[4], u[5]);
	return 0;
}

int ioc_qos_show(struct seq_file *sf, void *)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), seq_cft(sf)->private_ ? ioc_cost_model_prfill : ioc_qos_prfill,
			  &blkcg_policy_iocost, 0, false);
	return 0;
}

// The value of word after "key=", or null.
const char *key_arg(const char *word, const char *key)
{
	size_t n = strlen(key);
	return strncmp(word, key, n) ? nullptr : word + n;
}

// "ctrl=": automatic or user values.
int ctrl_arg(const char *a, bool *user)
{
	if (!strcmp(a, "auto"))
		*user = false;
	else if (!strcmp(a, "user"))
		*user = true;
	else
		return -EINVAL;
	return 0;
}

// A decimal percentage with up to two fraction digits, in hundredths.
int parse_pct(const char *arg, s64 *v)
{
	if (strlen(arg) > 31)
		return -EINVAL;
	return cgroup_parse_float(arg, 2, v);
}

// One word of io.cost.qos over qos[] and the enable and user flags.
int ioc_qos_word(const char *w, u32 *qos, bool *enable, bool *user)
{
	static constexpr const char *keys[NR_QOS_PARAMS] = {"rpct=", "rlat=", "wpct=", "wlat=", "min=", "max="};
	const char *a;
	unsigned long long v;
	if ((a = key_arg(w, "enable="))) {
		if (kstrtoull(a, 10, &v))
			return -EINVAL;
		*enable = v;
		return 0;
	}
	if ((a = key_arg(w, "ctrl=")))
		return ctrl_arg(a, user);
	for (int i = 0; i < NR_QOS_PARAMS; i++) {
		if (!(a = key_arg(w, keys[i])))
			continue;
		if (i == QOS_RLAT || i == QOS_WLAT) {
			if (kstrtoull(a, 10, &v))
				return -EINVAL;
			qos[i] = u32(v);
		} else {
			s64 pct;
			if (parse_pct(a, &pct) || pct < 0)
				return -EINVAL;
			if (i < QOS_MIN) {
				if (pct > 10000)
					return -EINVAL;
				qos[i] = u32(pct * 100);
			} else {
				qos[i] = u32(clamp<s64>(pct * 100, VRATE_MIN_PPM, VRATE_MAX_PPM));
			}
		}
		*user = true;
		return 0;
	}
	return -EINVAL;
}

// One word of io.cost.model over the six values and the user flag.
int ioc_model_word(const char *w, u64 *u, bool *user)
{
	static constexpr const char *keys[NR_I_LCOEFS] = {
		"rbps=", "rseqiops=", "rrandiops=", "wbps=", "wseqiops=", "wrandiops="};
	const char *a;
	if ((a = key_arg(w, "ctrl=")))
		return ctrl_arg(a, user);
	if ((a = key_arg(w, "model=")))
		return strcmp(a, "linear") ? -EINVAL : 0;
	for (int i = 0; i < NR_I_LCOEFS; i++) {
		if (!(a = key_arg(w, keys[i])))
			continue;
		unsigned long long v;
		if (kstrtoull(a, 10, &v))
			return -EINVAL;
		u[i] = v;
		*user = true;
		return 0;
	}
	return -EINVAL;
}

// The two root files: parse against a copy, apply under the lock.
ssize_t ioc_root_write(struct kernfs_open_file *of, char *input, size_t nbytes, loff_t)
{
	bool model = static_cast<const struct cftype *>(of->kn->priv)->private_;
	struct gendisk *disk = blkcg_conf_get_disk(&input);
	if (IS_ERR(disk))
		return PTR_ERR(disk);
	struct ioc *ioc = q_to_ioc(disk->queue);
	int ret = 0;
	if (!ioc) {
		ret = blk_iocost_init(disk->queue);
		if (ret)
			goto out;
		ioc = q_to_ioc(disk->queue);
	}
	{
		u32 qos[NR_QOS_PARAMS];
		u64 u[NR_I_LCOEFS];
		bool enable, user;
		spin_lock_irq(&ioc->lock);
		memcpy(qos, ioc->params.qos, sizeof qos);
		memcpy(u, ioc->params.i_lcoefs, sizeof u);
		enable = ioc->enabled;
		user = model ? ioc->user_cost_model : ioc->user_qos_params;
		spin_unlock_irq(&ioc->lock);
		char *p;
		while ((p = strsep(&input, " \t\n"))) {
			if (!*p)
				continue;
			ret = model ? ioc_model_word(p, u, &user) : ioc_qos_word(p, qos, &enable, &user);
			if (ret)
				goto out;
		}
		if (!model && qos[QOS_MIN] > qos[QOS_MAX]) {
			ret = -EINVAL;
			goto out;
		}
		struct request_queue *q = disk->queue;
		spin_lock_irq(&ioc->lock);
		if (model) {
			if (user)
				memcpy(ioc->params.i_lcoefs, u, sizeof u);
			ioc->user_cost_model = user;
		} else {
			if (enable) {
				blk_stat_enable_accounting(q);
				blk_queue_flag_set(QUEUE_FLAG_RQ_ALLOC_TIME, q);
			} else {
				blk_queue_flag_clear(QUEUE_FLAG_RQ_ALLOC_TIME, q);
			}
			ioc->enabled = enable;
			if (user)
				memcpy(ioc->params.qos, qos, sizeof qos);
			ioc->user_qos_params = user;
		}
		ioc_refresh_params(ioc, true);
		spin_unlock_irq(&ioc->lock);
	}
out:
	put_disk_and_module(disk);
	return ret ?: ssize_t(nbytes);
}

} // namespace

extern "C" {

constinit const struct cftype ioc_files[] = {
	{.name = "weight",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &io_cgrp_subsys,
	 .seq_show = ioc_weight_show,
	 .write = ioc_weight_write},
	{.name = "cost.qos",
	 .private_ = 0,
	 .flags = CFTYPE_ONLY_ON_ROOT,
	 .ss = &io_cgrp_subsys,
	 .seq_show = ioc_qos_show,
	 .write = ioc_root_write},
	{.name = "cost.model",
	 .private_ = 1,
	 .flags = CFTYPE_ONLY_ON_ROOT,
	 .ss = &io_cgrp_subsys,
	 .seq_show = ioc_qos_show,
	 .write = ioc_root_write},
	{},
};

} // extern "C"
