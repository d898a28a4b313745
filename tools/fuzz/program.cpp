// Programs (program.h).
#include "program.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace ovrin::fuzz {

namespace {

constexpr char file_magic[5] = {'F', 'Z', 'C', 'P', '1'};

void put32(std::string &s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s += char((v >> (8 * i)) & 0xff);
}

bool get32(const std::string &b, size_t &at, uint32_t &v)
{
	if (at + 4 > b.size())
		return false;
	v = 0;
	for (int i = 0; i < 4; i++)
		v |= uint32_t(static_cast<unsigned char>(b[at + size_t(i)])) << (8 * i);
	at += 4;
	return true;
}

} // namespace

Call call_of(const fz_call &c)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	std::vector<uint8_t> buf(sizeof(fz_call) + 512);
	unsigned n = fz_pack(&c, buf.data(), unsigned(buf.size()));
	Call out;
	out.packed.assign(reinterpret_cast<const char *>(buf.data()), n);
	return out;
}

bool unpack(const Call &c, fz_call &out)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	return fz_unpack(&out, reinterpret_cast<const uint8_t *>(c.packed.data()), unsigned(c.packed.size())) ==
	       c.packed.size();
}

std::vector<fz_call> records(const Program &p)
{
	std::vector<fz_call> out(p.calls.size());
	for (size_t i = 0; i < p.calls.size(); i++)
		unpack(p.calls[i], out[i]);
	return out;
}

void record_step(const fz_gen &g, const uint8_t *kind_before, const uint8_t *sub_before, bool mntns_before,
		 std::vector<Call> &out)
{
	if (out.empty())
		return;
	Call &last = out.back();
	for (unsigned s = 0; s < FZ_SLOTS; s++)
		if (g.kind[s] != kind_before[s] || g.sub[s] != sub_before[s])
			last.model.push_back({uint8_t(s), g.kind[s], g.sub[s]});
	if (g.own_mntns && !mntns_before)
		last.mntns = true;
}

Program fresh_program(uint64_t seed, unsigned phase, unsigned worker, unsigned generation, unsigned count,
		      const std::string &skip)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto g = std::make_unique<fz_gen>();
	fz_gen_init(g.get(), seed, phase, worker, generation);
	fz_gen_skip(g.get(), skip.c_str());
	Program p;
	p.phase = phase;
	uint8_t kind[FZ_SLOTS], sub[FZ_SLOTS];
	bool mntns = false;
	for (unsigned i = 0; i < count; i++) {
		if (g->next == g->queued) {
			std::memcpy(kind, g->kind, sizeof kind);
			std::memcpy(sub, g->sub, sizeof sub);
			mntns = g->own_mntns;
		}
		p.calls.push_back(call_of(*fz_gen_next(g.get())));
		// The step's last record carries what the step made of the slots.
		if (g->next == g->queued)
			record_step(*g, kind, sub, mntns, p.calls);
	}
	return p;
}

void generator_at(fz_gen &g, const Program &p, size_t at, unsigned worker, uint64_t seed, const std::string &skip)
{
	fz_gen_init(&g, seed, p.phase, worker, 0);
	fz_gen_skip(&g, skip.c_str());
	g.prologue = 0;
	g.index = unsigned(at);
	for (size_t i = 0; i < at && i < p.calls.size(); i++) {
		for (const SlotKind &k : p.calls[i].model)
			if (k.slot < FZ_SLOTS) {
				g.kind[k.slot] = k.kind;
				g.sub[k.slot] = k.sub;
			}
		if (p.calls[i].mntns)
			g.own_mntns = 1;
	}
}

std::string program_bytes(const Program &p)
{
	std::string out;
	for (const Call &c : p.calls)
		out += c.packed;
	return out;
}

uint64_t program_hash(const Program &p, size_t calls)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto rec = std::make_unique<fz_call>();
	uint64_t h = FZ_HASH_START;
	for (size_t i = 0; i < calls && i < p.calls.size(); i++)
		if (unpack(p.calls[i], *rec))
			h = fz_hash(h, rec.get());
	return h;
}

size_t calls_hashed(const Program &p, uint64_t hash)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto rec = std::make_unique<fz_call>();
	uint64_t h = FZ_HASH_START;
	if (h == hash)
		return 0;
	for (size_t i = 0; i < p.calls.size(); i++)
		if (unpack(p.calls[i], *rec) && (h = fz_hash(h, rec.get())) == hash)
			return i + 1;
	return no_count;
}

