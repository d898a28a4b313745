// Shared DMA buffers of a fake exporter (no memory behind them, every call
// counted): export refusals, the buffer file's seek, sync and name
// commands, cached and dynamic mappings, the counted kernel mapping, and
// poll on the reservation object's fences, also when the buffer goes
// while a poller's callback still waits on a fence.
#include "fence_fixture.h"

#include <ovrin/dcache.h>
#include <ovrin/dma-buf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

using namespace fence_test;

namespace {

struct exporter {
	int maps, unmaps, releases, vmaps, vunmaps, begins, ends, pins;
	enum dma_data_direction last_dir;
};
constinit exporter ex;
alignas(8) char vmem[64];
struct sg_table tables[2];

struct sg_table *map(struct dma_buf_attachment *, enum dma_data_direction dir)
{
	ex.last_dir = dir;
	return &tables[ex.maps++ & 1];
}
void unmap(struct dma_buf_attachment *, struct sg_table *, enum dma_data_direction)
{
	ex.unmaps++;
}
void release(struct dma_buf *)
{
	ex.releases++;
}
void *vmap(struct dma_buf *)
{
	ex.vmaps++;
	return vmem;
}
void vunmap(struct dma_buf *, void *)
{
	ex.vunmaps++;
}
int begin(struct dma_buf *, enum dma_data_direction dir)
{
	ex.begins++;
	ex.last_dir = dir;
	return 0;
}
int end(struct dma_buf *, enum dma_data_direction dir)
{
	ex.ends++;
	ex.last_dir = dir;
	return 0;
}
int pin(struct dma_buf_attachment *)
{
	ex.pins++;
	return 0;
}
void unpin(struct dma_buf_attachment *)
{
	ex.pins--;
}

constexpr struct dma_buf_ops plain_ops = {.map_dma_buf = map,
					  .unmap_dma_buf = unmap,
					  .release = release,
					  .begin_cpu_access = begin,
					  .end_cpu_access = end,
					  .vmap = vmap,
					  .vunmap = vunmap};
constexpr struct dma_buf_ops cached_ops = {
	.cache_sgt_mapping = true, .map_dma_buf = map, .unmap_dma_buf = unmap, .release = release};
constexpr struct dma_buf_ops dynamic_ops = {
	.pin = pin, .unpin = unpin, .map_dma_buf = map, .unmap_dma_buf = unmap, .release = release};

void moved(struct dma_buf_attachment *)
{
}
constexpr struct dma_buf_attach_ops importer = {.move_notify = moved};

struct device importer_dev;

// A buffer of 3 pages for one test, put (and released) at the end.
struct buffer {
	struct dma_buf *buf;
	explicit buffer(const struct dma_buf_ops *ops = &plain_ops)
	{
		static bool ready;
		if (!ready && dma_buf_init() == 0)
			ready = true;
		ex = {};
		struct dma_buf_export_info info = {
			.exp_name = "unit", .ops = ops, .size = 3 * PAGE_SIZE, .flags = O_RDWR, .priv = &ex};
		buf = dma_buf_export(&info);
	}
	~buffer() { put(); }
	void put()
	{
		if (!buf || IS_ERR(buf))
			return;
		dma_buf_put(buf);
		flush_delayed_fput();
		buf = nullptr;
	}
	struct file *file() { return buf->file; }
	long ioctl(unsigned int cmd, const void *arg)
	{
		return file()->f_op->unlocked_ioctl(file(), cmd, ovtest_user(arg).addr());
	}
	__poll_t poll(__poll_t events)
	{
		poll_table pt = {._qproc = nullptr, ._key = events};
		return file()->f_op->poll(file(), &pt);
	}
	const char *dname(char *out, int len)
	{
		return file()->f_path.dentry->d_op->d_dname(file()->f_path.dentry, out, len);
	}
};

} // namespace

OVTEST(dma_buf, export_refusals)
{
	const struct {
		struct dma_buf_ops ops;
		bool priv;
	} rows[] = {
		{plain_ops, false},
		{{.map_dma_buf = map, .unmap_dma_buf = unmap}, true},
		{{.map_dma_buf = map, .release = release}, true},
		{{.cache_sgt_mapping = true,
		  .pin = pin,
		  .unpin = unpin,
		  .map_dma_buf = map,
		  .unmap_dma_buf = unmap,
		  .release = release},
		 true},
		{{.pin = pin, .map_dma_buf = map, .unmap_dma_buf = unmap, .release = release}, true},
	};
	for (const auto &row : rows) {
		struct dma_buf_export_info info = {
			.ops = &row.ops, .size = PAGE_SIZE, .priv = row.priv ? &ex : nullptr};
		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(dma_buf_export(&info)), -EINVAL);
		ovtest_capture_stop();
	}
	buffer b;
	ASSERT_TRUE(!IS_ERR(b.buf));
	b.put();
	EXPECT_EQ(ex.releases, 1);
}

