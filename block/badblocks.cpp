// Bad-block lists: a sorted table of extents in one page, searched by
// bisection.  Writers bump the sequence count with interrupts off; checks
// and listings read without a lock and start over when a writer ran.
#include <ovrin/badblocks.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr sector_t MAX_LEN = BB_MAX_LEN;

class [[nodiscard]] bb_write_guard {
public:
	explicit bb_write_guard(struct badblocks *bb) : bb_(bb)
	{
		local_irq_save(flags_);
		write_seqcount_begin(&bb_->seq);
	}
	~bb_write_guard()
	{
		write_seqcount_end(&bb_->seq);
		local_irq_restore(flags_);
	}
	bb_write_guard(const bb_write_guard &) = delete;
	bb_write_guard &operator=(const bb_write_guard &) = delete;

private:
	struct badblocks *bb_;
	unsigned long flags_;
};

// Clears unacked_exist when no entry lacks the acknowledged bit.
void badblocks_update_acked(struct badblocks *bb)
{
	if (!bb->unacked_exist)
		return;
	for (int i = 0; i < bb->count; i++) {
		if (!BB_ACK(bb->page[i]))
			return;
	}
	bb->unacked_exist = 0;
}

// The last entry starting before target: lo, with hi one past it (hi ==
// lo when none does).
void search_before(const u64 *p, int count, sector_t target, int &lo, int &hi)
{
	lo = 0;
	hi = count;
	while (hi - lo > 1) {
		int mid = (lo + hi) / 2;
		if (BB_OFFSET(p[mid]) < target)
			lo = mid;
		else
			hi = mid;
	}
}

} // namespace

