// Ring buffers whose size is a power of two: a producer index (head) and a
// consumer index (tail), one slot always left free so that head == tail
// means empty.
#pragma once

struct circ_buf {
	char *buf;
	int head;
	int tail;
};

// Bytes stored.
#define CIRC_CNT(head, tail, size) (((head) - (tail)) & ((size)-1))

// Room left: at most size - 1 bytes are ever stored.
#define CIRC_SPACE(head, tail, size) CIRC_CNT((tail), ((head) + 1), (size))

// Bytes stored that can be read without wrapping.
#define CIRC_CNT_TO_END(head, tail, size)              \
	({                                             \
		int end_ = (size) - (tail);            \
		int n_ = ((head) + end_) & ((size)-1); \
		n_ < end_ ? n_ : end_;                 \
	})

// Room that can be filled without wrapping.
#define CIRC_SPACE_TO_END(head, tail, size)            \
	({                                             \
		int end_ = (size)-1 - (head);          \
		int n_ = (end_ + (tail)) & ((size)-1); \
		n_ <= end_ ? n_ : end_ + 1;            \
	})