OVTEST(dma_buf, file_seek_sync_and_name)
{
	buffer b;
	ASSERT_TRUE(!IS_ERR(b.buf));
	const struct {
		loff_t offset;
		int whence;
		loff_t result;
	} seeks[] = {{0, SEEK_END, 3 * PAGE_SIZE},
		     {4, SEEK_END, -EINVAL},
		     {0, SEEK_CUR, -EINVAL},
		     {0, SEEK_SET, 0},
		     {1, SEEK_SET, -EINVAL}};
	for (const auto &row : seeks)
		EXPECT_EQ(b.file()->f_op->llseek(b.file(), row.offset, row.whence), row.result);

	const struct {
		u64 flags;
		long result;
		int begins, ends;
		enum dma_data_direction dir;
	} syncs[] = {
		{0, -EINVAL, 0, 0, DMA_NONE},
		{8, -EINVAL, 0, 0, DMA_NONE},
		{DMA_BUF_SYNC_END, -EINVAL, 0, 0, DMA_NONE},
		{DMA_BUF_SYNC_READ, 0, 1, 0, DMA_FROM_DEVICE},
		{DMA_BUF_SYNC_WRITE | DMA_BUF_SYNC_END, 0, 0, 1, DMA_TO_DEVICE},
		{DMA_BUF_SYNC_RW, 0, 1, 0, DMA_BIDIRECTIONAL},
		{DMA_BUF_SYNC_RW | 16, -EINVAL, 0, 0, DMA_NONE},
	};
	for (const auto &row : syncs) {
		ex.begins = ex.ends = 0;
		ex.last_dir = DMA_NONE;
		struct dma_buf_sync sync = {row.flags};
		EXPECT_EQ(b.ioctl(DMA_BUF_IOCTL_SYNC, &sync), row.result);
		EXPECT_EQ(ex.begins, row.begins);
		EXPECT_EQ(ex.ends, row.ends);
		EXPECT_EQ(ex.last_dir, row.dir);
	}
	EXPECT_EQ(b.ioctl(0x6203, nullptr), -ENOTTY);

	char out[64];
	EXPECT_STREQ(b.dname(out, sizeof(out)), "/dmabuf:");
	const char name31[] = "0123456789abcdef0123456789abcde";
	const char name32[] = "0123456789abcdef0123456789abcdef";
	EXPECT_EQ(b.ioctl(DMA_BUF_SET_NAME_B, name32), -EINVAL);
	EXPECT_EQ(b.ioctl(DMA_BUF_SET_NAME_A, name31), 0);
	EXPECT_STREQ(b.buf->name, name31);
	EXPECT_EQ(b.ioctl(DMA_BUF_SET_NAME_B, "frame"), 0);
	EXPECT_STREQ(b.dname(out, sizeof(out)), "/dmabuf:frame");
	struct dma_buf_attachment *a = dma_buf_attach(b.buf, &importer_dev);
	ASSERT_TRUE(!IS_ERR(a));
	EXPECT_EQ(b.ioctl(DMA_BUF_SET_NAME_B, "busy"), -EBUSY);
	EXPECT_STREQ(b.buf->name, "frame");
	dma_buf_detach(b.buf, a);
}

OVTEST(dma_buf, cached_and_dynamic_mappings)
{
	{
		buffer b(&cached_ops);
		struct dma_buf_attachment *a = dma_buf_attach(b.buf, &importer_dev);
		ASSERT_TRUE(!IS_ERR(a));
		struct sg_table *tb = dma_buf_map_attachment(a, DMA_FROM_DEVICE);
		EXPECT_EQ(dma_buf_map_attachment(a, DMA_FROM_DEVICE), tb);
		EXPECT_EQ(PTR_ERR(dma_buf_map_attachment(a, DMA_TO_DEVICE)), -EBUSY);
		dma_buf_unmap_attachment(a, tb, DMA_FROM_DEVICE);
		EXPECT_EQ(ex.maps, 1);
		EXPECT_EQ(ex.unmaps, 0);
		dma_buf_detach(b.buf, a);
		EXPECT_EQ(ex.unmaps, 1);
	}
	{
		// A dynamic importer of a static exporter: mapped both ways at once.
		buffer b(&cached_ops);
		struct dma_buf_attachment *a = dma_buf_dynamic_attach(b.buf, &importer_dev, &importer, nullptr);
		ASSERT_TRUE(!IS_ERR(a));
		EXPECT_EQ(ex.maps, 1);
		EXPECT_EQ(ex.last_dir, DMA_BIDIRECTIONAL);
		struct sg_table *tb = dma_buf_map_attachment(a, DMA_TO_DEVICE);
		EXPECT_EQ(dma_buf_map_attachment(a, DMA_FROM_DEVICE), tb);
		EXPECT_EQ(ex.maps, 1);
		dma_buf_detach(b.buf, a);
		EXPECT_EQ(ex.unmaps, 1);
	}
	{
		// A dynamic exporter: pinned while mapped.
		buffer b(&dynamic_ops);
		struct dma_buf_attachment *a = dma_buf_attach(b.buf, &importer_dev);
		ASSERT_TRUE(!IS_ERR(a));
		EXPECT_EQ(ex.pins, 1);
		dma_buf_detach(b.buf, a);
		EXPECT_EQ(ex.pins, 0);
		EXPECT_EQ(ex.unmaps, 1);
	}
}

