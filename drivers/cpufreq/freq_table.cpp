// Frequency tables: their hardware limits, sorting, verification of limit
// requests, and the choice of an entry for a target and a relation.
#include <ovrin/cpufreq.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

namespace {

bool usable(const struct cpufreq_frequency_table *pos)
{
	return !(pos->flags & CPUFREQ_BOOST_FREQ) || cpufreq_boost_enabled();
}

int index_sorted(struct cpufreq_policy *policy, unsigned int target, unsigned int relation)
{
	struct cpufreq_frequency_table *table = policy->freq_table, *pos;
	bool ascending = policy->freq_table_sorted == CPUFREQ_TABLE_SORTED_ASCENDING;
	int best = -1, idx;
	cpufreq_for_each_valid_entry_idx(pos, table, idx) {
		unsigned int freq = pos->frequency;
		switch (relation) {
		case CPUFREQ_RELATION_L:
			if (ascending) {
				if (freq >= target)
					return idx;
				best = idx;
			} else {
				if (freq == target)
					return idx;
				if (freq > target) {
					best = idx;
					continue;
				}
				return best == -1 ? idx : best;
			}
			break;
		case CPUFREQ_RELATION_H:
			if (ascending) {
				if (freq == target)
					return idx;
				if (freq < target) {
					best = idx;
					continue;
				}
				return best == -1 ? idx : best;
			}
			if (freq <= target)
				return idx;
			best = idx;
			break;
		case CPUFREQ_RELATION_C:
			if (freq == target)
				return idx;
			if (ascending ? freq < target : freq > target) {
				best = idx;
				continue;
			}
			if (best == -1)
				return idx;
			if (ascending)
				return target - table[best].frequency > freq - target ? idx : best;
			return table[best].frequency - target > target - freq ? idx : best;
		default:
			WARN_ON_ONCE(1);
			return 0;
		}
	}
	return best;
}

} // namespace

extern "C" {

int cpufreq_frequency_table_cpuinfo(struct cpufreq_policy *policy, struct cpufreq_frequency_table *table)
{
	struct cpufreq_frequency_table *pos;
	unsigned int min_freq = ~0u, max_freq = 0;
	int idx;
	cpufreq_for_each_valid_entry_idx(pos, table, idx) {
		if (!usable(pos))
			continue;
		if (pos->frequency < min_freq)
			min_freq = pos->frequency;
		if (pos->frequency > max_freq)
			max_freq = pos->frequency;
	}
	(void)idx;
	policy->min = policy->cpuinfo.min_freq = min_freq;
	policy->max = max_freq;
	if (policy->cpuinfo.max_freq < max_freq)
		policy->cpuinfo.max_freq = max_freq;
	return min_freq == ~0u ? -EINVAL : 0;
}

int cpufreq_table_validate_and_sort(struct cpufreq_policy *policy)
{
	if (!policy->freq_table)
		return 0;
	int ret = cpufreq_frequency_table_cpuinfo(policy, policy->freq_table);
	if (ret)
		return ret;
	struct cpufreq_frequency_table *pos, *prev = nullptr;
	int ascending = 0, idx;
	policy->freq_table_sorted = CPUFREQ_TABLE_UNSORTED;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx) {
		if (prev) {
			if (pos->frequency == prev->frequency) {
				pr_warn("freq_table: Duplicate freq-table entries: %u\n", pos->frequency);
				return -EINVAL;
			}
			if (pos->frequency > prev->frequency) {
				if (ascending < 0)
					return 0;
				ascending++;
			} else {
				if (ascending > 0)
					return 0;
				ascending--;
			}
		}
		prev = pos;
	}
	(void)idx;
	policy->freq_table_sorted = ascending > 0 ? CPUFREQ_TABLE_SORTED_ASCENDING : CPUFREQ_TABLE_SORTED_DESCENDING;
	return 0;
}

void cpufreq_verify_within_cpu_limits(struct cpufreq_policy_data *policy)
{
	unsigned int lo = policy->cpuinfo.min_freq, hi = policy->cpuinfo.max_freq;
	if (policy->min < lo)
		policy->min = lo;
	if (policy->max < lo)
		policy->max = lo;
	if (policy->min > hi)
		policy->min = hi;
	if (policy->max > hi)
		policy->max = hi;
	if (policy->min > policy->max)
		policy->min = policy->max;
}

int cpufreq_frequency_table_verify(struct cpufreq_policy_data *policy, struct cpufreq_frequency_table *table)
{
	struct cpufreq_frequency_table *pos;
	unsigned int next_larger = ~0u;
	bool found = false;
	int idx;
	cpufreq_verify_within_cpu_limits(policy);
	cpufreq_for_each_valid_entry_idx(pos, table, idx) {
		unsigned int freq = pos->frequency;
		if (freq >= policy->min && freq <= policy->max) {
			found = true;
			break;
		}
		if (freq > policy->max && freq < next_larger)
			next_larger = freq;
	}
	(void)idx;
	if (!found) {
		policy->max = next_larger;
		cpufreq_verify_within_cpu_limits(policy);
	}
	return 0;
}

int cpufreq_generic_frequency_table_verify(struct cpufreq_policy_data *policy)
{
	if (!policy->freq_table)
		return -ENODEV;
	return cpufreq_frequency_table_verify(policy, policy->freq_table);
}

