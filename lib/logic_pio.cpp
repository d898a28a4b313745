// The logical port-I/O registry: host bridges register the ranges of port
// I/O they provide, CPU-mapped windows packed from token 0 and indirect
// ranges after them, and addresses are translated between a bridge's
// hardware addresses and the tokens.  Changes are serialised by
// io_range_mutex; lookups only read the list, so a range unregistered is
// freed by its owner only after a grace period.
#include <ovrin/errno.h>
#include <ovrin/logic_pio.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>

namespace {

LIST_HEAD(io_range_list);
DEFINE_MUTEX(io_range_mutex);

constexpr unsigned long NO_TOKEN = ~0UL;

// The range whose tokens hold pio, or none.
struct logic_pio_hwaddr *find_io_range(unsigned long pio)
{
	struct logic_pio_hwaddr *range;

	rcu_read_lock();
	list_for_each_entry(range, &io_range_list, list) {
		if (pio >= range->io_start && pio - range->io_start < range->size) {
			rcu_read_unlock();
			return range;
		}
	}
	rcu_read_unlock();
	pr_err("LOGIC PIO: PIO entry token 0x%lx invalid\n", pio);
	return nullptr;
}

} // namespace

extern "C" int logic_pio_register_range(struct logic_pio_hwaddr *new_range)
{
	struct logic_pio_hwaddr *range;

	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops))
		return -EINVAL;

	// In 64 bits, so that a window near the top of the address space
	// cannot wrap into one low down.
	const u64 start = new_range->hw_start;
	const u64 end = start + new_range->size;
	u64 mmio_end = 0;
	u64 iio_start = MMIO_UPPER_LIMIT;

	ovrin::mutex_guard lock(io_range_mutex);
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode)
			return -EEXIST;
		if (range->flags == LOGIC_PIO_CPU_MMIO && new_range->flags == LOGIC_PIO_CPU_MMIO) {
			if (start >= u64(range->hw_start) + range->size || end < range->hw_start)
				mmio_end = u64(range->io_start) + range->size;
			else
				return -EFAULT;
		} else if (range->flags == LOGIC_PIO_INDIRECT && new_range->flags == LOGIC_PIO_INDIRECT) {
			iio_start += range->size;
		}
	}

	if (new_range->flags == LOGIC_PIO_CPU_MMIO) {
		if (mmio_end + new_range->size - 1 > MMIO_UPPER_LIMIT) {
			// Too big: a 64 KiB window still fits, or nothing does.
			if (mmio_end + 0xffff > MMIO_UPPER_LIMIT)
				return -E2BIG;
			new_range->size = 0x10000;
			pr_warn("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
		}
		new_range->io_start = static_cast<resource_size_t>(mmio_end);
	} else if (new_range->flags == LOGIC_PIO_INDIRECT) {
		if (iio_start + new_range->size - 1 > IO_SPACE_LIMIT)
			return -E2BIG;
		new_range->io_start = static_cast<resource_size_t>(iio_start);
	} else {
		return -EINVAL;
	}

	// The record is whole before the list links it: readers may see it at once.
	list_add_tail(&new_range->list, &io_range_list);
	return 0;
}

extern "C" void logic_pio_unregister_range(struct logic_pio_hwaddr *range)
{
	{
		ovrin::mutex_guard lock(io_range_mutex);
		list_del(&range->list);
	}
	synchronize_rcu();
}

extern "C" struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode)
{
	struct logic_pio_hwaddr *range, *found = nullptr;

	rcu_read_lock();
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == fwnode) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

extern "C" resource_size_t logic_pio_to_hwaddr(unsigned long pio)
{
	struct logic_pio_hwaddr *range = find_io_range(pio);
	if (!range)
		return static_cast<resource_size_t>(~0UL);
	return range->hw_start + static_cast<resource_size_t>(pio - range->io_start);
}

extern "C" unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr,
						resource_size_t size)
{
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);

	if (!range || range->flags == LOGIC_PIO_CPU_MMIO) {
		pr_err("LOGIC PIO: IO range not found or invalid\n");
		return NO_TOKEN;
	}
	if (range->size < size) {
		pr_err("LOGIC PIO: resource size %pa cannot fit in IO range size %pa\n", &size, &range->size);
		return NO_TOKEN;
	}
	return addr - range->hw_start + range->io_start;
}

extern "C" unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	struct logic_pio_hwaddr *range;

	rcu_read_lock();
	list_for_each_entry(range, &io_range_list, list) {
		if (range->flags != LOGIC_PIO_CPU_MMIO)
			continue;
		if (addr >= range->hw_start && addr - range->hw_start < range->size) {
			unsigned long token = addr - range->hw_start + range->io_start;
			rcu_read_unlock();
			return token;
		}
	}
	rcu_read_unlock();
	pr_err("LOGIC PIO: addr %pa not registered in io_range_list\n", &addr);
	return NO_TOKEN;
}
