// Minimising a program (minimize.h).
#include "minimize.h"

#include <algorithm>

namespace ovrin::fuzz {

std::vector<size_t> dependencies(const Program &p)
{
	if (p.calls.empty())
		return {};
	auto recs = records(p);
	std::vector<bool> keep(recs.size());
	keep.back() = true;
	// Slots needed from here back, and the calls that write them.
	std::vector<bool> need(FZ_ALL_SLOTS);
	auto reads = [&](const fz_call &c) {
		for (unsigned i = 0; i < c.nargs && i < 6; i++)
			if (c.refs & (1u << i))
				need[c.arg[i] % FZ_ALL_SLOTS] = true;
		for (unsigned i = 0; i < c.nfix; i++)
			if (c.fix[i].how != FZ_FIX_OUT)
				need[c.fix[i].slot % FZ_ALL_SLOTS] = true;
	};
	reads(recs.back());
	for (size_t k = recs.size() - 1; k-- > 0;) {
		const fz_call &c = recs[k];
		bool writes = c.ret >= 0 && need[size_t(c.ret)];
		for (unsigned i = 0; i < c.nfix; i++)
			writes |= c.fix[i].how == FZ_FIX_OUT && need[c.fix[i].slot];
		if (!writes)
			continue;
		keep[k] = true;
		if (c.ret >= 0)
			need[size_t(c.ret)] = false;
		for (unsigned i = 0; i < c.nfix; i++)
			if (c.fix[i].how == FZ_FIX_OUT)
				need[c.fix[i].slot] = false;
		reads(c);
	}
	std::vector<size_t> out;
	for (size_t k = 0; k < keep.size(); k++)
		if (keep[k])
			out.push_back(k);
	return out;
}

Minimizer::Minimizer(Program p, unsigned budget, bool deps) : best_(std::move(p)), budget_(budget)
{
	// The calls before the last: half of them first.
	size_t before = best_.calls.empty() ? 0 : best_.calls.size() - 1;
	chunk_ = std::max<size_t>(1, before / 2);
	done_ = before == 0;
	deps_.phase = best_.phase;
	for (size_t k : dependencies(best_))
		deps_.calls.push_back(best_.calls[k]);
	deps_tried_ = !deps || deps_.calls.size() == best_.calls.size();
}

bool Minimizer::next(Program &candidate)
{
	if (done_ || waiting_)
		return false;
	if (replays_ >= budget_ || best_.calls.size() <= 1) {
		done_ = true;
		return false;
	}
	if (!deps_tried_) {
		tried_ = deps_;
		candidate = tried_;
		waiting_ = true;
		replays_++;
		return true;
	}
	size_t before = best_.calls.size() - 1;
	tried_ = best_;
	size_t n = std::min(chunk_, before - at_);
	tried_.calls.erase(tried_.calls.begin() + long(at_), tried_.calls.begin() + long(at_ + n));
	candidate = tried_;
	waiting_ = true;
	replays_++;
	return true;
}

void Minimizer::answer(bool reached)
{
	if (!waiting_)
		return;
	waiting_ = false;
	settle(reached);
	// The last replay the budget allows is through: done now, not at the
	// next ask, as the campaign keeps the best when an answer leaves it
	// done and asks for no more otherwise.
	if (replays_ >= budget_)
		done_ = true;
}

void Minimizer::settle(bool reached)
{
	if (!deps_tried_) {
		// What the slots need was enough, or the chunks go from the whole.
		deps_tried_ = true;
		if (reached) {
			best_ = tried_;
			chunk_ = std::max<size_t>(1, (best_.calls.size() - 1) / 2);
			done_ = best_.calls.size() <= 1;
		}
		return;
	}
	if (reached) {
		// The chunk went; the next one now sits where it was.
		best_ = tried_;
		if (best_.calls.size() <= 1)
			done_ = true;
		else if (at_ >= best_.calls.size() - 1)
			advance();
		return;
	}
	at_ += chunk_;
	if (at_ >= best_.calls.size() - 1)
		advance();
}

// The chunks of this size are through: smaller ones from the start, or
// done after single calls.
void Minimizer::advance()
{
	at_ = 0;
	if (chunk_ == 1 || best_.calls.size() <= 1) {
		done_ = true;
		return;
	}
	chunk_ = std::max<size_t>(1, chunk_ / 2);
}

} // namespace ovrin::fuzz