extern "C" {

int badblocks_check(struct badblocks *bb, sector_t s, int sectors, sector_t *first_bad, int *bad_sectors)
{
	u64 *p = bb->page;
	sector_t target = s + sectors;
	if (bb->shift > 0) {
		s >>= bb->shift;
		target = (target + (1ULL << bb->shift) - 1) >> bb->shift;
	}
	int rv;
	unsigned seq;
retry:
	seq = read_seqcount_begin(&bb->seq);
	rv = 0;
	int lo, hi;
	search_before(p, bb->count, target, lo, hi);
	if (hi > lo) {
		while (lo >= 0 && BB_OFFSET(p[lo]) + BB_LEN(p[lo]) > s) {
			if (BB_OFFSET(p[lo]) < target) {
				if (rv != -1 && BB_ACK(p[lo]))
					rv = 1;
				else
					rv = -1;
				*first_bad = BB_OFFSET(p[lo]);
				*bad_sectors = int(BB_LEN(p[lo]));
			}
			lo--;
		}
	}
	if (read_seqcount_retry(&bb->seq, seq))
		goto retry;
	return rv;
}
EXPORT_SYMBOL_GPL(badblocks_check);

int badblocks_set(struct badblocks *bb, sector_t s, int sectors, int acknowledged)
{
	if (bb->shift < 0)
		return 1;
	if (bb->shift) {
		sector_t next = s + sectors;
		s >>= bb->shift;
		next = (next + (1ULL << bb->shift) - 1) >> bb->shift;
		sectors = int(next - s);
	}
	int rv = 0;
	bb_write_guard g(bb);
	u64 *p = bb->page;
	int lo = 0, hi = bb->count;
	while (hi - lo > 1) {
		int mid = (lo + hi) / 2;
		if (BB_OFFSET(p[mid]) <= s)
			lo = mid;
		else
			hi = mid;
	}
	if (hi > lo && BB_OFFSET(p[lo]) > s)
		hi = lo;

	if (hi > lo) {
		sector_t a = BB_OFFSET(p[lo]);
		sector_t e = a + BB_LEN(p[lo]);
		int ack = BB_ACK(p[lo]);
		if (e >= s) {
			if (s == a && s + sectors >= e)
				ack = acknowledged;
			else
				ack = ack && acknowledged;
			if (e < s + sectors)
				e = s + sectors;
			if (e - a <= MAX_LEN) {
				p[lo] = BB_MAKE(a, e - a, ack);
				s = e;
			} else {
				if (BB_LEN(p[lo]) != MAX_LEN)
					p[lo] = BB_MAKE(a, BB_MAX_LEN, ack);
				s = a + MAX_LEN;
			}
			sectors = int(e - s);
		}
	}
	if (sectors && hi < bb->count) {
		sector_t a = BB_OFFSET(p[hi]);
		sector_t e = a + BB_LEN(p[hi]);
		int ack = BB_ACK(p[hi]);
		if (a <= s + sectors) {
			if (e <= s + sectors) {
				e = s + sectors;
				ack = acknowledged;
			} else {
				ack = ack && acknowledged;
			}
			a = s;
			if (e - a <= MAX_LEN) {
				p[hi] = BB_MAKE(a, e - a, ack);
				s = e;
			} else {
				p[hi] = BB_MAKE(a, BB_MAX_LEN, ack);
				s = a + MAX_LEN;
			}
			sectors = int(e - s);
			lo = hi;
			hi++;
		}
	}
	if (sectors == 0 && hi < bb->count) {
		sector_t a = BB_OFFSET(p[hi]);
		int lolen = int(BB_LEN(p[lo]));
		int hilen = int(BB_LEN(p[hi]));
		int newlen = lolen + hilen - int(s - a);
		if (s >= a && newlen < BB_MAX_LEN) {
			int ack = BB_ACK(p[lo]) && BB_ACK(p[hi]);
			p[lo] = BB_MAKE(BB_OFFSET(p[lo]), newlen, ack);
			memmove(p + hi, p + hi + 1, size_t(bb->count - hi - 1) * 8);
			bb->count--;
		}
	}
	while (sectors) {
		if (bb->count >= MAX_BADBLOCKS) {
			rv = 1;
			break;
		}
		int this_sectors = sectors > BB_MAX_LEN ? BB_MAX_LEN : sectors;
		memmove(p + hi + 1, p + hi, size_t(bb->count - hi) * 8);
		bb->count++;
		p[hi] = BB_MAKE(s, this_sectors, acknowledged);
		sectors -= this_sectors;
		s += sector_t(this_sectors);
		hi++;
	}
	bb->changed = 1;
	if (!acknowledged)
		bb->unacked_exist = 1;
	else
		badblocks_update_acked(bb);
	return rv;
}
EXPORT_SYMBOL_GPL(badblocks_set);

int badblocks_clear(struct badblocks *bb, sector_t s, int sectors)
{
	sector_t target = s + sectors;
	if (bb->shift) {
		// Only whole blocks leave the list: a partly covered one stays.
		s += (1ULL << bb->shift) - 1;
		s >>= bb->shift;
		target >>= bb->shift;
	}
	bb_write_guard g(bb);
	u64 *p = bb->page;
	int lo, hi;
	search_before(p, bb->count, target, lo, hi);
	if (hi > lo) {
		if (BB_OFFSET(p[lo]) + BB_LEN(p[lo]) > target && BB_OFFSET(p[lo]) < target) {
			int ack = BB_ACK(p[lo]);
			sector_t a = BB_OFFSET(p[lo]);
			sector_t end = a + BB_LEN(p[lo]);
			if (a < s) {
				if (bb->count >= MAX_BADBLOCKS)
					return -ENOSPC;
				memmove(p + lo + 1, p + lo, size_t(bb->count - lo) * 8);
				bb->count++;
				p[lo] = BB_MAKE(a, s - a, ack);
				lo++;
			}
			p[lo] = BB_MAKE(target, end - target, ack);
			hi = lo;
			lo--;
		}
		while (lo >= 0 && BB_OFFSET(p[lo]) + BB_LEN(p[lo]) > s && BB_OFFSET(p[lo]) < target) {
			if (BB_OFFSET(p[lo]) < s) {
				int ack = BB_ACK(p[lo]);
				sector_t start = BB_OFFSET(p[lo]);
				p[lo] = BB_MAKE(start, s - start, ack);
				break;
			}
			lo--;
		}
		if (hi - lo > 1) {
			memmove(p + lo + 1, p + hi, size_t(bb->count - hi) * 8);
			bb->count -= hi - lo - 1;
		}
	}
	badblocks_update_acked(bb);
	bb->changed = 1;
	return 0;
}
EXPORT_SYMBOL_GPL(badblocks_clear);

void ack_all_badblocks(struct badblocks *bb)
{
	if (bb->page == nullptr || bb->changed)
		return;
	bb_write_guard g(bb);
	if (bb->changed == 0 && bb->unacked_exist) {
		u64 *p = bb->page;
		for (int i = 0; i < bb->count; i++) {
			if (!BB_ACK(p[i]))
				p[i] = BB_MAKE(BB_OFFSET(p[i]), BB_LEN(p[i]), 1);
		}
		bb->unacked_exist = 0;
	}
}
EXPORT_SYMBOL_GPL(ack_all_badblocks);

// Counts what it actually wrote: a line that does not fit is cut where the
// page ends, and the result stays below a page.
ssize_t badblocks_show(struct badblocks *bb, char *page, int unack)
{
	if (bb->shift < 0)
		return 0;
	u64 *p = bb->page;
	size_t len;
	unsigned seq;
retry:
	seq = read_seqcount_begin(&bb->seq);
	len = 0;
	for (int i = 0; len < PAGE_SIZE - 1 && i < bb->count; i++) {
		u64 v = p[i];
		if (unack && BB_ACK(v))
			continue;
		unsigned long long s = (unsigned long long)BB_OFFSET(v) << bb->shift;
		unsigned length = unsigned(BB_LEN(v)) << bb->shift;
		int n = scnprintf(page + len, PAGE_SIZE - len, "%llu %u\n", s, length);
		len += size_t(n);
	}
	if (unack && len == 0)
		bb->unacked_exist = 0;
	if (read_seqcount_retry(&bb->seq, seq))
		goto retry;
	return ssize_t(len);
}
EXPORT_SYMBOL_GPL(badblocks_show);

ssize_t badblocks_store(struct badblocks *bb, const char *page, size_t len, int unack)
{
	unsigned long long sector;
	int length;
	char newline;
	switch (sscanf(page, "%llu %d%c", &sector, &length, &newline)) {
	case 3:
		if (newline != '\n')
			return -EINVAL;
		[[fallthrough]];
	case 2:
		if (length <= 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (badblocks_set(bb, sector, length, !unack))
		return -ENOSPC;
	return ssize_t(len);
}
EXPORT_SYMBOL_GPL(badblocks_store);

namespace {

int init_table(struct device *dev, struct badblocks *bb, int enable)
{
	bb->dev = dev;
	bb->count = 0;
	bb->shift = enable ? 0 : -1;
	if (dev)
		bb->page = static_cast<u64 *>(devm_kzalloc(dev, PAGE_SIZE, GFP_KERNEL));
	else
		bb->page = static_cast<u64 *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!bb->page) {
		bb->shift = -1;
		return -ENOMEM;
	}
	bb->seq = SEQCNT_ZERO(bb->seq);
	return 0;
}

} // namespace

int badblocks_init(struct badblocks *bb, int enable)
{
	return init_table(nullptr, bb, enable);
}
EXPORT_SYMBOL_GPL(badblocks_init);

int devm_init_badblocks(struct device *dev, struct badblocks *bb)
{
	if (!bb)
		return -EINVAL;
	return init_table(dev, bb, 1);
}
EXPORT_SYMBOL_GPL(devm_init_badblocks);

void badblocks_exit(struct badblocks *bb)
{
	if (!bb)
		return;
	if (bb->dev)
		devm_kfree(bb->dev, bb->page);
	else
		kfree(bb->page);
	bb->page = nullptr;
}
EXPORT_SYMBOL_GPL(badblocks_exit);

} // extern "C"
