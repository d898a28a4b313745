// /sys/class/net/NAME/queues: a directory per receive queue (rx-N) and
// per transmit queue in use (tx-N).  They go before the device's own
// directory does, so no read reaches a queue of a device that went.
#include "dev_internal.h"

#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

namespace {

struct queue_kobj {
	struct kobject kobj;
	struct net_device *dev;
	unsigned int index;
};

struct queue_attribute {
	struct attribute attr;
	ssize_t (*show)(struct queue_kobj *q, char *buf);
};

ssize_t queue_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *qa = container_of(attr, struct queue_attribute, attr);
	return qa->show(container_of(kobj, struct queue_kobj, kobj), buf);
}

constinit const struct sysfs_ops queue_sysfs_ops = {
	.show = queue_attr_show,
};

void queue_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct queue_kobj, kobj));
}

// No receive steering: no processor takes a queue's packets over.
ssize_t rps_cpus_show(struct queue_kobj *, char *buf)
{
	return sprintf(buf, "0\n");
}

ssize_t rps_flow_cnt_show(struct queue_kobj *, char *buf)
{
	return sprintf(buf, "0\n");
}

// How often the queue's transmit watchdog fired.
ssize_t tx_timeout_show(struct queue_kobj *q, char *buf)
{
	return sprintf(buf, "%lu\n", netdev_get_tx_queue(q->dev, q->index)->trans_timeout);
}

constinit struct queue_attribute rps_cpus_attr = {{"rps_cpus", 0444}, rps_cpus_show};
constinit struct queue_attribute rps_flow_cnt_attr = {{"rps_flow_cnt", 0444}, rps_flow_cnt_show};
constinit struct queue_attribute tx_timeout_attr = {{"tx_timeout", 0444}, tx_timeout_show};

constinit struct attribute *rx_queue_attrs[] = {&rps_cpus_attr.attr, &rps_flow_cnt_attr.attr, nullptr};
constinit const struct attribute_group rx_queue_group = {.attrs = rx_queue_attrs};
constinit const struct attribute_group *rx_queue_groups[] = {&rx_queue_group, nullptr};

constinit struct attribute *tx_queue_attrs[] = {&tx_timeout_attr.attr, nullptr};
constinit const struct attribute_group tx_queue_group = {.attrs = tx_queue_attrs};
constinit const struct attribute_group *tx_queue_groups[] = {&tx_queue_group, nullptr};

constinit const struct kobj_type rx_queue_ktype = {
	.release = queue_release,
	.sysfs_ops = &queue_sysfs_ops,
	.default_groups = rx_queue_groups,
};

constinit const struct kobj_type tx_queue_ktype = {
	.release = queue_release,
	.sysfs_ops = &queue_sysfs_ops,
	.default_groups = tx_queue_groups,
};

int add_queue(struct net_device *dev, unsigned int slot, bool rx, unsigned int index)
{
	auto *q = static_cast<struct queue_kobj *>(kzalloc(sizeof(struct queue_kobj), GFP_KERNEL));
	if (!q)
		return -ENOMEM;
	q->dev = dev;
	q->index = index;
	q->kobj.kset = dev->queues_kset;
	int err = kobject_init_and_add(&q->kobj, rx ? &rx_queue_ktype : &tx_queue_ktype, nullptr,
				       rx ? "rx-%u" : "tx-%u", index);
	if (err) {
		kobject_put(&q->kobj);
		return err;
	}
	dev->queue_kobjs[slot] = &q->kobj;
	return 0;
}

} // namespace

int netdev_queues_add(struct net_device *dev)
{
	unsigned int n = dev->num_rx_queues + dev->real_num_tx_queues;
	dev->queue_kobjs = static_cast<struct kobject **>(kcalloc(n, sizeof(struct kobject *), GFP_KERNEL));
	if (!dev->queue_kobjs)
		return -ENOMEM;
	dev->nr_queue_kobjs = n;
	dev->queues_kset = kset_create_and_add("queues", nullptr, &dev->dev.kobj);
	int err = dev->queues_kset ? 0 : -ENOMEM;
	for (unsigned int i = 0; !err && i < dev->num_rx_queues; i++)
		err = add_queue(dev, i, true, i);
	for (unsigned int i = 0; !err && i < dev->real_num_tx_queues; i++)
		err = add_queue(dev, dev->num_rx_queues + i, false, i);
	if (err)
		netdev_queues_del(dev);
	return err;
}

void netdev_queues_del(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->nr_queue_kobjs; i++)
		if (dev->queue_kobjs[i]) {
			kobject_del(dev->queue_kobjs[i]);
			kobject_put(dev->queue_kobjs[i]);
		}
	kfree(dev->queue_kobjs);
	dev->queue_kobjs = nullptr;
	dev->nr_queue_kobjs = 0;
	if (dev->queues_kset)
		kset_unregister(dev->queues_kset);
	dev->queues_kset = nullptr;
}
