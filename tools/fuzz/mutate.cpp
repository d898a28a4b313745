// Mutations of programs (mutate.h).
#include "mutate.h"

#include <cstring>
#include <memory>

namespace ovrin::fuzz {

namespace {

// Numbers worth trying where one was: the ends of the types' ranges, page
// and size boundaries, the small ones.
constexpr uint32_t interesting[] = {
	0,	 1,	     2,		 3,	     4,		 7,	     8,		 15,	   16,
	31,	 32,	     63,	 64,	     127,	 128,	     255,	 256,	   511,
	512,	 1023,	     1024,	 4095,	     4096,	 4097,	     0x7fff,	 0x8000,   0xffff,
	0x10000, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 0xfffff000, 0x80000001, 0x100000, 0x1000000};

// An address of the fuzzer's layout: an argument that is one points at
// what the call's blobs hold, and stays.
bool layout_address(uint32_t v)
{
	return (v >= FZ_DATA && v < FZ_RO_GUARD + 0x1000) || (v >= FZ_SHARED && v < FZ_SHARED + FZ_SHARED_SIZE) ||
	       (v >= FZ_PLAY && v < FZ_PLAY + FZ_PLAY_SIZE) || (v >= FZ_STACKS && v < FZ_RINGS + 64 * FZ_RING_SPAN);
}

// The records a generator's queue holds, as calls carrying what they made
// of the slots (against the kinds before).
std::vector<Call> queued(const fz_gen &g, const uint8_t *kind, const uint8_t *sub, bool mntns)
{
	std::vector<Call> out;
	for (unsigned i = 0; i < g.queued; i++)
		out.push_back(call_of(g.queue[i]));
	record_step(g, kind, sub, mntns, out);
	return out;
}

struct Snapshot {
	uint8_t kind[FZ_SLOTS], sub[FZ_SLOTS];
	bool mntns;
	explicit Snapshot(const fz_gen &g) : mntns(g.own_mntns)
	{
		std::memcpy(kind, g.kind, sizeof kind);
		std::memcpy(sub, g.sub, sizeof sub);
	}
};

} // namespace

uint32_t Mutator::tweak(uint32_t v, bool length)
{
	switch (below(length ? 6 : 7)) {
	case 0:
		return interesting[below(std::size(interesting))];
	case 1:
		return v + uint32_t(1 + below(16));
	case 2:
		return v - uint32_t(1 + below(16));
	case 3:
		return v ^ (1u << below(32));
	case 4:
		return length ? v * 2 : ~v;
	case 5:
		return length ? v / 2 : uint32_t(rng_());
	default:
		return uint32_t(-int32_t(below(4096)));
	}
}

bool Mutator::insert(Program &p, unsigned worker)
{
	if (p.calls.size() >= max_calls)
		return false;
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	// Mostly at the end, where what the calls before made is there to use.
	size_t at = below(3) ? p.calls.size() : below(p.calls.size() + 1);
	auto g = std::make_unique<fz_gen>();
	generator_at(*g, p, at, worker, rng_(), skip_);
	unsigned n = 1 + unsigned(below(4)), made_any = 0;
	for (unsigned k = 0; k < n && p.calls.size() < max_calls; k++) {
		Snapshot before(*g);
		if (!fz_gen_step_now(g.get()))
			continue;
		auto made = queued(*g, before.kind, before.sub, before.mntns);
		p.calls.insert(p.calls.begin() + long(at), made.begin(), made.end());
		at += made.size();
		made_any++;
	}
	return made_any;
}

bool Mutator::remove(Program &p)
{
	if (p.calls.size() < 2)
		return false;
	size_t at = below(p.calls.size()), n = 1 + below(std::min<size_t>(3, p.calls.size() - 1));
	n = std::min(n, p.calls.size() - at);
	p.calls.erase(p.calls.begin() + long(at), p.calls.begin() + long(at + n));
	return true;
}

bool Mutator::splice(Program &p, const Program &from)
{
	if (from.calls.empty() || from.phase != p.phase)
		return false;
	size_t j = below(from.calls.size()), n = from.calls.size() - j;
	switch (below(3)) {
	case 0:
		// Its tail in place of ours.
		p.calls.resize(below(p.calls.size() + 1));
		break;
	case 1:
		// A few of its calls among ours.
		n = 1 + below(std::min<size_t>(8, n));
		break;
	default:
		// The whole of it after ours: it runs in what ours left.
		j = 0;
		n = from.calls.size();
		break;
	}
	size_t at = below(2) ? p.calls.size() : below(p.calls.size() + 1);
	p.calls.insert(p.calls.begin() + long(at), from.calls.begin() + long(j), from.calls.begin() + long(j + n));
	return true;
}

bool Mutator::remake_argument(Program &p, unsigned worker)
{
	if (p.calls.empty())
		return false;
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	size_t at = below(p.calls.size());
	auto rec = std::make_unique<fz_call>();
	if (!unpack(p.calls[at], *rec))
		return false;
	const fz_desc *d = fz_desc_at(rec->desc);
	if (!d || d->build || !d->nargs)
		return false;
	unsigned i = unsigned(below(d->nargs));
	uint8_t type = d->args[i].type;
	if (type == FZ_T_NONE || type == FZ_T_CONST || type == FZ_T_LEN)
		return false;
	auto g = std::make_unique<fz_gen>();
	generator_at(*g, p, at, worker, rng_(), skip_);
	fz_arg_make(g.get(), rec.get(), d, i);
	Call c = call_of(*rec);
	if (c.packed.empty())
		return false;
	c.model = p.calls[at].model;
	c.mntns = p.calls[at].mntns;
	p.calls[at] = std::move(c);
	return true;
}

bool Mutator::change_number(Program &p)
{
	if (p.calls.empty())
		return false;
	size_t at = below(p.calls.size());
	auto rec = std::make_unique<fz_call>();
	if (!unpack(p.calls[at], *rec) || !rec->nargs)
		return false;
	const fz_desc *d = fz_desc_at(rec->desc);
	unsigned i = unsigned(below(rec->nargs));
	if (rec->refs & (1u << i)) {
		// Another slot, whatever it holds.
		rec->arg[i] = uint32_t(below(FZ_SLOTS));
	} else if (layout_address(rec->arg[i])) {
		return false;
	} else {
		bool length = d && !d->build && i < d->nargs && d->args[i].type == FZ_T_LEN;
		rec->arg[i] = tweak(rec->arg[i], length);
	}
	Call c = call_of(*rec);
	c.model = p.calls[at].model;
	c.mntns = p.calls[at].mntns;
	p.calls[at] = std::move(c);
	return true;
}

bool Mutator::change_field(Program &p)
{
	// A call with bytes to change.
	std::vector<size_t> with;
	auto rec = std::make_unique<fz_call>();
	for (size_t k = 0; k < p.calls.size(); k++)
		if (unpack(p.calls[k], *rec) && rec->nbytes)
			with.push_back(k);
	if (with.empty())
		return false;
	size_t at = with[below(with.size())];
	unpack(p.calls[at], *rec);
	if (!rec->nblobs)
		return false;
	const fz_blob &b = rec->blob[below(rec->nblobs)];
	if (!b.len)
		return false;
	// A field of 1, 2 or 4 bytes at its alignment (the records' messages,
	// programs and submissions are laid out so), or a byte anywhere.
	unsigned width = 1u << below(3);
	if (b.len < width)
		width = 1;
	uint32_t off = b.off + uint32_t(below(b.len / width)) * width;
	uint32_t v = 0;
	for (unsigned k = 0; k < width; k++)
		v |= uint32_t(rec->bytes[off + k]) << (8 * k);
	v = tweak(v, false);
	for (unsigned k = 0; k < width; k++)
		rec->bytes[off + k] = uint8_t(v >> (8 * k));
	Call c = call_of(*rec);
	c.model = p.calls[at].model;
	c.mntns = p.calls[at].mntns;
	p.calls[at] = std::move(c);
	return true;
}

bool Mutator::remake_call(Program &p, unsigned worker)
{
	if (p.calls.empty())
		return false;
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	size_t at = below(p.calls.size());
	auto rec = std::make_unique<fz_call>();
	if (!unpack(p.calls[at], *rec))
		return false;
	auto g = std::make_unique<fz_gen>();
	generator_at(*g, p, at, worker, rng_(), skip_);
	Snapshot before(*g);
	if (!fz_gen_build_now(g.get(), fz_desc_at(rec->desc)))
		return false;
	auto made = queued(*g, before.kind, before.sub, before.mntns);
	p.calls.erase(p.calls.begin() + long(at));
	p.calls.insert(p.calls.begin() + long(at), made.begin(), made.end());
	return true;
}

bool Mutator::repeat(Program &p, unsigned worker)
{
	if (p.calls.empty() || p.calls.size() >= max_calls)
		return false;
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	// Mostly the last call: a corpus entry's ends with the call that
	// reached its code.
	size_t from = below(3) ? p.calls.size() - 1 : below(p.calls.size());
	auto rec = std::make_unique<fz_call>();
	if (!unpack(p.calls[from], *rec))
		return false;
	// Later than the call, mostly at the end: a state the calls before
	// left is what the repeat is to go on from.
	size_t at = below(2) ? p.calls.size() : from + 1 + below(p.calls.size() - from);
	auto g = std::make_unique<fz_gen>();
	generator_at(*g, p, at, worker, rng_(), skip_);
	Snapshot before(*g);
	if (!fz_gen_build_now(g.get(), fz_desc_at(rec->desc)))
		return false;
	auto made = queued(*g, before.kind, before.sub, before.mntns);
	p.calls.insert(p.calls.begin() + long(at), made.begin(), made.end());
	return true;
}

uint32_t Mutator::compared_value(uint16_t desc)
{
	const std::vector<Compared> &all = *values_;
	// Mostly what the code behind the same description compares against:
	// the branch a call's value missed is the one it compared with last.
	if (below(4)) {
		std::vector<uint32_t> own;
		for (const Compared &c : all)
			if (c.desc == desc)
				own.push_back(c.value);
		if (!own.empty())
			return own[below(2) ? own.size() - 1 - below(std::min<size_t>(4, own.size()))
					    : below(own.size())];
	}
	// Otherwise the newest (what the last code reached compares with) as
	// often as the rest.
	size_t n = all.size();
	return all[below(2) ? n - 1 - below(std::min<size_t>(32, n)) : below(n)].value;
}

bool Mutator::use_value(Program &p)
{
	if (!values_ || values_->empty() || p.calls.empty())
		return false;
	// Mostly the last call: a corpus entry's ends with the call that
	// reached its code, and its compare is what the value is for.
	size_t at = below(3) ? p.calls.size() - 1 : below(p.calls.size());
	auto rec = std::make_unique<fz_call>();
	if (!unpack(p.calls[at], *rec))
		return false;
	return put_value(p, at, compared_value(rec->desc));
}

bool Mutator::put_value(Program &p, size_t at, uint32_t v)
{
	auto rec = std::make_unique<fz_call>();
	if (at >= p.calls.size() || !unpack(p.calls[at], *rec))
		return false;
	// A number that is already a value the code compares against is
	// left: it is what got the call as far as the compare the new value
	// is for (an ioctl's command before its argument's check).
	auto compared = [&](uint32_t x) {
		if (values_)
			for (const Compared &c : *values_)
				if (c.value == x && c.desc == rec->desc)
					return true;
		return false;
	};
	std::vector<unsigned> numbers;
	for (unsigned i = 0; i < rec->nargs; i++)
		if (!(rec->refs & (1u << i)) && !layout_address(rec->arg[i]) && !compared(rec->arg[i]))
			numbers.push_back(i);
	// A word of the bytes it passes a third of the time (or when it has no
	// number to change).
	const fz_blob *b = rec->nblobs ? &rec->blob[below(rec->nblobs)] : nullptr;
	if (b && b->len >= 4 && (numbers.empty() || !below(3))) {
		uint32_t off = b->off + uint32_t(below(b->len / 4)) * 4;
		for (unsigned k = 0; k < 4; k++)
			rec->bytes[off + k] = uint8_t(v >> (8 * k));
	} else if (!numbers.empty()) {
		rec->arg[numbers[below(numbers.size())]] = v;
	} else {
		return false;
	}
	Call c = call_of(*rec);
	c.model = p.calls[at].model;
	c.mntns = p.calls[at].mntns;
	p.calls[at] = std::move(c);
	return true;
}

void Mutator::extend(Program &p, unsigned worker, size_t count)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto g = std::make_unique<fz_gen>(), start = std::make_unique<fz_gen>();
	generator_at(*g, p, p.calls.size(), worker, rng_(), skip_);
	// The pool as a stream's start makes it, but the namespaces' step: p
	// has made its namespaces, or was minimised without them.
	fz_gen_init(start.get(), 0, p.phase, worker, 0);
	g->prologue = start->prologue ? start->prologue - 1 : 0;
	size_t goal = p.calls.size() + count;
	uint8_t kind[FZ_SLOTS], sub[FZ_SLOTS];
	bool mntns = false;
	// As a fresh stream is made (fresh_program), to the end of the step
	// that reaches the count.
	while (p.calls.size() < goal || g->next != g->queued) {
		if (g->next == g->queued) {
			std::memcpy(kind, g->kind, sizeof kind);
			std::memcpy(sub, g->sub, sizeof sub);
			mntns = g->own_mntns;
		}
		p.calls.push_back(call_of(*fz_gen_next(g.get())));
		if (g->next == g->queued)
			record_step(*g, kind, sub, mntns, p.calls);
	}
}

