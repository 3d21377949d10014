// The benchmark's arithmetic, apart from its runs and its report: medians,
// their bootstrap intervals, the second mode of a sample, a goal's verdict
// and the balanced order of turns. None of it measures or prints.
#pragma once

#include <cstddef>

#include <functional>
#include <random>
#include <vector>

// A sample holds a value for each round, NAN where that round's run
// failed; each function here leaves those out.

// How many of v's rounds were measured.
int measured(const std::vector<double> &v);

// The median of v's values in the rounds picked (all, where none are
// given).
double median(const std::vector<double> &v, const std::vector<int> *picked = nullptr);

// Rounded to three places, as the report prints a ratio and its verdict
// reads it.
double rounded(double q);

// a's median over b's, rounded.
double ratio(const std::vector<double> &a, const std::vector<double> &b);

// A 95 % interval.
struct Interval {
	double lo, hi;
};

// The 95 % intervals: a bootstrap over the rounds, each resample drawing
// as many rounds as were run, with replacement. A ratio's two samples
// take the same rounds of a resample, as their receivers took turns in
// them.
class Bootstrap {
public:
	static constexpr int resamples = 2000;
	Bootstrap(int rounds, std::mt19937 &rng);
	Interval median(const std::vector<double> &v) const;
	// rounded, as the ratio is
	Interval ratio(const std::vector<double> &a, const std::vector<double> &b) const;

private:
	// The 2.5th and the 97.5th percentile of the estimate over the
	// resamples.
	Interval interval(const std::function<double(const std::vector<int> &)> &estimate) const;
	std::vector<std::vector<int>> draws;
};

// The second mode of ready: a receiver's ready samples above its median
// plus modeK times their median absolute deviation, where more than
// modeShare of them are, are a second mode, such as the scheduler's when
// a receiver waits for a CPU that the sender holds.
const double modeK = 50, modeShare = 0.02;

// How many of v's values lie above its median + modeK MAD.
int aboveMode(const std::vector<double> &v);

// Whether that many above it, of so many samples, are a second mode.
bool hasSecondMode(int above, int samples);

// The runs past which a goal lies within the noise of this machine.
const int noiseRuns = 10001;

// A goal's verdict, where ratio q, with interval i, must be at most bound:
// met where the whole interval is within the bound, not met where none of
// it is, undecided where it straddles it. need is the runs that would
// narrow the interval to the bound's side of the ratio, as intervals
// narrow with their square root; past noiseRuns the goal lies within the
// noise.
struct Verdict {
	enum { met, notMet, undecided, noise } kind;
	double need;
};
Verdict judge(double q, Interval i, double bound, int runs);

// The order of turns: rounds, each a permutation of n receivers, in which
// each receiver follows each other one, across the rounds' borders too,
// as often as any other pair does, to within one, and never itself. Each
// round is built by the receiver whose pair with the one before has been
// used least, at random among the least, the best of a few tries; the
// whole order is drawn again, from the same generator, where its pairs'
// counts end more than one apart. spread gets their least and most.
std::vector<std::vector<size_t>> balancedOrder(size_t n, int rounds, std::mt19937 &rng,
					       int spread[2]);
