// Sample records: what an overflowing event writes into its ring buffer,
// one field per bit of its sample_type in a fixed order, and the
// identification fields every other record carries with sample_id_all.
// The fixed part of a record's size is kept per event, so a sample only
// adds up its variable fields before it reserves its room in one step.
#include <ovrin/bug.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/errno.h>
#include <ovrin/rcupdate_wait.h>
#include <ovrin/irqflags.h>
#include <ovrin/kernfs.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/uaccess.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>

#include "internal.h"

namespace {

// The fields a sample writes before the variable ones, and the fields
// whose content or size preparing the record works out.
constexpr u64 fixed_fields = PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME |
			     PERF_SAMPLE_ADDR | PERF_SAMPLE_ID | PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_CPU |
			     PERF_SAMPLE_PERIOD;
constexpr u64 prepared_fields = PERF_SAMPLE_CALLCHAIN | PERF_SAMPLE_RAW | PERF_SAMPLE_BRANCH_STACK |
				PERF_SAMPLE_REGS_USER | PERF_SAMPLE_STACK_USER | PERF_SAMPLE_REGS_INTR |
				PERF_SAMPLE_PHYS_ADDR | PERF_SAMPLE_CGROUP | PERF_SAMPLE_AUX;

void output_sample_rest(struct perf_output_handle *handle, struct perf_sample_data *data, struct perf_event *event);
void count_for_wakeup(struct perf_output_handle *handle, struct perf_event *event);

// The top of user space: stacks lie below it.
constexpr unsigned long user_top = 0xbf000000UL;

// Fields are whole words and records 8-aligned: a field short of the
// chunk's end is stored in place; one that ends it moves to the next chunk.
typedef u32 __attribute__((__may_alias__)) field_word;
template <typename T>
inline void output_put(struct perf_output_handle *handle, const T &value)
{
	static_assert(sizeof(T) % sizeof(u32) == 0 && alignof(T) >= alignof(u32), "whole words");
	if (likely(handle->size > sizeof(T))) {
		auto *to = static_cast<field_word *>(handle->addr);
		const auto *from = reinterpret_cast<const field_word *>(&value);
		for (unsigned i = 0; i < sizeof(T) / sizeof(u32); i++)
			to[i] = from[i];
		handle->addr = to + sizeof(T) / sizeof(u32);
		handle->size -= sizeof(T);
		return;
	}
	perf_output_copy(handle, &value, sizeof value);
}

u64 sample_cgroup()
{
	struct css_set *cset = READ_ONCE(current->cgroups);
	if (!cset)
		return 0;
	struct cgroup_subsys_state *css = task_css(current, perf_event_cgrp_id);
	if (!css || !css->cgroup || !css->cgroup->kn)
		return 0;
	return css->cgroup->kn->id;
}

u64 sample_phys_addr(u64 addr)
{
	if (!addr)
		return 0;
	unsigned long virt = static_cast<unsigned long>(addr);
	if (addr < user_top) {
		if (!current->mm)
			return 0;
		struct page *page;
		if (get_user_pages_fast_only(virt, 1, 0, &page) != 1)
			return 0;
		u64 phys = u64(PFN_PHYS(page_to_pfn(page))) + (virt & (PAGE_SIZE - 1));
		put_page(page);
		return phys;
	}
	const void *kaddr = reinterpret_cast<const void *>(virt);
	return virt_addr_valid(kaddr) ? u64(__pa(kaddr)) : 0;
}

// How much of the user stack a sample may carry: what the caller asked,
// no more than the stack holds, and the record within 16 bits.
u16 ustack_dump_size(u16 stack_size, u16 header_size, struct pt_regs *regs)
{
	if (!regs)
		return 0;
	unsigned long sp = regs->ARM_sp;
	unsigned long task_size = (sp && sp < user_top) ? user_top - sp : 0;
	if (task_size > 65535)
		task_size = 65535;
	if (stack_size > task_size)
		stack_size = u16(task_size);
	// The dump's size and its copied count follow in 16 more bytes.
	if (u32(header_size) + 16 + stack_size > 65535) {
		u32 room = 65535 - (u32(header_size) + 16) - 8;
		stack_size = u16((room + 7) & ~7u);
	}
	return stack_size;
}

void output_sample_ustack(struct perf_output_handle *handle, u64 dump_size, struct pt_regs *regs)
{
	if (!regs) {
		output_put(handle, u64(0));
		return;
	}
	output_put(handle, dump_size);
	// Unreadable bytes end the copy; what is left is skipped.
	unsigned long sp = regs->ARM_sp;
	unsigned long left = static_cast<unsigned long>(dump_size);
	pagefault_disable();
	while (left) {
		unsigned long n = left < handle->size ? left : handle->size;
		unsigned long missed = __copy_from_user_inatomic(handle->addr, user_ptr<const void>(sp), n);
		unsigned long done = n - missed;
		perf_output_skip(handle, unsigned(done));
		sp += done;
		left -= done;
		if (missed)
			break;
	}
	pagefault_enable();
	perf_output_skip(handle, unsigned(left));
	output_put(handle, dump_size - left);
}

void output_read_one(struct perf_output_handle *handle, struct perf_event *event, u64 enabled, u64 running)
{
	u64 read_format = event->attr.read_format;
	u64 values[5];
	int n = 0;
	values[n++] = perf_event_count(event);
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = enabled + event->child_total_time_enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = running + event->child_total_time_running;
	if (read_format & PERF_FORMAT_ID)
		values[n++] = primary_event_id(event);
	if (read_format & PERF_FORMAT_LOST)
		values[n++] = u64(atomic64_read(&event->lost_samples));
	perf_output_copy(handle, values, unsigned(n) * sizeof(u64));
}

void output_member(struct perf_output_handle *handle, struct perf_event *member, u64 read_format)
{
	u64 values[3];
	int n = 0;
	values[n++] = perf_event_count(member);
	if (read_format & PERF_FORMAT_ID)
		values[n++] = primary_event_id(member);
	if (read_format & PERF_FORMAT_LOST)
		values[n++] = u64(atomic64_read(&member->lost_samples));
	perf_output_copy(handle, values, unsigned(n) * sizeof(u64));
}

void output_read_group(struct perf_output_handle *handle, struct perf_event *event, u64 enabled, u64 running)
{
	struct perf_event *leader = event->group_leader;
	u64 read_format = event->attr.read_format;
	u64 values[3];
	int n = 0;
	ovrin::irq_save_guard irq;
	values[n++] = u64(1 + leader->nr_siblings);
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = running;
	perf_output_copy(handle, values, unsigned(n) * sizeof(u64));
	if (leader != event && leader->state == PERF_EVENT_STATE_ACTIVE)
		leader->pmu->read(leader);
	output_member(handle, leader, read_format);
	struct perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list) {
		if (sibling != event && sibling->state == PERF_EVENT_STATE_ACTIVE)
			sibling->pmu->read(sibling);
		output_member(handle, sibling, read_format);
	}
}