Program Mutator::mutate(const Program &p, const std::vector<const Program *> &others, unsigned worker)
{
	Program m = p;
	unsigned ops = 1 + unsigned(below(2)) + unsigned(below(3) == 0 ? below(3) : 0);
	for (unsigned k = 0, tries = 0; k < ops && tries < 16; tries++) {
		bool done = false;
		switch (below(31)) {
		case 23:
		case 24:
		case 25:
		case 26:
		case 27:
		case 28:
		case 29:
		case 30:
			done = use_value(m);
			break;
		case 0:
		case 1:
		case 2:
		case 3:
		case 4:
		case 5:
			done = insert(m, worker);
			break;
		case 20:
		case 21:
		case 22:
			done = repeat(m, worker);
			break;
		case 6:
			done = remove(m);
			break;
		case 7:
		case 8:
		case 9:
			done = !others.empty() && splice(m, *others[below(others.size())]);
			break;
		case 10:
		case 11:
		case 12:
			done = remake_argument(m, worker);
			break;
		case 13:
		case 14:
			done = change_number(m);
			break;
		case 15:
		case 16:
		case 17:
			done = change_field(m);
			break;
		case 18:
		case 19:
			done = remake_call(m, worker);
			break;
		}
		k += done;
	}
	if (m.calls.size() > max_calls)
		m.calls.resize(max_calls);
	return m;
}

} // namespace ovrin::fuzz
