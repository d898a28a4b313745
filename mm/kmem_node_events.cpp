// The node-aware allocation events: an object's call site, address, the
// bytes asked for and given, the allocation flags by name and the node.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_flags.h>
#include <ovrin/trace_kmem_node.h>

DEFINE_TRACEPOINT(kmalloc_node);
DEFINE_TRACEPOINT_ITER(kmalloc_node,
		       (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags,
			int node),
		       (call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))
DEFINE_TRACEPOINT(kmem_cache_alloc_node);
DEFINE_TRACEPOINT_ITER(kmem_cache_alloc_node,
		       (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags,
			int node),
		       (call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))

#define KMEM_ALLOC_NODE_FIELDS(F)                                                                       \
	F(field, "unsigned long", unsigned long, call_site, call_site)                                   \
	F(field, "const void *", const void *, ptr, ptr)                                                 \
	F(field, "size_t", size_t, bytes_req, bytes_req)                                                 \
	F(field, "size_t", size_t, bytes_alloc, bytes_alloc)                                             \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)                                                   \
	F(field, "int", int, node, node)
TRACE_CLASS_RECORD(kmem_alloc_node, KMEM_ALLOC_NODE_FIELDS);

namespace {

// The flags by the allocator's names, as the other kmem events print them.
enum print_line_t trace_raw_output_kmem_alloc_node(struct trace_iterator *iter, int, struct trace_event *event)
{
	const auto *f = reinterpret_cast<const trace_event_raw_kmem_alloc_node *>(iter->ent);
	const char *gfp = f->gfp_flags ? trace_print_flags_seq(&iter->tmp_seq, "|", f->gfp_flags, gfpflag_names) : "none";
	return trace_event_output(iter, event, "call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s node=%d\n",
				  reinterpret_cast<void *>(f->call_site), f->ptr, f->bytes_req, f->bytes_alloc, gfp,
				  f->node);
}

} // namespace

TRACE_CLASS_RENDERED(kmem_alloc_node, "kmem",
		     (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags,
		      int node),
		     KMEM_ALLOC_NODE_FIELDS,
		     "\"call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s node=%d\", (void *)REC->call_site, "
		     "REC->ptr, REC->bytes_req, REC->bytes_alloc, (REC->gfp_flags) ? __print_flags(REC->gfp_flags, \"|\", "
		     "gfpflag_string) : \"none\", REC->node");
TRACE_EVENT_OF(kmem_alloc_node, kmalloc_node);
TRACE_EVENT_OF(kmem_alloc_node, kmem_cache_alloc_node);
// clang-format on
