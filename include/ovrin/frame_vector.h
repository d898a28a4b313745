// Frame vectors: a caller-owned array of the frames under a user range,
// held as pinned pages or as page-frame numbers.
#pragma once

#include <ovrin/compiler.h>

struct page;

struct frame_vector {
	unsigned int nr_allocated; // capacity
	unsigned int nr_frames;	   // entries filled
	bool got_ref;		   // the entries hold pins to release
	bool is_pfns;		   // frame numbers rather than pages
	void *ptrs[];
};

__BEGIN_DECLS
struct frame_vector *frame_vector_create(unsigned int nr_frames);
void frame_vector_destroy(struct frame_vector *vec);
// Pins the frames under [start, start + nr_frames pages); the number pinned
// or a negative errno.
int get_vaddr_frames(unsigned long start, unsigned int nr_frames, unsigned int gup_flags, struct frame_vector *vec);
void put_vaddr_frames(struct frame_vector *vec);
int frame_vector_to_pages(struct frame_vector *vec);
void frame_vector_to_pfns(struct frame_vector *vec);
__END_DECLS

inline struct page **frame_vector_pages(struct frame_vector *vec)
{
	return vec->is_pfns ? nullptr : reinterpret_cast<struct page **>(vec->ptrs);
}

inline unsigned long *frame_vector_pfns(struct frame_vector *vec)
{
	return vec->is_pfns ? reinterpret_cast<unsigned long *>(vec->ptrs) : nullptr;
}
