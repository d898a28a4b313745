// The request queue of asynchronous implementations, with its backlog of
// requests accepted beyond the limit, and the byte helpers of block modes.
#include <ovrin/crypto/algapi.h>

extern "C" {

void crypto_init_queue(struct crypto_queue *queue, unsigned int max_qlen)
{
	INIT_LIST_HEAD(&queue->list);
	queue->backlog = &queue->list;
	queue->qlen = 0;
	queue->max_qlen = max_qlen;
}

int crypto_enqueue_request(struct crypto_queue *queue, struct crypto_async_request *request)
{
	int err = -EINPROGRESS;

	if (queue->qlen >= queue->max_qlen) {
		if (!(request->flags & CRYPTO_TFM_REQ_MAY_BACKLOG))
			return -ENOSPC;
		err = -EBUSY;
		if (queue->backlog == &queue->list)
			queue->backlog = &request->list;
	}
	queue->qlen++;
	list_add_tail(&request->list, &queue->list);
	return err;
}

void crypto_enqueue_request_head(struct crypto_queue *queue, struct crypto_async_request *request)
{
	queue->qlen++;
	list_add(&request->list, &queue->list);
}

struct crypto_async_request *crypto_dequeue_request(struct crypto_queue *queue)
{
	if (!queue->qlen)
		return nullptr;
	queue->qlen--;

	if (queue->backlog != &queue->list)
		queue->backlog = queue->backlog->next;

	struct list_head *request = queue->list.next;
	list_del(request);
	return list_entry(request, struct crypto_async_request, list);
}

void crypto_inc(u8 *a, unsigned int size)
{
	u8 *end = a + size;

	// Whole words from the end while the carry runs, when they line up.
	if (!((unsigned long)end & 3)) {
		for (; size >= 4; size -= 4) {
			end -= 4;
			u32 c = __builtin_bswap32(*(u32 *)end) + 1;
			*(u32 *)end = __builtin_bswap32(c);
			if (c)
				return;
		}
	}
	while (size--) {
		u8 c = ++*--end;
		if (c)
			break;
	}
}

void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len)
{
	unsigned long delta = ((unsigned long)dst ^ (unsigned long)src1) | ((unsigned long)dst ^ (unsigned long)src2);
	unsigned int width = delta & 1 ? 1 : delta & 2 ? 2 : 4;

	// Bring dst to the alignment all three share, then go by words.
	while (((unsigned long)dst & (width - 1)) && len) {
		*dst++ = *src1++ ^ *src2++;
		len--;
	}
	if (width == 4) {
		for (; len >= 4; len -= 4, dst += 4, src1 += 4, src2 += 4)
			*(u32 *)dst = *(const u32 *)src1 ^ *(const u32 *)src2;
	} else if (width == 2) {
		for (; len >= 2; len -= 2, dst += 2, src1 += 2, src2 += 2)
			*(u16 *)dst = *(const u16 *)src1 ^ *(const u16 *)src2;
	}
	while (len--)
		*dst++ = *src1++ ^ *src2++;
}

} // extern "C"