std::string hashed_statements(const Program &p)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto rec = std::make_unique<fz_call>();
	uint64_t h = FZ_HASH_START;
	std::string out;
	char head[64];
	for (size_t i = 0; i < p.calls.size(); i++) {
		if (!unpack(p.calls[i], *rec)) {
			std::snprintf(head, sizeof head, "/* #%zu: no record */\n", i);
			out += head;
			continue;
		}
		h = fz_hash(h, rec.get());
		std::snprintf(head, sizeof head, "/* #%zu h=%llx */\n", i, (unsigned long long)h);
		out += head;
		out += statements({*rec});
	}
	return out;
}

std::string program_file(const Program &p)
{
	std::string out(file_magic, sizeof file_magic);
	put32(out, p.phase);
	put32(out, uint32_t(p.calls.size()));
	for (const Call &c : p.calls) {
		put32(out, uint32_t(c.packed.size()));
		out += c.packed;
		put32(out, uint32_t(c.model.size()) | (c.mntns ? 0x80000000u : 0));
		for (const SlotKind &k : c.model) {
			out += char(k.slot);
			out += char(k.kind);
			out += char(k.sub);
		}
	}
	return out;
}

bool parse_program(const std::string &b, Program &p, std::string &err)
{
	p = Program{};
	size_t at = sizeof file_magic;
	uint32_t phase, n;
	if (b.size() < at || std::memcmp(b.data(), file_magic, sizeof file_magic) || !get32(b, at, phase) ||
	    !get32(b, at, n) || phase >= FZ_PHASES) {
		err = "not a program file";
		return false;
	}
	p.phase = phase;
	auto rec = std::make_unique<fz_call>();
	for (uint32_t i = 0; i < n; i++) {
		uint32_t len, nk;
		Call c;
		if (!get32(b, at, len) || at + len > b.size()) {
			err = "a program file cut short";
			return false;
		}
		c.packed = b.substr(at, len);
		at += len;
		if (!unpack(c, *rec)) {
			err = "call " + std::to_string(i) + " is not a record";
			return false;
		}
		if (!get32(b, at, nk) || at + 3 * size_t(nk & 0xffff) > b.size() || (nk & 0x7fff0000u)) {
			err = "a program file cut short";
			return false;
		}
		c.mntns = nk & 0x80000000u;
		for (uint32_t k = 0; k < (nk & 0xffff); k++, at += 3)
			c.model.push_back({uint8_t(b[at]), uint8_t(b[at + 1]), uint8_t(b[at + 2])});
		p.calls.push_back(std::move(c));
	}
	if (at != b.size()) {
		err = "bytes after a program's last call";
		return false;
	}
	return true;
}

size_t sent_file_size(const Sent &s)
{
	// Its number, worker, generation and length, then its program file:
	// the magic, phase and count, and each call's length, record, count
	// and slots' kinds.
	size_t n = 16 + sizeof file_magic + 8;
	for (const Call &c : s.program.calls)
		n += 8 + c.packed.size() + 3 * c.model.size();
	return n;
}

bool write_sent(const std::string &path, const std::map<uint32_t, Sent> &sent, std::string &err)
{
	std::string out = "FZPL1";
	for (const auto &[id, s] : sent) {
		std::string f = program_file(s.program);
		put32(out, id);
		put32(out, s.worker);
		put32(out, s.generation);
		put32(out, uint32_t(f.size()));
		out += f;
	}
	std::ofstream file(path, std::ios::binary);
	file << out;
	if (!file.flush()) {
		err = "cannot write " + path;
		return false;
	}
	return true;
}

bool read_sent(const std::string &path, std::map<uint32_t, Sent> &sent, std::string &err)
{
	std::ifstream file(path, std::ios::binary);
	if (!file) {
		err = "cannot read " + path;
		return false;
	}
	std::string b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	if (b.compare(0, 5, "FZPL1")) {
		err = path + ": not a log of programs";
		return false;
	}
	for (size_t at = 5; at < b.size();) {
		Sent s;
		uint32_t len;
		if (!get32(b, at, s.id) || !get32(b, at, s.worker) || !get32(b, at, s.generation) ||
		    !get32(b, at, len) || at + len > b.size() || !parse_program(b.substr(at, len), s.program, err)) {
			err = path + ": " + (err.empty() ? "cut short" : err);
			return false;
		}
		at += len;
		sent[s.id] = std::move(s);
	}
	return true;
}

Candidate as_candidate(const Program &p, unsigned worker)
{
	Candidate c;
	c.phase = p.phase;
	c.workers.push_back({worker, records(p)});
	return c;
}

} // namespace ovrin::fuzz
