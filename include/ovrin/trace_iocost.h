// The io.cost trace events (system "iocost"): group activation, the three
// inuse changes (shortage, transfer, adjustment on issue), vrate decisions
// and debt forgiveness.  There is no tracer for them yet: each event
// compiles to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

template <class... A> static __always_inline void trace_iocost_iocg_activate(A &&...) {}
template <class... A> static __always_inline void trace_iocost_inuse_shortage(A &&...) {}
template <class... A> static __always_inline void trace_iocost_inuse_transfer(A &&...) {}
template <class... A> static __always_inline void trace_iocost_inuse_adjust(A &&...) {}
template <class... A> static __always_inline void trace_iocost_ioc_vrate_adj(A &&...) {}
template <class... A> static __always_inline void trace_iocost_iocg_forgive_debt(A &&...) {}
