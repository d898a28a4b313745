// Address filters: the set-filter text parsed into filters on the
// top-level event, and the ranges each event (the top-level one and its
// inherited copies) gets in its task: where the filter's file is mapped
// now, recomputed at each set, each new executable mapping and each exec.
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mm_types.h>
#include <ovrin/namei.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

bool has_addr_filter(struct perf_event *event)
{
	return event->pmu->nr_addr_filters;
}

// The filter list an event follows: its parent's for an inherited one.
struct perf_addr_filters_head *perf_event_addr_filters(struct perf_event *event)
{
	return event->parent ? &event->parent->addr_filters : &event->addr_filters;
}

// The first mapping of the filter's file that covers its offset sets the
// range (mappings in address order).
void perf_addr_filter_apply(struct perf_addr_filter *filter, struct mm_struct *mm, struct perf_addr_filter_range *fr)
{
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (!vma->vm_file)
			continue;
		if (perf_addr_filter_vma_adjust(filter, vma, fr))
			return;
	}
}

// One piece of the text: a filter's source, "offset[/size][@path]".
// The pieces are split in place; an empty number or path part leaves
// the form unmatched (-EINVAL).
int parse_source(char *src, struct perf_addr_filter *filter, char **path)
{
	*path = nullptr;
	if (char *at = strchr(src, '@')) {
		*at = '\0';
		*path = at + 1;
	}
	char *size = strchr(src, '/');
	if (size)
		*size++ = '\0';
	if (!*src || (size && !*size))
		return -EINVAL;
	int ret = kstrtoul(src, 0, &filter->offset);
	if (!ret && size)
		ret = kstrtoul(size, 0, &filter->size);
	return ret;
}

// Checks a complete filter and, for a file, resolves its path.
int finish_filter(struct perf_event *event, struct perf_addr_filter *filter, const char *path, unsigned int *nr_file)
{
	if (!path) {
		if (event->attr.exclude_kernel)
			return -EINVAL;
		return filter->action == PERF_ADDR_FILTER_ACTION_FILTER && !filter->size ? -EINVAL : 0;
	}
	if (filter->action == PERF_ADDR_FILTER_ACTION_FILTER && !filter->size)
		return -EINVAL;
	if (!*path)
		return -EINVAL;
	// One file lies at different addresses in different processes.
	if (!event->ctx->task)
		return -EOPNOTSUPP;
	int ret = kern_path(path, WALK_FOLLOW, &filter->path);
	if (ret)
		return ret;
	if (!filter->path.dentry || !d_inode(filter->path.dentry) || !S_ISREG(d_inode(filter->path.dentry)->i_mode)) {
		path_put(&filter->path);
		filter->path = {};
		return -EINVAL;
	}
	++*nr_file;
	return 0;
}

int perf_event_parse_addr_filter(struct perf_event *event, const char *text, struct list_head *filters,
				 unsigned int *nr_file)
{
	char *copy = kstrdup(text, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	enum { want_action, want_source } state = want_action;
	struct perf_addr_filter *filter = nullptr;
	int ret = 0;
	char *rest = copy, *piece;
	*nr_file = 0;
	while ((piece = strsep(&rest, " ,\n")) != nullptr) {
		if (!*piece)
			continue;
		if (state == want_action) {
			filter = static_cast<struct perf_addr_filter *>(kzalloc(sizeof *filter, GFP_KERNEL));
			if (!filter) {
				ret = -ENOMEM;
				break;
			}
			list_add_tail(&filter->entry, filters);
			if (!strcmp(piece, "filter"))
				filter->action = PERF_ADDR_FILTER_ACTION_FILTER;
			else if (!strcmp(piece, "start"))
				filter->action = PERF_ADDR_FILTER_ACTION_START;
			else if (!strcmp(piece, "stop"))
				filter->action = PERF_ADDR_FILTER_ACTION_STOP;
			else {
				ret = -EINVAL;
				break;
			}
			state = want_source;
			continue;
		}
		char *path;
		ret = parse_source(piece, filter, &path);
		if (!ret)
			ret = finish_filter(event, filter, path, nr_file);
		if (ret)
			break;
		state = want_action;
	}
	// A filter without its source is incomplete.
	if (!ret && state != want_action)
		ret = -EINVAL;
	kfree(copy);
	if (ret) {
		free_filters_list(filters);
		*nr_file = 0;
	}
	return ret;
}

void addr_filters_apply_one(struct perf_event *event)
{
	perf_event_addr_filters_apply(event);
}

} // namespace

