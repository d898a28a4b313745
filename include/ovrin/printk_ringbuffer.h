// The kernel log's record store: a lockless ring of descriptors, each with
// its metadata, over a ring of variable-length text blocks.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// The device a record came from: both zero-terminated, all zero for none.
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

// Metadata of one record; readers copy it whole.
struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	struct dev_printk_info dev_info;
};

// A caller's view of one record: the writer gives only the text size, a
// reader its own info and text buffer.
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	unsigned long state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	unsigned long head_lpos;
	unsigned long tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	unsigned long head_id;
	unsigned long tail_id;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	long fail;
};

// A writer's handle between reserve and commit.
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

// Record states held in the top two bits of a descriptor's state word.
enum desc_state {
	desc_miss = -1,
	desc_reserved = 0x0,
	desc_committed = 0x1,
	desc_finalized = 0x2,
	desc_reusable = 0x3,
};

#define PRB_DESC_ID_MASK 0x3fffffffUL
#define PRB_DESC_STATE_SHIFT 30
// Data-less text positions: the text was lost, or there never was any.
#define PRB_FAILED_LPOS 0x1UL
#define PRB_NO_LPOS 0x3UL

__BEGIN_DECLS
extern struct printk_ringbuffer printk_rb_static;
extern struct printk_ringbuffer printk_rb_dynamic;
extern struct printk_ringbuffer *prb;

bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r,
			 u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos);

bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info, unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);
__END_DECLS

inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
			    unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

// Bytes a text of the given length takes in the data ring: the 4-byte
// descriptor identifier in front, rounded to whole words.
static constexpr unsigned int prb_to_blk_size(unsigned int size)
{
	return (size + 4 + 3) & ~3U;
}
