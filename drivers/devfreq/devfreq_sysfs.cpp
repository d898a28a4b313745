// The user's view of device frequency scaling: the files of every devfreq
// class device (governor, frequencies, limits, polling, statistics, timer)
// and the summary of all devices in debugfs.
#include "devfreq_internal.h"

#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

extern "C" {
constexpr char devfreq_timer_name[DEVFREQ_TIMER_NUM][DEVFREQ_NAME_LEN] = {"deferrable", "delayed"};
}

namespace {

constexpr ssize_t PAGE_TEXT = 4096;

struct devfreq *to_devfreq(struct device *dev)
{
	return container_of(dev, struct devfreq, dev);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", dev_name(to_devfreq(dev)->dev.parent));
}

ssize_t governor_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->governor)
		return -EINVAL;
	return sprintf(buf, "%s\n", df->governor->name);
}

ssize_t governor_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->governor)
		return -EINVAL;
	char str_governor[DEVFREQ_NAME_LEN + 1];
	if (sscanf(buf, "%16s", str_governor) != 1)
		return -EINVAL;

	ovrin::mutex_guard lock(devfreq_list_lock);
	const struct devfreq_governor *governor = try_then_request_governor(str_governor);
	if (IS_ERR(governor))
		return PTR_ERR(governor);
	if (df->governor == governor)
		return static_cast<ssize_t>(count);
	if (df->governor->immutable || governor->immutable)
		return -EINVAL;
	int ret = df->governor->event_handler(df, DEVFREQ_GOV_STOP, nullptr);
	if (ret) {
		dev_warn(dev, "%s: Governor %s not stopped(%d)\n", __func__, df->governor->name, ret);
		return ret;
	}
	const struct devfreq_governor *prev_governor = df->governor;
	df->governor = governor;
	strncpy(df->governor_name, governor->name, DEVFREQ_NAME_LEN);
	ret = df->governor->event_handler(df, DEVFREQ_GOV_START, nullptr);
	if (ret) {
		dev_warn(dev, "%s: Governor %s not started(%d)\n", __func__, df->governor->name, ret);
		df->governor = prev_governor;
		strncpy(df->governor_name, prev_governor->name, DEVFREQ_NAME_LEN);
		ret = df->governor->event_handler(df, DEVFREQ_GOV_START, nullptr);
		if (ret) {
			dev_err(dev, "%s: reverting to Governor %s failed (%d)\n", __func__, df->governor_name, ret);
			df->governor = nullptr;
			return ret;
		}
	}
	return static_cast<ssize_t>(count);
}

ssize_t available_governors_show(struct device *d, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(d);
	if (!df->governor)
		return -EINVAL;
	ssize_t count = 0;
	{
		ovrin::mutex_guard lock(devfreq_list_lock);
		if (df->governor->immutable) {
			count = scnprintf(&buf[count], DEVFREQ_NAME_LEN, "%s ", df->governor_name);
		} else {
			struct devfreq_governor *governor;
			list_for_each_entry(governor, &devfreq_governor_list, node) {
				if (governor->immutable)
					continue;
				count += scnprintf(&buf[count], static_cast<size_t>(PAGE_TEXT - count - 2), "%s ",
						   governor->name);
			}
		}
	}
	if (count)
		count--;
	count += sprintf(&buf[count], "\n");
	return count;
}

ssize_t cur_freq_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->profile)
		return -EINVAL;
	unsigned long freq;
	if (df->profile->get_cur_freq && !df->profile->get_cur_freq(df->dev.parent, &freq))
		return sprintf(buf, "%lu\n", freq);
	return sprintf(buf, "%lu\n", df->previous_freq);
}

ssize_t target_freq_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", to_devfreq(dev)->previous_freq);
}

ssize_t polling_interval_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->profile)
		return -EINVAL;
	return sprintf(buf, "%d\n", static_cast<int>(df->profile->polling_ms));
}

// The governor's answer to the new interval is the write's: a governor
// that refuses it has not taken it.
ssize_t polling_interval_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->governor)
		return -EINVAL;
	unsigned int value;
	if (sscanf(buf, "%u", &value) != 1)
		return -EINVAL;
	int ret = df->governor->event_handler(df, DEVFREQ_GOV_UPDATE_INTERVAL, &value);
	return ret ? ret : static_cast<ssize_t>(count);
}

// The limits would be requests of the per-device limits service, which
// this system lacks: the requests never become active.
ssize_t min_freq_store(struct device *, struct device_attribute *, const char *, size_t)
{
	return -EAGAIN;
}

