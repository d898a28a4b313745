// Transition statistics of a policy: time at each frequency and the counts
// of transitions between them.  A reset asked through "reset" is carried
// out by the next transition, so the writer never races an update.
#include <ovrin/cpufreq.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

constexpr size_t PAGE_BYTES = 4096;

int freq_table_get_index(struct cpufreq_stats *stats, unsigned int freq)
{
	for (unsigned int i = 0; i < stats->max_state; i++)
		if (stats->freq_table[i] == freq)
			return static_cast<int>(i);
	return -1;
}

void reset_table(struct cpufreq_stats *stats)
{
	unsigned int count = stats->max_state;
	memset(stats->time_in_state, 0, count * sizeof(u64));
	memset(stats->trans_table, 0, count * count * sizeof(unsigned int));
	stats->last_time = get_jiffies_64();
	stats->total_trans = 0;
	WRITE_ONCE(stats->reset_pending, 0u);
	// The time since the reset was asked for belongs to the current state.
	u64 since = get_jiffies_64() - READ_ONCE(stats->reset_time);
	if (stats->last_index != ~0u)
		stats->time_in_state[stats->last_index] = since;
}

constexpr struct freq_attr total_trans = {{"total_trans", 0444}, cpufreq_stats_show_total_trans, nullptr};
constexpr struct freq_attr time_in_state = {{"time_in_state", 0444}, cpufreq_stats_show_time_in_state, nullptr};
constexpr struct freq_attr reset = {{"reset", 0200}, nullptr, cpufreq_stats_store_reset};
constexpr struct freq_attr trans_table = {{"trans_table", 0444}, cpufreq_stats_show_trans_table, nullptr};

// The policy directory's sysfs operations take the files as freq_attr.
struct attribute *default_attrs[] = {
	const_cast<struct attribute *>(&total_trans.attr),
	const_cast<struct attribute *>(&time_in_state.attr),
	const_cast<struct attribute *>(&reset.attr),
	const_cast<struct attribute *>(&trans_table.attr),
	nullptr,
};

constinit const struct attribute_group stats_attr_group = {
	.name = "stats",
	.attrs = default_attrs,
};

} // namespace

extern "C" {

void cpufreq_stats_create_table(struct cpufreq_policy *policy)
{
	struct cpufreq_frequency_table *pos;
	unsigned int count = 0;
	int idx;
	if (!policy->freq_table || policy->stats)
		return;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx)
		count++;
	if (!count)
		return;
	auto *stats = static_cast<struct cpufreq_stats *>(kzalloc(sizeof(struct cpufreq_stats), GFP_KERNEL));
	if (!stats)
		return;
	size_t bytes = count * sizeof(u64) + count * sizeof(unsigned int) + count * count * sizeof(unsigned int);
	auto *block = static_cast<char *>(kzalloc(bytes, GFP_KERNEL));
	if (!block) {
		kfree(stats);
		return;
	}
	stats->time_in_state = reinterpret_cast<u64 *>(block);
	stats->freq_table = reinterpret_cast<unsigned int *>(block + count * sizeof(u64));
	stats->trans_table = stats->freq_table + count;
	stats->max_state = count;
	unsigned int i = 0;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx) {
		if (freq_table_get_index(stats, pos->frequency) == -1)
			stats->freq_table[i++] = pos->frequency;
	}
	stats->state_num = i;
	stats->last_time = get_jiffies_64();
	stats->last_index = static_cast<unsigned int>(freq_table_get_index(stats, policy->cur));
	policy->stats = stats;
	if (sysfs_create_group(&policy->kobj, &stats_attr_group)) {
		policy->stats = nullptr;
		kfree(block);
		kfree(stats);
	}
}

void cpufreq_stats_free_table(struct cpufreq_policy *policy)
{
	struct cpufreq_stats *stats = policy->stats;
	if (!stats)
		return;
	sysfs_remove_group(&policy->kobj, &stats_attr_group);
	down_write(&policy->rwsem);
	policy->stats = nullptr;
	up_write(&policy->rwsem);
	kfree(stats->time_in_state);
	kfree(stats);
}