int cpufreq_table_index_unsorted(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	struct cpufreq_frequency_table optimal = {.driver_data = ~0u, .frequency = 0};
	struct cpufreq_frequency_table suboptimal = {.driver_data = ~0u, .frequency = 0};
	struct cpufreq_frequency_table *pos, *table = policy->freq_table;
	int idx;
	if (relation == CPUFREQ_RELATION_H)
		suboptimal.frequency = ~0u;
	else
		optimal.frequency = ~0u;
	cpufreq_for_each_valid_entry_idx(pos, table, idx) {
		unsigned int freq = pos->frequency;
		if (freq < policy->min || freq > policy->max)
			continue;
		if (freq == target_freq) {
			optimal.driver_data = static_cast<unsigned int>(idx);
			break;
		}
		switch (relation) {
		case CPUFREQ_RELATION_H:
			if (freq < target_freq) {
				if (freq >= optimal.frequency) {
					optimal.frequency = freq;
					optimal.driver_data = static_cast<unsigned int>(idx);
				}
			} else if (freq <= suboptimal.frequency) {
				suboptimal.frequency = freq;
				suboptimal.driver_data = static_cast<unsigned int>(idx);
			}
			break;
		case CPUFREQ_RELATION_L:
			if (freq > target_freq) {
				if (freq <= optimal.frequency) {
					optimal.frequency = freq;
					optimal.driver_data = static_cast<unsigned int>(idx);
				}
			} else if (freq >= suboptimal.frequency) {
				suboptimal.frequency = freq;
				suboptimal.driver_data = static_cast<unsigned int>(idx);
			}
			break;
		case CPUFREQ_RELATION_C: {
			int d = static_cast<int>(freq - target_freq);
			unsigned int diff = static_cast<unsigned int>(d < 0 ? -d : d);
			if (diff < optimal.frequency || (diff == optimal.frequency && optimal.driver_data != ~0u &&
							 freq > table[optimal.driver_data].frequency)) {
				optimal.frequency = diff;
				optimal.driver_data = static_cast<unsigned int>(idx);
			}
			break;
		}
		}
	}
	if (optimal.driver_data != ~0u)
		return static_cast<int>(optimal.driver_data);
	if (suboptimal.driver_data != ~0u)
		return static_cast<int>(suboptimal.driver_data);
	WARN(1, "Invalid frequency table: %d\n", policy->cpu);
	return 0;
}

int cpufreq_frequency_table_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	if (policy->freq_table_sorted == CPUFREQ_TABLE_UNSORTED)
		return cpufreq_table_index_unsorted(policy, target_freq, relation);
	if (target_freq > policy->max)
		target_freq = policy->max;
	if (target_freq < policy->min)
		target_freq = policy->min;
	return index_sorted(policy, target_freq, relation);
}

int cpufreq_frequency_table_get_index(struct cpufreq_policy *policy, unsigned int freq)
{
	struct cpufreq_frequency_table *pos;
	int idx;
	if (!policy->freq_table)
		return -ENOENT;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx) {
		if (pos->frequency == freq)
			return idx;
	}
	return -EINVAL;
}

bool policy_has_boost_freq(struct cpufreq_policy *policy)
{
	struct cpufreq_frequency_table *pos;
	int idx;
	if (!policy->freq_table)
		return false;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx) {
		if (pos->flags & CPUFREQ_BOOST_FREQ)
			return true;
	}
	(void)idx;
	return false;
}

} // extern "C"

namespace {

ssize_t show_available_freqs(struct cpufreq_policy *policy, char *buf, bool boost)
{
	struct cpufreq_frequency_table *pos;
	ssize_t count = 0;
	int idx;
	if (!policy->freq_table)
		return -ENODEV;
	cpufreq_for_each_valid_entry_idx(pos, policy->freq_table, idx) {
		if (!!(pos->flags & CPUFREQ_BOOST_FREQ) != boost)
			continue;
		count += sprintf(&buf[count], "%d ", static_cast<int>(pos->frequency));
	}
	(void)idx;
	count += sprintf(&buf[count], "\n");
	return count;
}

} // namespace

extern "C" {

ssize_t scaling_available_frequencies_show(struct cpufreq_policy *policy, char *buf)
{
	return show_available_freqs(policy, buf, false);
}

ssize_t scaling_boost_frequencies_show(struct cpufreq_policy *policy, char *buf)
{
	return show_available_freqs(policy, buf, true);
}

constinit struct freq_attr cpufreq_freq_attr_scaling_available_freqs = {
	.attr = {.name = "scaling_available_frequencies", .mode = 0444},
	.show = scaling_available_frequencies_show,
};

constinit struct freq_attr cpufreq_freq_attr_scaling_boost_freqs = {
	.attr = {.name = "scaling_boost_frequencies", .mode = 0444},
	.show = scaling_boost_frequencies_show,
};

constinit struct freq_attr *cpufreq_generic_attr[] = {
	&cpufreq_freq_attr_scaling_available_freqs,
	nullptr,
};

} // extern "C"

EXPORT_SYMBOL_GPL(cpufreq_frequency_table_verify);
EXPORT_SYMBOL_GPL(cpufreq_generic_frequency_table_verify);
EXPORT_SYMBOL_GPL(cpufreq_table_index_unsorted);
EXPORT_SYMBOL_GPL(cpufreq_frequency_table_get_index);
EXPORT_SYMBOL_GPL(policy_has_boost_freq);
EXPORT_SYMBOL_GPL(cpufreq_generic_attr);