int output_sample_event(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs,
			int (*begin)(struct perf_output_handle *, struct perf_sample_data *, struct perf_event *,
				     unsigned int))
{
	struct perf_output_handle handle;
	struct perf_event_header header;
	rcu_read_lock();
	perf_prepare_sample(&header, data, event, regs);
	int err = begin(&handle, data, event, header.size);
	if (!err) {
		perf_output_sample(&handle, &header, data, event);
		perf_output_end(&handle);
	}
	rcu_read_unlock();
	return err;
}

// The AUX bytes a sample of the group's AUX event carries: what it asks,
// cut to the record's room and the area's size, 8-byte aligned; none
// while the AUX event is off or already in a snapshot.
u64 aux_sample_size(struct perf_event *event, unsigned int size)
{
	struct perf_event *sampler = event->aux_event;
	if (!sampler || READ_ONCE(sampler->state) != PERF_EVENT_STATE_ACTIVE)
		return 0;
	struct perf_buffer *rb = READ_ONCE(sampler->rb);
	if (!rb || READ_ONCE(rb->aux_in_sampling))
		return 0;
	unsigned long want =
		ovrin::min(0xffffUL - size, static_cast<unsigned long>(event->attr.aux_sample_size)) & ~7UL;
	return (ovrin::min(want, static_cast<unsigned long>(rb->aux_nr_pages) << PAGE_SHIFT) + 7) & ~7UL;
}

