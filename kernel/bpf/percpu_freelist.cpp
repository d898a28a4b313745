// Per-processor free lists of preallocated map elements.  On this
// one-processor system every element lives on CPU 0's list; the fallback
// list is only looked at when that one is empty.
#include "percpu_freelist.h"

#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>

namespace {

void push_locked(struct pcpu_freelist_head *head, struct pcpu_freelist_node *node)
{
	spin_lock(&head->lock);
	node->next = head->first;
	head->first = node;
	spin_unlock(&head->lock);
}

struct pcpu_freelist_node *pop_locked(struct pcpu_freelist_head *head)
{
	if (!READ_ONCE(head->first))
		return nullptr;
	spin_lock(&head->lock);
	struct pcpu_freelist_node *node = head->first;
	if (node)
		head->first = node->next;
	spin_unlock(&head->lock);
	return node;
}

} // namespace

extern "C" {

int pcpu_freelist_init(struct pcpu_freelist *s)
{
	s->freelist = alloc_percpu(struct pcpu_freelist_head);
	if (!s->freelist)
		return -ENOMEM;
	int cpu;
	for_each_possible_cpu(cpu) {
		struct pcpu_freelist_head *head = per_cpu_ptr(s->freelist, cpu);
		spin_lock_init(&head->lock);
		head->first = nullptr;
	}
	spin_lock_init(&s->extralist.lock);
	s->extralist.first = nullptr;
	return 0;
}

void pcpu_freelist_destroy(struct pcpu_freelist *s)
{
	free_percpu(s->freelist);
}

void pcpu_freelist_populate(struct pcpu_freelist *s, void *buf, u32 elem_size, u32 nr_elems)
{
	u32 per_cpu = nr_elems / num_possible_cpus() + 1;
	char *p = static_cast<char *>(buf);
	int cpu;
	// Nobody sees the list yet: no locks.
	for_each_possible_cpu(cpu) {
		struct pcpu_freelist_head *head = per_cpu_ptr(s->freelist, cpu);
		for (u32 i = 0; i < per_cpu && nr_elems; i++, nr_elems--, p += elem_size) {
			auto *node = reinterpret_cast<struct pcpu_freelist_node *>(p);
			node->next = head->first;
			head->first = node;
		}
	}
}

void __pcpu_freelist_push(struct pcpu_freelist *s, struct pcpu_freelist_node *node)
{
	push_locked(this_cpu_ptr(s->freelist), node);
}

void pcpu_freelist_push(struct pcpu_freelist *s, struct pcpu_freelist_node *node)
{
	unsigned long flags;
	local_irq_save(flags);
	__pcpu_freelist_push(s, node);
	local_irq_restore(flags);
}

struct pcpu_freelist_node *__pcpu_freelist_pop(struct pcpu_freelist *s)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		struct pcpu_freelist_node *node = pop_locked(per_cpu_ptr(s->freelist, cpu));
		if (node)
			return node;
	}
	return pop_locked(&s->extralist);
}

struct pcpu_freelist_node *pcpu_freelist_pop(struct pcpu_freelist *s)
{
	unsigned long flags;
	local_irq_save(flags);
	struct pcpu_freelist_node *node = __pcpu_freelist_pop(s);
	local_irq_restore(flags);
	return node;
}

} // extern "C"