extern "C" {

atomic_t nr_addr_filter_events;

void free_filters_list(struct list_head *filters)
{
	struct perf_addr_filter *filter, *tmp;
	list_for_each_entry_safe(filter, tmp, filters, entry) {
		if (filter->path.dentry)
			path_put(&filter->path);
		list_del(&filter->entry);
		kfree(filter);
	}
}

void perf_addr_filters_splice(struct perf_event *event, struct list_head *head)
{
	if (!has_addr_filter(event) || event->parent)
		return;
	LIST_HEAD(old);
	unsigned int nr_file = 0;
	if (head) {
		struct perf_addr_filter *filter;
		list_for_each_entry(filter, head, entry)
			nr_file += filter->path.dentry ? 1 : 0;
	}
	{
		ovrin::spin_lock_irqsave_guard lock(event->addr_filters.lock);
		list_splice_init(&event->addr_filters.list, &old);
		if (head)
			list_splice_init(head, &event->addr_filters.list);
		event->addr_filters.nr_file_filters = nr_file;
	}
	free_filters_list(&old);
}

void perf_event_addr_filters_apply(struct perf_event *event)
{
	struct perf_addr_filters_head *ifh = perf_event_addr_filters(event);
	struct task_struct *task = READ_ONCE(event->ctx->task);
	if (task == TASK_TOMBSTONE)
		return;
	struct mm_struct *mm = nullptr;
	if (ifh->nr_file_filters && task) {
		mm = get_task_mm(task);
		if (!mm)
			goto restart;
		mmap_read_lock(mm);
	}
	{
		ovrin::spin_lock_irqsave_guard lock(ifh->lock);
		unsigned int i = 0;
		struct perf_addr_filter *filter;
		list_for_each_entry(filter, &ifh->list, entry) {
			struct perf_addr_filter_range *fr = &event->addr_filter_ranges[i++];
			if (filter->path.dentry) {
				fr->start = 0;
				fr->size = 0;
				if (mm)
					perf_addr_filter_apply(filter, mm, fr);
			} else {
				fr->start = filter->offset;
				fr->size = filter->size;
			}
		}
		event->addr_filters_gen++;
	}
	if (mm) {
		mmap_read_unlock(mm);
		mmput(mm);
	}
restart:
	perf_event_stop(event, 1);
}

int perf_event_set_addr_filter(struct perf_event *event, char *filter_str)
{
	// The children share the top-level event's list.
	if (WARN_ON_ONCE(event->parent))
		return -EINVAL;
	LIST_HEAD(filters);
	unsigned int nr_file;
	int ret = perf_event_parse_addr_filter(event, filter_str, &filters, &nr_file);
	if (ret)
		return ret;
	ret = event->pmu->addr_filters_validate ? event->pmu->addr_filters_validate(&filters) : 0;
	// Each filter needs a range slot, whatever the source checked.
	if (!ret && list_count_nodes(&filters) > event->pmu->nr_addr_filters)
		ret = -EINVAL;
	if (ret) {
		free_filters_list(&filters);
		return ret;
	}
	perf_addr_filters_splice(event, &filters);
	perf_event_for_each_child(event, addr_filters_apply_one);
	return 0;
}

void perf_event_addr_filters_sync(struct perf_event *event)
{
	if (!has_addr_filter(event))
		return;
	struct perf_addr_filters_head *ifh = perf_event_addr_filters(event);
	ovrin::spin_lock_irqsave_guard lock(ifh->lock);
	if (event->addr_filters_gen != event->hw.addr_filters_gen) {
		if (event->pmu->addr_filters_sync)
			event->pmu->addr_filters_sync(event);
		event->hw.addr_filters_gen = event->addr_filters_gen;
	}
}

bool perf_addr_filter_vma_adjust(struct perf_addr_filter *filter, struct vm_area_struct *vma,
				 struct perf_addr_filter_range *fr)
{
	if (!filter->path.dentry || !vma->vm_file)
		return false;
	if (d_inode(filter->path.dentry) != file_inode(vma->vm_file))
		return false;
	unsigned long vma_size = vma->vm_end - vma->vm_start;
	unsigned long off = vma->vm_pgoff << PAGE_SHIFT;
	if (filter->offset > off + vma_size || filter->offset + filter->size < off)
		return false;
	if (filter->offset < off) {
		fr->start = vma->vm_start;
		fr->size = ovrin::min(vma_size, filter->size - (off - filter->offset));
	} else {
		fr->start = vma->vm_start + filter->offset - off;
		fr->size = ovrin::min(vma->vm_end - fr->start, filter->size);
	}
	return true;
}

int perf_event_stop(struct perf_event *event, int restart)
{
	// One processor: an active event is on this one.
	ovrin::irq_save_guard irq;
	if (READ_ONCE(event->state) != PERF_EVENT_STATE_ACTIVE)
		return 0;
	event->pmu->stop(event, PERF_EF_UPDATE);
	if (restart)
		event->pmu->start(event, 0);
	return 0;
}

void perf_event_addr_filters_exec(struct perf_event *event, void *)
{
	if (!has_addr_filter(event))
		return;
	struct perf_addr_filters_head *ifh = perf_event_addr_filters(event);
	unsigned int i = 0, emptied = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(ifh->lock);
		struct perf_addr_filter *filter;
		list_for_each_entry(filter, &ifh->list, entry) {
			if (filter->path.dentry) {
				event->addr_filter_ranges[i] = {};
				emptied++;
			}
			i++;
		}
		if (emptied)
			event->addr_filters_gen++;
	}
	if (emptied)
		perf_event_stop(event, 1);
}

} // extern "C"

namespace {

void addr_filters_adjust_event(struct perf_event *event, void *data)
{
	auto *vma = static_cast<struct vm_area_struct *>(data);
	if (!has_addr_filter(event) || !vma->vm_file)
		return;
	struct perf_addr_filters_head *ifh = perf_event_addr_filters(event);
	unsigned int i = 0, applied = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(ifh->lock);
		struct perf_addr_filter *filter;
		list_for_each_entry(filter, &ifh->list, entry) {
			if (perf_addr_filter_vma_adjust(filter, vma, &event->addr_filter_ranges[i]))
				applied++;
			i++;
		}
		if (applied)
			event->addr_filters_gen++;
	}
	if (applied)
		perf_event_stop(event, 1);
}

} // namespace

extern "C" void perf_addr_filters_adjust(struct vm_area_struct *vma)
{
	// Data mappings hold no code to trace.
	if (!(vma->vm_flags & VM_EXEC))
		return;
	rcu_read_lock();
	for (struct perf_event_context *ctx : current->perf_event_ctxp) {
		ctx = READ_ONCE(ctx);
		if (ctx)
			perf_iterate_ctx(ctx, addr_filters_adjust_event, vma, true);
	}
	rcu_read_unlock();
}

EXPORT_SYMBOL(perf_event_addr_filters_sync);