void aux_sample_output(struct perf_event *event, struct perf_output_handle *handle, u64 size)
{
	struct perf_event *sampler = event->aux_event;
	struct perf_buffer *rb = ring_buffer_get(sampler);
	if (!rb)
		return;
	long copied = perf_pmu_snapshot_aux(rb, sampler, handle, unsigned(size));
	// A short snapshot is padded, by up to a word, to the size announced.
	if (!WARN_ON_ONCE(copied < 0)) {
		u64 pad = size - u64(copied);
		if (WARN_ON_ONCE(pad > 8))
			pad = 8;
		const u64 zero = 0;
		perf_output_copy(handle, &zero, unsigned(pad));
	}
	ring_buffer_put(rb);
}

} // namespace

extern "C" {

struct perf_guest_info_callbacks *perf_guest_cbs;

__cold int perf_register_guest_info_callbacks(struct perf_guest_info_callbacks *cbs)
{
	if (WARN_ON_ONCE(READ_ONCE(perf_guest_cbs)))
		return -EBUSY;
	WRITE_ONCE(perf_guest_cbs, cbs);
	return 0;
}

__cold int perf_unregister_guest_info_callbacks(struct perf_guest_info_callbacks *cbs)
{
	if (WARN_ON_ONCE(READ_ONCE(perf_guest_cbs) != cbs))
		return -EINVAL;
	WRITE_ONCE(perf_guest_cbs, nullptr);
	// No sample still reads them once this returns.
	synchronize_rcu();
	return 0;
}

void perf_event__header_size(struct perf_event *event)
{
	u64 sample_type = event->attr.sample_type;
	event->read_size = u16(perf_event_read_size_for(event->attr.read_format, event->group_leader->nr_siblings + 1));
	u16 size = 0;
	constexpr u64 eight_each = PERF_SAMPLE_IP | PERF_SAMPLE_ADDR | PERF_SAMPLE_PERIOD | PERF_SAMPLE_WEIGHT |
				   PERF_SAMPLE_DATA_SRC | PERF_SAMPLE_TRANSACTION | PERF_SAMPLE_PHYS_ADDR |
				   PERF_SAMPLE_CGROUP;
	size = u16(8 * __builtin_popcountll(sample_type & eight_each));
	if (sample_type & PERF_SAMPLE_READ)
		size = u16(size + event->read_size);
	event->header_size = size;
}

void perf_event__id_header_size(struct perf_event *event)
{
	constexpr u64 id_fields = PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_ID |
				  PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_CPU;
	event->id_header_size = u16(8 * __builtin_popcountll(event->attr.sample_type & id_fields));
}

void __perf_event_header__init_id(struct perf_event_header *header, struct perf_sample_data *data,
				  struct perf_event *event)
{
	u64 sample_type = event->attr.sample_type;
	data->type = sample_type;
	header->size = u16(header->size + event->id_header_size);
	if (sample_type & PERF_SAMPLE_TID) {
		data->tid_entry.pid = perf_event_pid(event, current);
		data->tid_entry.tid = perf_event_tid(event, current);
	}
	if (sample_type & PERF_SAMPLE_TIME)
		data->time = event->clock();
	if (sample_type & (PERF_SAMPLE_ID | PERF_SAMPLE_IDENTIFIER))
		data->id = primary_event_id(event);
	if (sample_type & PERF_SAMPLE_STREAM_ID)
		data->stream_id = event->id;
	if (sample_type & PERF_SAMPLE_CPU) {
		data->cpu_entry.cpu = 0;
		data->cpu_entry.reserved = 0;
	}
}

void perf_event_header__init_id(struct perf_event_header *header, struct perf_sample_data *data,
				struct perf_event *event)
{
	if (event->attr.sample_id_all)
		__perf_event_header__init_id(header, data, event);
}

void perf_event__output_id_sample(struct perf_event *event, struct perf_output_handle *handle,
				  struct perf_sample_data *data)
{
	if (!event->attr.sample_id_all)
		return;
	u64 sample_type = data->type;
	if (sample_type & PERF_SAMPLE_TID)
		output_put(handle, data->tid_entry);
	if (sample_type & PERF_SAMPLE_TIME)
		output_put(handle, data->time);
	if (sample_type & PERF_SAMPLE_ID)
		output_put(handle, data->id);
	if (sample_type & PERF_SAMPLE_STREAM_ID)
		output_put(handle, data->stream_id);
	if (sample_type & PERF_SAMPLE_CPU)
		output_put(handle, data->cpu_entry);
	if (sample_type & PERF_SAMPLE_IDENTIFIER)
		output_put(handle, data->id);
}

void perf_output_read(struct perf_output_handle *handle, struct perf_event *event)
{
	u64 enabled = 0, running = 0;
	if (event->attr.read_format & (PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING)) {
		u64 now;
		calc_timer_values(event, &now, &enabled, &running);
	}
	if (event->attr.read_format & PERF_FORMAT_GROUP)
		output_read_group(handle, event, enabled, running);
	else
		output_read_one(handle, event, enabled, running);
}

void perf_output_sample_regs(struct perf_output_handle *handle, struct pt_regs *regs, u64 mask)
{
	for (int bit = 0; mask; bit++, mask >>= 1) {
		if (mask & 1)
			output_put(handle, perf_reg_value(regs, bit));
	}
}

void perf_prepare_sample(struct perf_event_header *header, struct perf_sample_data *data, struct perf_event *event,
			 struct pt_regs *regs)
{
	u64 sample_type = event->attr.sample_type;
	header->type = PERF_RECORD_SAMPLE;
	header->size = u16(sizeof(*header) + event->header_size);
	header->misc = u16(perf_misc_flags(regs));
	__perf_event_header__init_id(header, data, event);

	if (sample_type & PERF_SAMPLE_IP)
		data->ip = perf_instruction_pointer(regs);

	// The common samples have no field of variable size.
	if (!(sample_type & prepared_fields))
		return;

	if (sample_type & PERF_SAMPLE_CALLCHAIN) {
		data->callchain = perf_callchain(event, regs);
		header->size = u16(header->size + 8 * (1 + data->callchain->nr));
	}

	if (sample_type & PERF_SAMPLE_RAW) {
		struct perf_raw_record *raw = data->raw;
		if (raw) {
			u32 sum = 0;
			struct perf_raw_frag *frag = &raw->frag;
			for (;;) {
				sum += frag->size;
				if (frag->pad < sizeof(u64))
					break;
				frag = frag->next;
			}
			u32 size = (sum + u32(sizeof(u32)) + 7) & ~7u;
			raw->size = size - u32(sizeof(u32));
			frag->pad = raw->size - sum;
			header->size = u16(header->size + size);
		} else {
			header->size = u16(header->size + sizeof(u64));
		}
	}

	if (sample_type & PERF_SAMPLE_BRANCH_STACK) {
		u32 size = sizeof(u64);
		if (data->br_stack) {
			size += u32(data->br_stack->nr * sizeof(struct perf_branch_entry));
			if (event->attr.branch_sample_type & PERF_SAMPLE_BRANCH_HW_INDEX)
				size += sizeof(u64);
		}
		header->size = u16(header->size + size);
	}

	if (sample_type & (PERF_SAMPLE_REGS_USER | PERF_SAMPLE_STACK_USER)) {
		if (user_mode(regs)) {
			data->regs_user.abi = perf_reg_abi(current);
			data->regs_user.regs = regs;
		} else if (!(current->flags & PF_KTHREAD)) {
			perf_get_regs_user(&data->regs_user, regs);
		} else {
			data->regs_user.abi = PERF_SAMPLE_REGS_ABI_NONE;
			data->regs_user.regs = nullptr;
		}
	}

	if (sample_type & PERF_SAMPLE_REGS_USER) {
		u32 size = sizeof(u64);
		if (data->regs_user.regs)
			size += u32(8 * __builtin_popcountll(event->attr.sample_regs_user));
		header->size = u16(header->size + size);
	}

	if (sample_type & PERF_SAMPLE_STACK_USER) {
		u16 stack_size =
			ustack_dump_size(u16(event->attr.sample_stack_user), header->size, data->regs_user.regs);
		data->stack_user_size = stack_size;
		u32 size = sizeof(u64);
		if (stack_size)
			size += sizeof(u64) + stack_size;
		header->size = u16(header->size + size);
	}

	if (sample_type & PERF_SAMPLE_REGS_INTR) {
		data->regs_intr.abi = PERF_SAMPLE_REGS_ABI_32;
		data->regs_intr.regs = regs;
		header->size = u16(header->size + 8 + 8 * __builtin_popcountll(event->attr.sample_regs_intr));
	}

	if (sample_type & PERF_SAMPLE_PHYS_ADDR)
		data->phys_addr = sample_phys_addr(data->addr);

	if (sample_type & PERF_SAMPLE_CGROUP)
		data->cgroup = sample_cgroup();

	if (sample_type & PERF_SAMPLE_AUX) {
		header->size = u16(header->size + sizeof(u64));
		data->aux_size = aux_sample_size(event, header->size);
		header->size = u16(header->size + data->aux_size);
	}

	WARN_ON_ONCE(header->size & 7);
}

void perf_output_sample(struct perf_output_handle *handle, struct perf_event_header *header,
			struct perf_sample_data *data, struct perf_event *event)
{
	u64 sample_type = data->type;
	output_put(handle, *header);
	if (sample_type & PERF_SAMPLE_IDENTIFIER)
		output_put(handle, data->id);
	if (sample_type & PERF_SAMPLE_IP)
		output_put(handle, data->ip);
	if (sample_type & PERF_SAMPLE_TID)
		output_put(handle, data->tid_entry);
	if (sample_type & PERF_SAMPLE_TIME)
		output_put(handle, data->time);
	if (sample_type & PERF_SAMPLE_ADDR)
		output_put(handle, data->addr);
	if (sample_type & PERF_SAMPLE_ID)
		output_put(handle, data->id);
	if (sample_type & PERF_SAMPLE_STREAM_ID)
		output_put(handle, data->stream_id);
	if (sample_type & PERF_SAMPLE_CPU)
		output_put(handle, data->cpu_entry);
	if (sample_type & PERF_SAMPLE_PERIOD)
		output_put(handle, data->period);
	if (sample_type & ~fixed_fields)
		output_sample_rest(handle, data, event);
	count_for_wakeup(handle, event);
}

} // extern "C"