OVTEST(dma_buf, kernel_mapping_is_counted)
{
	buffer b;
	void *p = dma_buf_vmap(b.buf);
	EXPECT_EQ(p, static_cast<void *>(vmem));
	EXPECT_EQ(dma_buf_vmap(b.buf), p);
	EXPECT_EQ(ex.vmaps, 1);
	dma_buf_vunmap(b.buf, p);
	EXPECT_EQ(ex.vunmaps, 0);
	dma_buf_vunmap(b.buf, p);
	EXPECT_EQ(ex.vunmaps, 1);
	EXPECT_EQ(dma_buf_vmap(b.buf), p);
	EXPECT_EQ(ex.vmaps, 2);
	dma_buf_vunmap(b.buf, p);
}

OVTEST(dma_buf, poll_follows_the_fences)
{
	// Older than the buffer: its reservation object still holds them.
	test_fence writer, reader;
	buffer b;
	EXPECT_EQ(b.poll(EPOLLIN | EPOLLOUT), __poll_t(EPOLLIN | EPOLLOUT));
	EXPECT_EQ(b.poll(EPOLLPRI), 0u);

	dma_resv_lock(b.buf->resv, nullptr);
	dma_resv_add_excl_fence(b.buf->resv, &writer.f);
	dma_resv_unlock(b.buf->resv);
	EXPECT_EQ(b.poll(EPOLLIN), 0u);
	EXPECT_EQ(b.buf->cb_excl.active, __poll_t(EPOLLIN | EPOLLOUT));
	// A second poller joins the callback already queued.
	EXPECT_EQ(b.poll(EPOLLIN), 0u);
	dma_fence_signal(&writer.f);
	EXPECT_EQ(b.buf->cb_excl.active, 0u);
	EXPECT_EQ(b.poll(EPOLLIN | EPOLLOUT), __poll_t(EPOLLIN | EPOLLOUT));

	// A reader still at work holds back writers only.
	dma_resv_lock(b.buf->resv, nullptr);
	ASSERT_EQ(dma_resv_reserve_shared(b.buf->resv, 1), 0);
	dma_resv_add_shared_fence(b.buf->resv, &reader.f);
	dma_resv_unlock(b.buf->resv);
	EXPECT_EQ(b.poll(EPOLLIN | EPOLLOUT), __poll_t(EPOLLIN));
	EXPECT_EQ(b.buf->cb_shared.active, __poll_t(EPOLLOUT));
	dma_fence_signal(&reader.f);
	EXPECT_EQ(b.buf->cb_shared.active, 0u);
	EXPECT_EQ(b.poll(EPOLLOUT), __poll_t(EPOLLOUT));
}

OVTEST(dma_buf, released_while_a_poller_waits)
{
	test_fence writer, reader;
	{
		buffer b;
		dma_resv_lock(b.buf->resv, nullptr);
		ASSERT_EQ(dma_resv_reserve_shared(b.buf->resv, 1), 0);
		dma_resv_add_shared_fence(b.buf->resv, &reader.f);
		dma_resv_unlock(b.buf->resv);
		EXPECT_EQ(b.poll(EPOLLOUT), 0u);
		EXPECT_FALSE(list_empty(&reader.f.cb_list));
		// The buffer keeps no reference on the fence its callback waits on.
		dma_resv_lock(b.buf->resv, nullptr);
		dma_resv_add_excl_fence(b.buf->resv, &writer.f);
		dma_resv_unlock(b.buf->resv);
		EXPECT_EQ(b.poll(EPOLLIN), 0u);
		EXPECT_FALSE(list_empty(&writer.f.cb_list));
	}
	EXPECT_EQ(ex.releases, 1);
	// Nothing of the buffer is left on the fences to be called later.
	EXPECT_TRUE(list_empty(&writer.f.cb_list));
	EXPECT_TRUE(list_empty(&reader.f.cb_list));
	dma_fence_signal(&writer.f);
	dma_fence_signal(&reader.f);
}