void cpufreq_stats_record_transition(struct cpufreq_policy *policy, unsigned int new_freq)
{
	struct cpufreq_stats *stats = policy->stats;
	if (!stats)
		return;
	if (READ_ONCE(stats->reset_pending))
		reset_table(stats);
	unsigned int old_index = stats->last_index;
	int new_index = freq_table_get_index(stats, new_freq);
	if (old_index == ~0u || new_index == -1 || old_index == static_cast<unsigned int>(new_index))
		return;
	u64 now = get_jiffies_64();
	stats->time_in_state[old_index] += now - stats->last_time;
	stats->last_time = now;
	stats->last_index = static_cast<unsigned int>(new_index);
	stats->trans_table[old_index * stats->max_state + static_cast<unsigned int>(new_index)]++;
	stats->total_trans++;
}

ssize_t cpufreq_stats_show_total_trans(struct cpufreq_policy *policy, char *buf)
{
	struct cpufreq_stats *stats = policy->stats;
	if (READ_ONCE(stats->reset_pending))
		return sprintf(buf, "%d\n", 0);
	return sprintf(buf, "%u\n", stats->total_trans);
}

ssize_t cpufreq_stats_show_time_in_state(struct cpufreq_policy *policy, char *buf)
{
	struct cpufreq_stats *stats = policy->stats;
	bool pending = READ_ONCE(stats->reset_pending);
	ssize_t len = 0;
	for (unsigned int i = 0; i < stats->state_num; i++) {
		u64 time;
		if (pending) {
			time = i == stats->last_index ? get_jiffies_64() - READ_ONCE(stats->reset_time) : 0;
		} else {
			time = stats->time_in_state[i];
			if (i == stats->last_index)
				time += get_jiffies_64() - stats->last_time;
		}
		// A driver's table can be longer than the page sysfs reads into:
		// the lines that fit are shown whole, the rest left out.
		size_t room = PAGE_BYTES - size_t(len);
		int n = snprintf(buf + len, room, "%u %llu\n", stats->freq_table[i],
				 static_cast<unsigned long long>(jiffies_64_to_clock_t(time)));
		if (n < 0 || size_t(n) >= room) {
			buf[len] = '\0';
			break;
		}
		len += n;
	}
	return len;
}

ssize_t cpufreq_stats_store_reset(struct cpufreq_policy *policy, const char *, size_t count)
{
	struct cpufreq_stats *stats = policy->stats;
	WRITE_ONCE(stats->reset_time, get_jiffies_64());
	barrier(); // one CPU: the order of the two stores is all that matters
	WRITE_ONCE(stats->reset_pending, 1u);
	return static_cast<ssize_t>(count);
}

ssize_t cpufreq_stats_show_trans_table(struct cpufreq_policy *policy, char *buf)
{
	struct cpufreq_stats *stats = policy->stats;
	bool pending = READ_ONCE(stats->reset_pending);
	ssize_t len = 0;
	auto room = [&]() { return len < static_cast<ssize_t>(PAGE_BYTES) ? PAGE_BYTES - len : 0; };
	len += snprintf(buf + len, room(), "   From  :    To\n");
	len += snprintf(buf + len, room(), "         : ");
	for (unsigned int i = 0; i < stats->state_num; i++) {
		if (len >= static_cast<ssize_t>(PAGE_BYTES - 1))
			break;
		len += snprintf(buf + len, room(), "%9u ", stats->freq_table[i]);
	}
	if (len >= static_cast<ssize_t>(PAGE_BYTES - 1))
		return PAGE_BYTES - 1;
	len += snprintf(buf + len, room(), "\n");
	for (unsigned int i = 0; i < stats->state_num; i++) {
		if (len >= static_cast<ssize_t>(PAGE_BYTES - 1))
			break;
		len += snprintf(buf + len, room(), "%9u: ", stats->freq_table[i]);
		for (unsigned int j = 0; j < stats->state_num; j++) {
			if (len >= static_cast<ssize_t>(PAGE_BYTES - 1))
				break;
			unsigned int n = pending ? 0 : stats->trans_table[i * stats->max_state + j];
			len += snprintf(buf + len, room(), "%9u ", n);
		}
		if (len >= static_cast<ssize_t>(PAGE_BYTES - 1))
			break;
		len += snprintf(buf + len, room(), "\n");
	}
	if (len >= static_cast<ssize_t>(PAGE_BYTES - 1)) {
		pr_warn_once("cpufreq transition table exceeds PAGE_SIZE. Disabling\n");
		return -EFBIG;
	}
	return len;
}

} // extern "C"
