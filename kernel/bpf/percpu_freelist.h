// Free lists of preallocated map elements, one per processor plus a
// fallback list, taken from and given back to in constant time from any
// context.  The link lives in the element.
#pragma once

#include <ovrin/percpu.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct pcpu_freelist_node {
	struct pcpu_freelist_node *next;
};

struct pcpu_freelist_head {
	struct pcpu_freelist_node *first;
	spinlock_t lock;
};

struct pcpu_freelist {
	struct pcpu_freelist_head __percpu *freelist;
	struct pcpu_freelist_head extralist;
};

__BEGIN_DECLS
int pcpu_freelist_init(struct pcpu_freelist *s);
void pcpu_freelist_destroy(struct pcpu_freelist *s);
void pcpu_freelist_populate(struct pcpu_freelist *s, void *buf, u32 elem_size, u32 nr_elems);
// The underscore forms expect interrupts to be off already.
void __pcpu_freelist_push(struct pcpu_freelist *s, struct pcpu_freelist_node *node);
void pcpu_freelist_push(struct pcpu_freelist *s, struct pcpu_freelist_node *node);
struct pcpu_freelist_node *__pcpu_freelist_pop(struct pcpu_freelist *s);
struct pcpu_freelist_node *pcpu_freelist_pop(struct pcpu_freelist *s);
__END_DECLS