ssize_t max_freq_store(struct device *, struct device_attribute *, const char *, size_t)
{
	return -EINVAL;
}

// The effective range, read under the device lock.
ssize_t freq_range_show(struct device *dev, char *buf, bool max)
{
	struct devfreq *df = to_devfreq(dev);
	unsigned long min_freq, max_freq;
	{
		ovrin::mutex_guard lock(df->lock);
		devfreq_get_freq_range(df, &min_freq, &max_freq);
	}
	return sprintf(buf, "%lu\n", max ? max_freq : min_freq);
}

ssize_t min_freq_show(struct device *dev, struct device_attribute *, char *buf)
{
	return freq_range_show(dev, buf, false);
}

ssize_t max_freq_show(struct device *dev, struct device_attribute *, char *buf)
{
	return freq_range_show(dev, buf, true);
}

ssize_t available_frequencies_show(struct device *d, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(d);
	if (!df->profile)
		return -EINVAL;
	ssize_t count = 0;
	{
		ovrin::mutex_guard lock(df->lock);
		for (unsigned int i = 0; i < df->profile->max_state; i++)
			count += scnprintf(&buf[count], static_cast<size_t>(PAGE_TEXT - count - 2), "%lu ",
					   df->profile->freq_table[i]);
	}
	if (count)
		count--;
	count += sprintf(&buf[count], "\n");
	return count;
}

ssize_t trans_stat_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->profile)
		return -EINVAL;
	unsigned int max_state = df->profile->max_state;
	if (max_state == 0)
		return sprintf(buf, "Not Supported.\n");
	constexpr ssize_t LIMIT = PAGE_TEXT - 1;
	ovrin::mutex_guard lock(df->lock);
	if (!df->stop_polling && devfreq_update_status(df, df->previous_freq))
		return 0;
	ssize_t len = scnprintf(buf, PAGE_TEXT, "     From  :   To\n");
	len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "           :");
	for (unsigned int i = 0; i < max_state && len < LIMIT; i++)
		len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "%10lu", df->profile->freq_table[i]);
	if (len >= LIMIT)
		return LIMIT;
	len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "   time(ms)\n");
	for (unsigned int i = 0; i < max_state && len < LIMIT; i++) {
		const char *mark = df->profile->freq_table[i] == df->previous_freq ? "*" : " ";
		len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "%s", mark);
		len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "%10lu:", df->profile->freq_table[i]);
		for (unsigned int j = 0; j < max_state && len < LIMIT; j++)
			len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "%10u",
					 df->stats.trans_table[i * max_state + j]);
		len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "%10llu\n",
				 static_cast<unsigned long long>(jiffies64_to_msecs(df->stats.time_in_state[i])));
	}
	if (len < LIMIT)
		len += scnprintf(buf + len, static_cast<size_t>(PAGE_TEXT - len), "Total transition : %u\n",
				 df->stats.total_trans);
	if (len >= LIMIT) {
		pr_warn_once("devfreq transition table exceeds PAGE_SIZE. Disabling\n");
		return -EFBIG;
	}
	return len;
}

ssize_t trans_stat_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->profile)
		return -EINVAL;
	if (df->profile->max_state == 0)
		return static_cast<ssize_t>(count);
	int value;
	if (kstrtoint(buf, 10, &value) || value != 0)
		return -EINVAL;
	ovrin::mutex_guard lock(df->lock);
	unsigned int max_state = df->profile->max_state;
	memset(df->stats.time_in_state, 0, max_state * sizeof(*df->stats.time_in_state));
	memset(df->stats.trans_table, 0, max_state * max_state * sizeof(*df->stats.trans_table));
	df->stats.total_trans = 0;
	df->stats.last_update = get_jiffies_64();
	return static_cast<ssize_t>(count);
}

ssize_t timer_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->profile)
		return -EINVAL;
	return sprintf(buf, "%s\n", devfreq_timer_name[df->profile->timer]);
}