namespace {
void output_sample_rest(struct perf_output_handle *handle, struct perf_sample_data *data, struct perf_event *event)
{
	u64 sample_type = data->type;
	if (sample_type & PERF_SAMPLE_READ)
		perf_output_read(handle, event);
	if (sample_type & PERF_SAMPLE_CALLCHAIN) {
		u32 size = u32(1 + data->callchain->nr) * sizeof(u64);
		perf_output_copy(handle, data->callchain, size);
	}
	if (sample_type & PERF_SAMPLE_RAW) {
		struct perf_raw_record *raw = data->raw;
		if (raw) {
			output_put(handle, raw->size);
			struct perf_raw_frag *frag = &raw->frag;
			for (;;) {
				if (frag->copy) {
					// The source's copy writes into the buffer itself.
					unsigned long off = 0, left = frag->size;
					while (left) {
						unsigned long n = left < handle->size ? left : handle->size;
						frag->copy(handle->addr, frag->data, off, n);
						perf_output_skip(handle, unsigned(n));
						off += n;
						left -= n;
					}
				} else {
					perf_output_copy(handle, frag->data, frag->size);
				}
				if (frag->pad < sizeof(u64))
					break;
				frag = frag->next;
			}
			if (frag->pad)
				perf_output_skip(handle, unsigned(frag->pad));
		} else {
			struct {
				u32 size;
				u32 data;
			} raw_none = {.size = sizeof(u32), .data = 0};
			output_put(handle, raw_none);
		}
	}
	if (sample_type & PERF_SAMPLE_BRANCH_STACK) {
		if (data->br_stack) {
			output_put(handle, data->br_stack->nr);
			if (event->attr.branch_sample_type & PERF_SAMPLE_BRANCH_HW_INDEX)
				output_put(handle, data->br_stack->hw_idx);
			perf_output_copy(handle, data->br_stack->entries,
					 unsigned(data->br_stack->nr * sizeof(struct perf_branch_entry)));
		} else {
			output_put(handle, u64(0));
		}
	}
	if (sample_type & PERF_SAMPLE_REGS_USER) {
		output_put(handle, data->regs_user.abi);
		if (data->regs_user.abi)
			perf_output_sample_regs(handle, data->regs_user.regs, event->attr.sample_regs_user);
	}
	if (sample_type & PERF_SAMPLE_STACK_USER) {
		if (data->stack_user_size)
			output_sample_ustack(handle, data->stack_user_size, data->regs_user.regs);
		else
			output_put(handle, u64(0));
	}
	if (sample_type & PERF_SAMPLE_WEIGHT)
		output_put(handle, data->weight);
	if (sample_type & PERF_SAMPLE_DATA_SRC)
		output_put(handle, data->data_src);
	if (sample_type & PERF_SAMPLE_TRANSACTION)
		output_put(handle, data->txn);
	if (sample_type & PERF_SAMPLE_REGS_INTR) {
		output_put(handle, data->regs_intr.abi);
		if (data->regs_intr.abi)
			perf_output_sample_regs(handle, data->regs_intr.regs, event->attr.sample_regs_intr);
	}
	if (sample_type & PERF_SAMPLE_PHYS_ADDR)
		output_put(handle, data->phys_addr);
	if (sample_type & PERF_SAMPLE_CGROUP)
		output_put(handle, data->cgroup);
	if (sample_type & PERF_SAMPLE_AUX) {
		output_put(handle, data->aux_size);
		if (data->aux_size)
			aux_sample_output(event, handle, data->aux_size);
	}
}

// Counted towards a wake-up every wakeup_events records.
void count_for_wakeup(struct perf_output_handle *handle, struct perf_event *event)
{
	if (!event->attr.watermark) {
		u32 wakeup_events = event->attr.wakeup_events;
		if (wakeup_events) {
			struct perf_buffer *rb = handle->rb;
			unsigned long events = READ_ONCE(rb->events) + 1;
			if (events >= wakeup_events) {
				events -= wakeup_events;
				WRITE_ONCE(rb->wakeup, READ_ONCE(rb->wakeup) + 1);
			}
			WRITE_ONCE(rb->events, events);
		}
	}
}

} // namespace

extern "C" {

int perf_event_output(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs)
{
	return output_sample_event(event, data, regs, perf_output_begin);
}

void perf_event_output_forward(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs)
{
	output_sample_event(event, data, regs, perf_output_begin_forward);
}

void perf_event_output_backward(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs)
{
	output_sample_event(event, data, regs, perf_output_begin_backward);
}
}
