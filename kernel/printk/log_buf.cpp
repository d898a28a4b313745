// The log buffer's size at start-up: when "log_buf_len" asked for more than
// the built-in 128 KiB, a larger ring is made from boot memory and the
// records written so far move into it.
#include <asm/memory.h>
#include <ovrin/bitops.h>
#include <ovrin/memblock.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

constexpr unsigned STATIC_LOG_BUF_LEN = 1U << 17;
constexpr phys_addr_t LOG_ALIGN = 4;

// Sizes here are powers of two.
unsigned int ilog2(unsigned long v)
{
	return unsigned(fls(v)) - 1;
}

// One record of the old ring, text up to the line limit.
char setup_text_buf[LOG_LINE_MAX];

void *boot_alloc(size_t size)
{
	return memblock_alloc(size, LOG_ALIGN);
}

// Copies one record with all its metadata but the sequence number; the
// text space it takes, 0 when the new ring refused it.
unsigned add_to_rb(printk_ringbuffer *rb, printk_record *r)
{
	prb_reserved_entry e;
	printk_record dest;
	// The copy buffer may hold less than the record had.
	unsigned len = r->info->text_len < r->text_buf_size ? r->info->text_len : r->text_buf_size;

	prb_rec_init_wr(&dest, len);
	if (!prb_reserve(&e, rb, &dest))
		return 0;
	memcpy(dest.text_buf, r->text_buf, len);
	dest.info->text_len = u16(len);
	dest.info->facility = r->info->facility;
	dest.info->level = r->info->level;
	dest.info->flags = r->info->flags;
	dest.info->ts_nsec = r->info->ts_nsec;
	dest.info->caller_id = r->info->caller_id;
	memcpy(&dest.info->dev_info, &r->info->dev_info, sizeof dest.info->dev_info);
	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

} // namespace

extern "C" u64 log_buf_switch(printk_ringbuffer *src, printk_ringbuffer *dst, char *text, u32 size, prb_desc *descs,
			      printk_info *infos, unsigned int *free_out)
{
	struct printk_info info;
	struct printk_record r;
	unsigned count = size >> PRB_AVGBITS;
	unsigned free = STATIC_LOG_BUF_LEN;
	u64 seq;

	prb_init(dst, text, ilog2(size), descs, ilog2(count), infos);
	prb_rec_init_rd(&r, &info, setup_text_buf, sizeof setup_text_buf);

	{
		ovrin::printk_safe_guard g;
		log_buf_len = size;
		log_buf = text;
		new_log_buf_len = 0;
		for (seq = 0; prb_read_valid(src, seq, &r); seq = r.info->seq + 1) {
			unsigned used = add_to_rb(dst, &r);
			free = used < free ? free - used : 0;
		}
		prb = dst;
	}
	*free_out = free;
	return seq;
}

extern "C" void setup_log_buf(int early)
{
	if (!early && !__printk_percpu_data_ready) {
		printk_safe_init();
		__printk_percpu_data_ready = true;
	}

	// Only once, and only when more was asked for.
	if (log_buf != __log_buf || !new_log_buf_len)
		return;

	unsigned long size = new_log_buf_len;
	unsigned long count = size >> PRB_AVGBITS;
	if (count == 0) {
		pr_err("printk: new_log_buf_len: %lu too small\n", size);
		return;
	}

	char *text = static_cast<char *>(boot_alloc(size));
	if (!text) {
		pr_err("printk: log_buf_len: %lu text bytes not available\n", size);
		return;
	}
	size_t descs_size = count * sizeof(prb_desc);
	auto *descs = static_cast<prb_desc *>(boot_alloc(descs_size));
	if (!descs) {
		pr_err("printk: log_buf_len: %zu desc bytes not available\n", descs_size);
		memblock_free(virt_to_phys(text), size);
		return;
	}
	size_t infos_size = count * sizeof(printk_info);
	auto *infos = static_cast<printk_info *>(boot_alloc(infos_size));
	if (!infos) {
		pr_err("printk: log_buf_len: %zu info bytes not available\n", infos_size);
		memblock_free(virt_to_phys(descs), descs_size);
		memblock_free(virt_to_phys(text), size);
		return;
	}

	unsigned free;
	u64 seq = log_buf_switch(&printk_rb_static, &printk_rb_dynamic, text, u32(size), descs, infos, &free);

	u64 next = prb_next_seq(&printk_rb_static);
	if (seq != next)
		pr_err("printk: dropped %llu messages\n", next - seq);
	pr_info("printk: log_buf_len: %u bytes\n", log_buf_len);
	pr_info("printk: early log buf free: %u(%u%%)\n", free, free * 100 / STATIC_LOG_BUF_LEN);
}