ssize_t timer_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct devfreq *df = to_devfreq(dev);
	if (!df->governor || !df->profile)
		return -EINVAL;
	char str_timer[DEVFREQ_NAME_LEN + 1];
	if (sscanf(buf, "%16s", str_timer) != 1)
		return -EINVAL;
	int timer = -1;
	for (int i = 0; i < DEVFREQ_TIMER_NUM; i++) {
		if (!strncmp(devfreq_timer_name[i], str_timer, DEVFREQ_NAME_LEN)) {
			timer = i;
			break;
		}
	}
	if (timer < 0)
		return -EINVAL;
	if (df->profile->timer == timer)
		return static_cast<ssize_t>(count);
	{
		ovrin::mutex_guard lock(df->lock);
		df->profile->timer = static_cast<enum devfreq_timer>(timer);
	}
	int ret = df->governor->event_handler(df, DEVFREQ_GOV_STOP, nullptr);
	if (ret) {
		dev_warn(dev, "%s: Governor %s not stopped(%d)\n", __func__, df->governor->name, ret);
		return ret;
	}
	ret = df->governor->event_handler(df, DEVFREQ_GOV_START, nullptr);
	if (ret) {
		dev_warn(dev, "%s: Governor %s not started(%d)\n", __func__, df->governor->name, ret);
		return ret;
	}
	return static_cast<ssize_t>(count);
}

#define DF_RO(n) constexpr struct device_attribute dev_attr_##n = {{#n, 0444}, n##_show, nullptr}
#define DF_RW(n) constexpr struct device_attribute dev_attr_##n = {{#n, 0644}, n##_show, n##_store}
DF_RO(name);
DF_RW(governor);
DF_RO(available_governors);
DF_RO(cur_freq);
DF_RO(available_frequencies);
DF_RO(target_freq);
DF_RW(polling_interval);
DF_RW(min_freq);
DF_RW(max_freq);
DF_RW(trans_stat);
DF_RW(timer);
#undef DF_RO
#undef DF_RW

constexpr struct attribute *const devfreq_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_name.attr),
	const_cast<struct attribute *>(&dev_attr_governor.attr),
	const_cast<struct attribute *>(&dev_attr_available_governors.attr),
	const_cast<struct attribute *>(&dev_attr_cur_freq.attr),
	const_cast<struct attribute *>(&dev_attr_available_frequencies.attr),
	const_cast<struct attribute *>(&dev_attr_target_freq.attr),
	const_cast<struct attribute *>(&dev_attr_polling_interval.attr),
	const_cast<struct attribute *>(&dev_attr_min_freq.attr),
	const_cast<struct attribute *>(&dev_attr_max_freq.attr),
	const_cast<struct attribute *>(&dev_attr_trans_stat.attr),
	const_cast<struct attribute *>(&dev_attr_timer.attr),
	nullptr,
};

constexpr struct attribute_group devfreq_group = {
	.attrs = const_cast<struct attribute **>(devfreq_attrs),
};

int devfreq_summary_show(struct seq_file *s, void *)
{
	seq_printf(s, "%-30s %-30s %-15s %-10s %10s %12s %12s %12s\n", "dev", "parent_dev", "governor", "timer",
		   "polling_ms", "cur_freq_Hz", "min_freq_Hz", "max_freq_Hz");
	seq_printf(s, "%30s %30s %15s %10s %10s %12s %12s %12s\n", "------------------------------",
		   "------------------------------", "---------------", "----------", "----------", "------------",
		   "------------", "------------");
	ovrin::mutex_guard list_lock(devfreq_list_lock);
	struct devfreq *devfreq;
	list_for_each_entry_reverse(devfreq, &devfreq_list, node) {
		unsigned long cur_freq, min_freq, max_freq;
		unsigned int polling_ms, timer;
		{
			ovrin::mutex_guard lock(devfreq->lock);
			cur_freq = devfreq->previous_freq;
			devfreq_get_freq_range(devfreq, &min_freq, &max_freq);
			polling_ms = devfreq->profile->polling_ms;
			timer = devfreq->profile->timer;
		}
		seq_printf(s, "%-30s %-30s %-15s %-10s %10d %12ld %12ld %12ld\n", dev_name(&devfreq->dev), "null",
			   devfreq->governor_name, polling_ms ? devfreq_timer_name[timer] : "null",
			   static_cast<int>(polling_ms), static_cast<long>(cur_freq), static_cast<long>(min_freq),
			   static_cast<long>(max_freq));
	}
	return 0;
}

int devfreq_summary_open(struct inode *inode, struct file *file)
{
	return single_open(file, devfreq_summary_show, inode->i_private);
}

constexpr struct file_operations devfreq_summary_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = devfreq_summary_open,
	.release = single_release,
};

} // namespace

extern "C" {

constexpr const struct attribute_group *devfreq_groups[] = {&devfreq_group, nullptr};

void devfreq_debugfs_init(void)
{
	struct dentry *dir = debugfs_create_dir("devfreq", nullptr);
	debugfs_create_file("devfreq_summary", 0444, dir, nullptr, &devfreq_summary_fops);
}

} // extern "C"
