// Range arrays: the caller owns the array and does the locking.
#include <ovrin/printk.h>
#include <ovrin/range.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>

namespace {
int cmp_range(const void *x1, const void *x2)
{
	const struct range *r1 = static_cast<const struct range *>(x1);
	const struct range *r2 = static_cast<const struct range *>(x2);
	if (r1->start < r2->start)
		return -1;
	if (r1->start > r2->start)
		return 1;
	return 0;
}
} // namespace

extern "C" int add_range(struct range *range, int az, int nr_range, u64 start, u64 end)
{
	if (start >= end || nr_range >= az)
		return nr_range;
	range[nr_range].start = start;
	range[nr_range].end = end;
	return nr_range + 1;
}

extern "C" int add_range_with_merge(struct range *range, int az, int nr_range, u64 start, u64 end)
{
	if (start >= end)
		return nr_range;
	for (int i = 0; i < nr_range; i++) {
		if (!range[i].end)
			continue;
		u64 common_start = range[i].start > start ? range[i].start : start;
		u64 common_end = range[i].end < end ? range[i].end : end;
		if (common_start > common_end)
			continue;
		start = range[i].start < start ? range[i].start : start;
		end = range[i].end > end ? range[i].end : end;
		memmove(&range[i], &range[i + 1], size_t(nr_range - (i + 1)) * sizeof(range[i]));
		range[nr_range - 1].start = 0;
		range[nr_range - 1].end = 0;
		nr_range--;
		i--;
	}
	return add_range(range, az, nr_range, start, end);
}

extern "C" void subtract_range(struct range *range, int az, u64 start, u64 end)
{
	if (start >= end)
		return;
	for (int j = 0; j < az; j++) {
		if (!range[j].end)
			continue;
		if (start <= range[j].start && end >= range[j].end) {
			range[j].start = 0;
			range[j].end = 0;
			continue;
		}
		if (start <= range[j].start && end < range[j].end && range[j].start < end) {
			range[j].start = end;
			continue;
		}
		if (start > range[j].start && end >= range[j].end && range[j].end > start) {
			range[j].end = start;
			continue;
		}
		if (start > range[j].start && end < range[j].end) {
			int i;
			for (i = 0; i < az; i++)
				if (range[i].end == 0)
					break;
			if (i < az) {
				range[i].end = range[j].end;
				range[i].start = end;
			} else {
				pr_err("%s: run out of slot in ranges\n", __func__);
			}
			range[j].end = start;
			continue;
		}
	}
}

extern "C" int clean_sort_range(struct range *range, int az)
{
	int i, j, k = az - 1, nr_range = az;
	for (i = 0; i < k; i++) {
		if (range[i].end)
			continue;
		for (j = k; j > i; j--) {
			if (range[j].end) {
				k = j;
				break;
			}
		}
		if (j == i)
			break;
		range[i].start = range[k].start;
		range[i].end = range[k].end;
		range[k].start = 0;
		range[k].end = 0;
		k--;
	}
	for (i = 0; i < az; i++) {
		if (!range[i].end) {
			nr_range = i;
			break;
		}
	}
	sort(range, size_t(nr_range), sizeof(struct range), cmp_range, nullptr);
	return nr_range;
}

extern "C" void sort_range(struct range *range, int nr_range)
{
	sort(range, size_t(nr_range), sizeof(struct range), cmp_range, nullptr);
}
