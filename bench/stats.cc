// The benchmark's arithmetic: bench/stats.h says what each part does.
#include "stats.h"

#include <algorithm>
#include <climits>
#include <cmath>

int measured(const std::vector<double> &v)
{
	return (int)std::count_if(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
}

// Drops NAN values, so failed rounds don't count; nothing left gives NAN. With picked, v is read
// at those indices, and a round drawn twice counts twice. The scratch vector is static, so calls
// must not overlap between threads.
double median(const std::vector<double> &v, const std::vector<int> *picked)
{
	static std::vector<double> w;
	w.clear();
	if (picked) {
		for (int i : *picked)
			if (!std::isnan(v[i]))
				w.push_back(v[i]);
	} else {
		for (double x : v)
			if (!std::isnan(x))
				w.push_back(x);
	}
	if (w.empty())
		return NAN;
	// The lower middle: of 4, 1, 3, 2 it is index 1, value 2. nth_element leaves nothing smaller
	// behind it, so the least of the tail, 3, is the upper middle, and the median is 2.5.
	auto mid = w.begin() + (w.size() - 1) / 2;
	std::nth_element(w.begin(), mid, w.end());
	double a = *mid;
	return w.size() % 2 ? a : (a + *std::min_element(mid + 1, w.end())) / 2;
}

// Three decimals, as the tables print ratios, so judge compares the figures shown: 1.1004 becomes
// 1.100 and meets a bound of 1.10.
double rounded(double q)
{
	return std::round(q * 1000) / 1000;
}

double ratio(const std::vector<double> &a, const std::vector<double> &b)
{
	return rounded(median(a) / median(b));
}

// Needs at least one round. The draws are made once and serve each later interval.
Bootstrap::Bootstrap(int rounds, std::mt19937 &rng)
{
	std::uniform_int_distribution<int> pick(0, rounds - 1);
	draws.assign(resamples, std::vector<int>(rounds));
	for (std::vector<int> &d : draws)
		for (int &i : d)
			i = pick(rng);
}

Interval Bootstrap::interval(const std::function<double(const std::vector<int> &)> &estimate) const
{
	std::vector<double> e;
	for (const std::vector<int> &d : draws) {
		double x = estimate(d);
		if (!std::isnan(x))
			e.push_back(x);
	}
	if (e.empty())
		return {NAN, NAN};
	std::sort(e.begin(), e.end());
	// Both ranks round outwards: 1000 estimates give indices 24 and 975.
	return {e[(size_t)(0.025 * (e.size() - 1))], e[(size_t)std::ceil(0.975 * (e.size() - 1))]};
}

Interval Bootstrap::median(const std::vector<double> &v) const
{
	return interval([&](const std::vector<int> &d) { return ::median(v, &d); });
}

Interval Bootstrap::ratio(const std::vector<double> &a, const std::vector<double> &b) const
{
	Interval i = interval(
		[&](const std::vector<int> &d) { return ::median(a, &d) / ::median(b, &d); });
	return {rounded(i.lo), rounded(i.hi)};
}

int aboveMode(const std::vector<double> &v)
{
	double m = median(v);
	std::vector<double> d;
	// NAN keeps its place here; median skips it, and the count below leaves it out, as NAN exceeds
	// no limit.
	for (double x : v)
		d.push_back(std::isnan(x) ? NAN : std::fabs(x - m));
	double limit = m + modeK * median(d);
	return (int)std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; });
}

bool hasSecondMode(int above, int samples)
{
	return above > modeShare * samples;
}

Verdict judge(double q, Interval i, double bound, int runs)
{
	double wide = q <= bound ? i.hi - q : q - i.lo, off = std::fabs(bound - q);
	// An interval narrows with the square root of the runs. With q 1.05, upper end 1.15 and bound
	// 1.10, wide is twice off, so about four times the runs are needed. A ratio exactly on the
	// bound needs infinitely many.
	double need = off > 0 ? std::ceil(runs * (wide / off) * (wide / off)) : INFINITY;
	if (i.hi <= bound)
		return {Verdict::met, need};
	if (i.lo > bound)
		return {Verdict::notMet, need};
	return {need > noiseRuns ? Verdict::noise : Verdict::undecided, need};
}

std::vector<std::vector<size_t>> balancedOrder(size_t n, int rounds, std::mt19937 &rng,
					       int spread[2])
{
	std::vector<std::vector<size_t>> order;
	for (int attempt = 0; attempt < 100; attempt++) {
		std::vector<std::vector<int>> count(n, std::vector<int>(n, 0));
		order.clear();
		for (int round = 0; round < rounds; round++) {
			int low = INT_MAX;
			for (size_t a = 0; a < n; a++)
				for (size_t b = 0; b < n; b++)
					if (a != b)
						low = std::min(low, count[a][b]);
			std::vector<size_t> best;
			double bestCost = INFINITY;
			for (int t = 0; t < 50; t++) {
				std::vector<size_t> p;
				std::vector<bool> used(n);
				// Starting from the previous round's last receiver counts the pair across the
				// boundary and keeps a receiver from following itself.
				long prev = order.empty() ? -1 : (long)order.back().back();
				// With three receivers, a pair at low adds 1 and one above it 9, more than a whole
				// round of pairs at low.
				double cost = 0;
				for (size_t k = 0; k < n; k++) {
					long pick = -1;
					int least = 0, ties = 0;
					for (size_t j = 0; j < n; j++) {
						if (used[j] || (long)j == prev)
							continue;
						int c = prev < 0 ? 0 : count[prev][j];
						if (pick < 0 || c < least) {
							pick = (long)j;
							least = c;
							// Counts equal candidates, so that each is picked with equal chance:
							// the second replaces the first with chance 1/2, the third with 1/3.
							ties = 1;
						} else if (c == least &&
							   std::uniform_int_distribution<int>(
								   0, ties++)(rng) == 0)
							pick = (long)j;
					}
					if (pick < 0) // one receiver alone
						pick = prev;
					// a pair used more than the least costs far more
					if (prev >= 0 && n > 1)
						cost += std::pow((double)(n * n),
								 count[prev][pick] - low);
					used[pick] = true;
					p.push_back((size_t)pick);
					prev = pick;
				}
				if (cost < bestCost) {
					bestCost = cost;
					best = p;
				}
			}
			for (size_t k = order.empty() ? 1 : 0; k < n; k++)
				count[k ? best[k - 1] : order.back().back()][best[k]]++;
			order.push_back(best);
		}
		spread[0] = n > 1 ? INT_MAX : 0;
		spread[1] = 0;
		for (size_t a = 0; a < n; a++)
			for (size_t b = 0; b < n; b++)
				if (a != b) {
					spread[0] = std::min(spread[0], count[a][b]);
					spread[1] = std::max(spread[1], count[a][b]);
				}
		// Otherwise starts afresh with further random numbers; after 100 attempts the last order
		// stands, with its spread.
		if (spread[1] - spread[0] <= 1)
			break;
	}
	return order;
}
