// Measures receivers as a caller sees them, in a network namespace. Ready
// runs: datagrams stamped with their send time go to udprecv's port without
// pause; the stamp a receiver prints less its spawn time is when it was
// ready, and its line on the pipe less its spawn time is spawn-to-line.
// Latency runs: from one datagram, sent once it waits, to its line and to
// its exit, and the page faults it has taken while it waits and takes
// after the datagram.
#include "netns.h"

#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

const int limitS = 5;

struct Receiver {
	std::string name;
	std::vector<const char *> argv; // ending in nullptr
	// a value for each round, NAN where that round's run failed
	std::vector<double> ready{}, line{}, output{}, arrivalExit{}, anon{}, waiting{}, faults{};
	int clipped = 0, failed = 0;
	bool floor = false; // a reference that each receiver is set against
	// the rounds whose datagram it printed and whose ready was measured
	int readyRuns() const
	{
		return (int)std::count_if(ready.begin(), ready.end(),
					  [](double x) { return !std::isnan(x); });
	}
};

// The medians shown, and the goals of the release build: udprecv's median
// over the floor's, the hardened floor's and nc's is at most the bound,
// where one is given.
const struct Column {
	const char *name, *unit;
	std::vector<double> Receiver::*values;
	double floor, hardened, nc;
} columns[] = {
	{"ready", "µs", &Receiver::ready, 1.10, 1.06, 0.35},
	{"spawn-to-line", "µs", &Receiver::line, 1.10, NAN, NAN},
	{"arrival-to-output", "µs", &Receiver::output, 1.10, NAN, NAN},
	{"arrival-to-exit", "µs", &Receiver::arrivalExit, 1.25, NAN, 0.80},
	{"private", "KB", &Receiver::anon, NAN, NAN, 0.50},
	{"faults waiting", "", &Receiver::waiting, NAN, NAN, NAN},
	{"faults after", "", &Receiver::faults, NAN, NAN, NAN},
};

// The bound of column c for udprecv over the reference r, or NAN.
double bound(const Column &c, const std::string &r)
{
	return r == "floor" ? c.floor : r == "hardened" ? c.hardened : r == "nc" ? c.nc : NAN;
}

long long nowNs()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The median of v's values in the rounds picked (all, where none are
// given), leaving out the runs that failed.
double median(const std::vector<double> &v, const std::vector<int> *picked = nullptr)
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
	auto mid = w.begin() + (w.size() - 1) / 2;
	std::nth_element(w.begin(), mid, w.end());
	double a = *mid;
	return w.size() % 2 ? a : (a + *std::min_element(mid + 1, w.end())) / 2;
}

// Rounded to three places, as the report prints a ratio and its verdict
// reads it.
double rounded(double q)
{
	return std::round(q * 1000) / 1000;
}

// a's median in column c over b's
double ratio(const Receiver &a, const Receiver &b, const Column &c)
{
	return rounded(median(a.*c.values) / median(b.*c.values));
}

// The 95 % intervals: a bootstrap over the rounds, each resample drawing
// as many rounds as were run, with replacement. A ratio's two receivers
// take the same rounds of a resample, as they took turns in them.
struct Interval {
	double lo, hi;
};
const int resamples = 2000;
std::vector<std::vector<int>> draws;

void drawResamples(int rounds, std::mt19937 &rng)
{
	std::uniform_int_distribution<int> pick(0, rounds - 1);
	draws.assign(resamples, std::vector<int>(rounds));
	for (std::vector<int> &d : draws)
		for (int &i : d)
			i = pick(rng);
}

// The 2.5th and the 97.5th percentile of the estimate over the resamples.
template <typename Estimate>
Interval interval(Estimate estimate)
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
	return {e[(size_t)(0.025 * (e.size() - 1))], e[(size_t)std::ceil(0.975 * (e.size() - 1))]};
}

Interval medianInterval(const Receiver &r, const Column &c)
{
	return interval([&](const std::vector<int> &d) { return median(r.*c.values, &d); });
}

Interval ratioInterval(const Receiver &a, const Receiver &b, const Column &c)
{
	Interval i = interval([&](const std::vector<int> &d) {
		return median(a.*c.values, &d) / median(b.*c.values, &d);
	});
	return {rounded(i.lo), rounded(i.hi)};
}

// A figure and its interval, as the tables show them: 12.3 (11.9-12.8)
std::string cell(double x, Interval i, int places)
{
	char b[96];
	snprintf(b, sizeof(b), "%.*f (%.*f-%.*f)", places, x, places, i.lo, places, i.hi);
	return b;
}

// The receivers' CPU (their spawner's too), the sender's, and the
// harness's while ready runs and after: placeCpus chooses them.
cpu_set_t receiverCpu, senderCpu, harnessReadyCpu, harnessLatencyCpu;

std::atomic<bool> sending{false};
std::atomic<unsigned long long> sent{0};

void sender(int sock)
{
	sched_setaffinity(0, sizeof(senderCpu), &senderCpu);
	struct sockaddr_in to = portAddress("127.0.0.1");
	char d[32];
	while (sending) {
		int n = snprintf(d, sizeof(d), "%lld %llu ", nowNs(), sent.load());
		memset(d + n, 'x', sizeof(d) - n);
		sendto(sock, d, sizeof(d), 0, (struct sockaddr *)&to, sizeof(to));
		sent++;
	}
}

// Each time go is posted, the spawner runs argvToRun with files and posts
// ended once it has ended, or returns if argvToRun is null. pid is 0 until
// the spawn, -1 if that failed; datagrams numbered below sentBefore were
// sent before it. minorFaults is the count of the receiver's whole run.
const char *const *argvToRun;
posix_spawn_file_actions_t files;
std::atomic<pid_t> pid;
long long spawned, exited;
unsigned long long sentBefore;
int waitStatus;
long minorFaults;
sem_t go, ended;

void spawner()
{
	sched_setaffinity(0, sizeof(receiverCpu), &receiverCpu);
	while (sem_wait(&go) == 0 && argvToRun) {
		pid_t p;
		waitStatus = -1;
		sentBefore = sent;
		spawned = nowNs();
		if (posix_spawnp(&p, argvToRun[0], &files, nullptr,
				 const_cast<char *const *>(argvToRun), environ) != 0)
			p = -1;
		pid = p;
		struct rusage usage;
		if (p > 0 && wait4(p, &waitStatus, 0, &usage) == p)
			minorFaults = usage.ru_minflt;
		exited = nowNs();
		sem_post(&ended);
	}
}

// RssAnon of the receiver in KB once its port is bound on 0.0.0.0 in its
// namespace and it sleeps, or NAN if that does not come within the limit;
// faults, its count of minor faults then.
double waitingAnon(long &faults)
{
	std::string path = "/proc/" + std::to_string(pid) + "/status";
	std::string stat = "/proc/" + std::to_string(pid) + "/stat";
	char line[512];
	for (long long end = nowNs() + limitS * 1000000000LL; pid > 0 && nowNs() < end;
	     usleep(100)) {
		FILE *f = portBound(pid) ? fopen(path.c_str(), "r") : nullptr;
		bool asleep = false;
		double kb = NAN;
		while (f && fgets(line, sizeof(line), f)) {
			asleep |= strncmp(line, "State:\tS", 8) == 0;
			sscanf(line, "RssAnon: %lf kB", &kb);
		}
		if (f)
			fclose(f);
		// the tenth field of stat, after the name in parentheses
		FILE *st = asleep && !std::isnan(kb) ? fopen(stat.c_str(), "r") : nullptr;
		const char *after =
			st && fgets(line, sizeof(line), st) ? strrchr(line, ')') : nullptr;
		if (st)
			fclose(st);
		if (after && sscanf(after, ") %*c %*d %*d %*d %*d %*d %*u %ld", &faults) == 1)
			return kb;
	}
	return NAN;
}

// Has the spawner run r with stdout on a pipe: a ready run while the
// sender sends, else a latency run.
void measure(Receiver &r, int round, int sock)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		err(1, "pipe2");
	argvToRun = r.argv.data();
	posix_spawn_file_actions_init(&files);
	posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&files, out[1], 1);
	pid = 0;
	sem_post(&go);
	while (pid == 0)
		std::this_thread::yield();
	close(out[1]);
	double anon = NAN;
	long faults = 0;
	long long sentNs = 0, outputNs = 0;
	struct pollfd p = {out[0], POLLIN, 0};
	struct sockaddr_in to = portAddress("127.0.0.1");
	if (sending && poll(&p, 1, limitS * 1000) == 1)
		outputNs = nowNs();
	else if (!sending && !std::isnan(anon = waitingAnon(faults)) && (sentNs = nowNs()) &&
		 sendto(sock, "latency", 7, 0, (struct sockaddr *)&to, sizeof(to)) == 7 &&
		 poll(&p, 1, limitS * 1000) == 1)
		outputNs = nowNs();
	// Its end, or a kill after the time limit, and what it printed.
	struct timespec limit = {time(nullptr) + limitS, 0};
	if (sem_timedwait(&ended, &limit) != 0) {
		if (pid > 0)
			kill(pid, SIGKILL);
		sem_wait(&ended);
	}
	posix_spawn_file_actions_destroy(&files);
	char text[4096] = "";
	bool ok = read(out[0], text, sizeof(text) - 1) > 0 && WIFEXITED(waitStatus) &&
		  WEXITSTATUS(waitStatus) == 0;
	close(out[0]);
	const char *digits = strpbrk(text, "0123456789");
	long long stamp;
	unsigned long long seq;
	if (ok && !sending && outputNs) {
		r.output[round] = (outputNs - sentNs) / 1e3;
		r.arrivalExit[round] = (exited - sentNs) / 1e3;
		r.anon[round] = anon;
		r.waiting[round] = (double)faults;
		r.faults[round] = (double)(minorFaults - faults);
	} else if (ok && sending && outputNs && digits &&
		   sscanf(digits, "%lld %llu", &stamp, &seq) == 2 && seq <= sent) {
		r.ready[round] = (stamp - spawned) / 1e3;
		r.line[round] = (outputNs - spawned) / 1e3;
		r.clipped += seq <= sentBefore;
	} else
		r.failed++;
}

// CPUs as taskset -c takes them: 0-2,5
std::string cpuList(const cpu_set_t &set)
{
	std::string cpus;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (!CPU_ISSET(cpu, &set))
			continue;
		int last = cpu;
		while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
			last++;
		cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu) +
			(last > cpu ? "-" + std::to_string(last) : "");
		cpu = last;
	}
	return cpus;
}

// Sets the CPUs from those allowed: the receivers on the last; the sender
// on the one before, so that no receiver starts on the CPU where it sends
// without pause; the harness on the rest, or where there is no rest, on
// the receivers' CPU while ready runs, since it only waits there, and on
// the sender's once the sender has stopped. On one CPU, or shared, the
// sender takes the receivers' CPU. Returns whether the sender has a CPU
// of its own.
bool placeCpus(const cpu_set_t &allowed, bool shared)
{
	int cpus[2] = {-1, -1}, found = 0;
	for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && found < 2; cpu--)
		if (CPU_ISSET(cpu, &allowed))
			cpus[found++] = cpu;
	bool own = found == 2 && !shared;
	CPU_ZERO(&receiverCpu);
	CPU_ZERO(&senderCpu);
	CPU_SET(cpus[0], &receiverCpu);
	CPU_SET(own ? cpus[1] : cpus[0], &senderCpu);
	cpu_set_t rest = allowed;
	CPU_CLR(cpus[0], &rest);
	CPU_CLR(own ? cpus[1] : cpus[0], &rest);
	harnessReadyCpu = CPU_COUNT(&rest) ? rest : receiverCpu;
	harnessLatencyCpu = allowed;
	if (found == 2)
		CPU_CLR(cpus[0], &harnessLatencyCpu);
	return own;
}

// The order of turns: rounds, each a permutation of n receivers, in which
// each receiver follows each other one, across the rounds' borders too,
// as often as any other pair does, to within one, and never itself. Each
// round is built by the receiver whose pair with the one before has been
// used least, at random among the least, the best of a few tries; the
// whole order is drawn again, from the same generator, where its pairs'
// counts end more than one apart. spread gets their least and most.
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
				long prev = order.empty() ? -1 : (long)order.back().back();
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
		if (spread[1] - spread[0] <= 1)
			break;
	}
	return order;
}

// The second mode of ready: a receiver's ready samples above its median
// plus modeK times their median absolute deviation, where more than
// modeShare of them are, are a second mode, such as the scheduler's when
// a receiver waits for a CPU that the sender holds.
const double modeK = 50, modeShare = 0.02;

// How many of r's ready samples lie above its median + modeK MAD.
int aboveMode(const Receiver &r)
{
	double m = median(r.ready);
	std::vector<double> d;
	for (double x : r.ready)
		d.push_back(std::isnan(x) ? NAN : std::fabs(x - m));
	double limit = m + modeK * median(d);
	return (int)std::count_if(r.ready.begin(), r.ready.end(),
				  [&](double x) { return x > limit; });
}

// The runs past which a goal lies within the noise of this machine.
const int noiseRuns = 10001;

} // namespace

int main(int argc, char **argv)
{
	int runs = 1001, opt;
	bool judged = false, shared = false, orderOnly = false;
	unsigned seed = std::random_device{}();
	std::vector<Receiver> rs{{"udprecv", {nullptr, nullptr}}};
	bool usage = false;
	while ((opt = getopt(argc, argv, "gSon:s:f:H:r:")) != -1) {
		const char *eq = opt == 'r' ? strchr(optarg, '=') : nullptr;
		if (opt == 'g')
			judged = true;
		else if (opt == 'S')
			shared = true;
		else if (opt == 'o')
			orderOnly = true;
		else if (opt == 's') {
			char *end;
			unsigned long long n = strtoull(optarg, &end, 10);
			usage |= !isdigit((unsigned char)*optarg) || *end || n > UINT_MAX;
			seed = (unsigned)n;
		} else if (opt == 'f' || opt == 'H') {
			rs.push_back({opt == 'f' ? "floor" : "hardened", {optarg, nullptr}});
			rs.back().floor = true;
		} else if (eq && eq != optarg && eq[1]) {
			std::string name(optarg, (size_t)(eq - optarg));
			usage |= name == "floor" || name == "hardened" || name == "nc";
			rs.push_back({name, {eq + 1, nullptr}});
		} else if (opt != 'n' || (runs = atoi(optarg)) < 1)
			usage = true;
	}
	for (size_t i = 0; i < rs.size(); i++)
		for (size_t j = 0; j < i; j++)
			usage |= rs[i].name == rs[j].name;
	if (usage || argc - optind != 1) {
		fprintf(stderr,
			"usage: udprecv_bench [-g] [-S] [-o] [-n runs] [-s seed] [-f floor] [-H "
			"hardened-floor] "
			"[-r name=receiver]... udprecv\n"
			"-r twin=PATH, with PATH the udprecv given, sets it against itself: a "
			"control whose intervals must hold 1\n"
			"-S puts the sender on the receivers' CPU, to show that ready then "
			"measures the scheduler\n"
			"-s SEED repeats the order of turns and the resamples of the run that "
			"printed it; -o prints that order and runs nothing\n"
			"exit status: 1 if a run failed or the harness is too slow for this "
			"machine; with -g, 3 if a goal is not met, else 4 if one lies within the "
			"noise of this machine (another undecided one exits 0)\n");
		return 2;
	}
	rs[0].argv[0] = argv[optind];
	static const std::string port = std::to_string(udpPort);
	if (system("command -v nc.openbsd >/dev/null") == 0)
		rs.push_back({"nc", {"nc.openbsd", "-u", "-l", "-W", "1", port.c_str(), nullptr}});
	else
		printf("note: OpenBSD netcat (nc.openbsd) is not installed: skipped\n");
	// The order of the ready runs' turns and of the latency runs', and the
	// resamples, from the seed
	std::seed_seq orderSeed{seed, 1u}, drawSeed{seed, 2u};
	std::mt19937 orderRng(orderSeed), drawRng(drawSeed);
	int readySpread[2], latencySpread[2];
	std::vector<std::vector<size_t>> readyOrder =
		balancedOrder(rs.size(), runs, orderRng, readySpread);
	std::vector<std::vector<size_t>> latencyOrder =
		balancedOrder(rs.size(), runs, orderRng, latencySpread);
	if (orderOnly) {
		for (int i = 0; i < 2 * runs; i++) {
			printf("%s", i < runs ? "ready" : "latency");
			for (size_t j : i < runs ? readyOrder[i] : latencyOrder[i - runs])
				printf(" %s", rs[j].name.c_str());
			printf("\n");
		}
		return 0;
	}
	Netns ns = enterNetns();
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (!ns.ok())
		errx(1, "no network namespace of its own: %s", ns.why().c_str());
	if (sock < 0)
		err(1, "socket");
	for (Receiver &r : rs)
		for (const Column &c : columns)
			(r.*c.values).assign(runs, NAN);
	sem_init(&go, 0, 0);
	sem_init(&ended, 0, 0);
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	sched_getaffinity(0, sizeof(allowed), &allowed);
	bool own = placeCpus(allowed, shared);
	sched_setaffinity(0, sizeof(harnessReadyCpu), &harnessReadyCpu);
	// The ready runs, then the latency runs, the receivers taking turns in
	// the balanced order.
	sending = true;
	std::thread s(sender, sock), w(spawner);
	for (int i = 0; i < 2 * runs; i++) {
		if (i == runs) {
			sending = false;
			s.join();
			sched_setaffinity(0, sizeof(harnessLatencyCpu), &harnessLatencyCpu);
		}
		for (size_t j : i < runs ? readyOrder[i] : latencyOrder[i - runs])
			measure(rs[j], i % runs, sock);
	}
	argvToRun = nullptr;
	sem_post(&go);
	w.join();
	printf("%d ready and %d latency runs per receiver, in balanced turns, on the %d CPUs it "
	       "may use (%s) of %ld online: the receivers on %s, the sender on %s, the harness "
	       "on %s while ready runs and on %s after\n",
	       runs, runs, CPU_COUNT(&allowed), cpuList(allowed).c_str(),
	       sysconf(_SC_NPROCESSORS_ONLN), cpuList(receiverCpu).c_str(),
	       cpuList(senderCpu).c_str(), cpuList(harnessReadyCpu).c_str(),
	       cpuList(harnessLatencyCpu).c_str());
	if (!own)
		printf("the sender shares the receivers' CPU (%s): ready and spawn-to-line measure "
		       "the scheduler, and their goals are not judged\n",
		       shared ? "-S" : "one CPU");
	printf("seed %u (-s %u repeats this order of turns and these resamples): each receiver "
	       "followed each other one %d to %d times in the ready runs, %d to %d in the latency "
	       "runs\n\n",
	       seed, seed, readySpread[0], readySpread[1], latencySpread[0], latencySpread[1]);
	// The figures and the goals, each with its interval; exit status 1 if
	// runs failed or were clipped too often, 3 if a goal it judges is not
	// met.
	drawResamples(runs, drawRng);
	int names = (int)strlen("medians");
	for (const Receiver &r : rs)
		names = std::max(names, (int)r.name.size());
	// a table: a first column of names, then a cell for each column shown
	auto table =
		[names](const std::string &head, const std::vector<const Column *> &shown,
			const std::vector<std::pair<std::string, std::vector<std::string>>> &rows) {
			int first = std::max(names, (int)head.size());
			std::vector<int> width;
			for (const Column *c : shown)
				width.push_back((int)(strlen(c->name) +
						      (*c->unit ? 1 + strlen(c->unit) : 0)));
			for (const auto &row : rows)
				for (size_t k = 0; k < row.second.size(); k++)
					width[k] = std::max(width[k], (int)row.second[k].size());
			printf("%-*s", first, head.c_str());
			for (size_t k = 0; k < shown.size(); k++)
				printf("  %*s", width[k],
				       (std::string(shown[k]->name) + (*shown[k]->unit ? " " : "") +
					shown[k]->unit)
					       .c_str());
			printf("\n");
			for (const auto &row : rows) {
				printf("%-*s", first, row.first.c_str());
				for (size_t k = 0; k < row.second.size(); k++)
					printf("  %*s", width[k], row.second[k].c_str());
				printf("\n");
			}
		};
	std::vector<const Column *> all, timed;
	for (const Column &c : columns) {
		all.push_back(&c);
		if (*c.unit)
			timed.push_back(&c);
	}
	std::vector<std::pair<std::string, std::vector<std::string>>> rows;
	for (const Receiver &r : rs) {
		std::vector<std::string> cells;
		for (const Column *c : all)
			cells.push_back(cell(median(r.*c->values), medianInterval(r, *c), 1));
		rows.push_back({r.name, cells});
	}
	table("medians", all, rows);
	printf("clipped %%:");
	for (const Receiver &r : rs) {
		printf("  %s %.1f", r.name.c_str(), 100.0 * r.clipped / std::max(1, r.readyRuns()));
	}
	// ready's modes: a second one gives no verdict on what it touches
	bool secondMode = false;
	printf("\nready above its median + %g MAD:", modeK);
	for (const Receiver &r : rs) {
		int above = aboveMode(r);
		secondMode |= above > modeShare * r.readyRuns();
		printf("  %s %d of %d", r.name.c_str(), above, r.readyRuns());
	}
	if (secondMode)
		printf("\nready has a second mode: more than %g %% of a receiver's runs above its "
		       "median + "
		       "%g MAD%s",
		       100 * modeShare, modeK,
		       own ? "; ready and spawn-to-line are UNDECIDED" : "");
	else
		printf("\nready has one mode: none of the receivers has more than %g %% of its "
		       "runs above "
		       "its median + %g MAD",
		       100 * modeShare, modeK);
	printf("\n\nready: when the datagram it printed was sent, from the spawn; spawn-to-line:\n"
	       "its line on the pipe, from the spawn; arrival-to-: from a datagram sent once it\n"
	       "waits; private: RssAnon then; faults waiting: its minor faults then; faults\n"
	       "after: the minor faults after that datagram; clipped: printed the first\n"
	       "datagram since the spawn. In parentheses: the 95 %% interval, a bootstrap of\n"
	       "%d resamples of the %d rounds; a ratio's two receivers take the same rounds.\n",
	       resamples, runs);
	// Each receiver over each floor, and udprecv over each other receiver
	for (const Receiver &f : rs) {
		if (!f.floor)
			continue;
		rows.clear();
		for (const Receiver &r : rs) {
			if (r.floor)
				continue;
			std::vector<std::string> cells;
			for (const Column *c : timed)
				cells.push_back(cell(ratio(r, f, *c), ratioInterval(r, f, *c), 3));
			rows.push_back({r.name, cells});
		}
		printf("\n");
		table("over the " + f.name, timed, rows);
	}
	for (const Receiver &r : rs) {
		if (&r == &rs[0] || r.floor || r.name == "nc")
			continue;
		printf("\nudprecv over %s:", r.name.c_str());
		bool noisy = false;
		for (const Column *c : timed) {
			Interval i = ratioInterval(rs[0], r, *c);
			printf("  %s %s", c->name, cell(ratio(rs[0], r, *c), i, 3).c_str());
			noisy |= r.name == "twin" && !(i.lo <= 1 && 1 <= i.hi);
		}
		printf("\n");
		// the control: one binary against itself, whose intervals must hold 1
		if (noisy)
			printf("warning: udprecv over twin, the same program, has an interval that "
			       "misses 1: "
			       "this run is too noisy to judge\n");
	}
	printf("\n");
	if (judged)
		printf("goals of the release build (one that would take more than %d runs lies "
		       "within "
		       "the noise)\n",
		       noiseRuns);
	else
		printf("goals: the release build's, and without -g they are not judged\n");
	// the summary's lines: the goals not met, the undecided ones, and those
	// not judged
	std::vector<std::string> notMet, undecided, notJudged;
	bool noise = false;
	for (const Column &c : columns)
		for (const Receiver &r : rs) {
			double b = bound(c, r.name);
			if (std::isnan(b))
				continue;
			double q = ratio(rs[0], r, c);
			Interval i = ratioInterval(rs[0], r, c);
			double over = median(rs[0].*c.values) - median(r.*c.values);
			printf("  %-17s / %-8s %s  (%+8.1f %s)", c.name, r.name.c_str(),
			       cell(q, i, 3).c_str(), over, c.unit);
			if (judged) {
				// met where the whole interval is within the bound, not
				// met where none of it is, undecided where it straddles
				// it; where the scheduler may have set ready, neither met
				// nor not met
				bool scheduled =
					c.values == &Receiver::ready || c.values == &Receiver::line;
				char goal[160], why[160];
				snprintf(goal, sizeof(goal), "%s / %s %s, bound %.3f", c.name,
					 r.name.c_str(), cell(q, i, 3).c_str(), b);
				// the runs that would narrow the interval to the bound's side
				// of the ratio, as intervals narrow with their square root
				double wide = q <= b ? i.hi - q : q - i.lo, off = std::fabs(b - q);
				double need =
					off > 0 ? std::ceil(runs * (wide / off) * (wide / off))
						: INFINITY;
				const char *verdict = "UNDECIDED";
				if (scheduled && !own) {
					verdict = "not judged";
					notJudged.push_back(std::string(c.name) + " / " + r.name);
				} else if (scheduled && secondMode)
					undecided.push_back(
						std::string(goal) +
						": ready has a second mode, which more runs "
						"do not take away; run it again where no other "
						"work shares its CPUs");
				else if (i.hi <= b)
					verdict = "met";
				else if (i.lo > b) {
					verdict = "NOT MET";
					notMet.push_back(goal);
				} else if (need > noiseRuns) {
					noise = true;
					snprintf(why, sizeof(why),
						 ": it would take more than %d runs: the goal lies "
						 "within the noise of this machine",
						 noiseRuns);
					undecided.push_back(goal + std::string(why));
				} else {
					snprintf(why, sizeof(why),
						 ": about -n %.0f would decide it", need);
					undecided.push_back(goal + std::string(why));
				}
				printf("  <= %.3f  %s", b, verdict);
			}
			printf("\n");
		}
	bool failed = false;
	for (const Receiver &r : rs) {
		int n = r.readyRuns();
		if (r.failed || r.clipped * 20 > n) {
			printf("%s: %d runs failed, %d of %d ready runs clipped%s\n",
			       r.name.c_str(), r.failed, r.clipped, n,
			       r.failed ? "" : ": the harness is too slow to judge ready here");
			failed = true;
		}
	}
	// The summary, and the exit status, said in words
	printf("\nsummary\n");
	for (const std::string &g : notMet)
		printf("NOT MET: %s\n", g.c_str());
	for (const std::string &g : undecided)
		printf("UNDECIDED: %s\n", g.c_str());
	if (!notJudged.empty()) {
		std::string names;
		for (const std::string &g : notJudged)
			names += (names.empty() ? "" : ", ") + g;
		printf("not judged: %s: the sender shared the receivers' CPU\n", names.c_str());
	}
	int status = failed ? 1 : !notMet.empty() ? 3 : noise ? 4 : 0;
	const char *meaning[] = {
		judged ? "no goal is NOT MET" : "the goals are not judged without -g",
		"a run failed, or the harness is too slow to judge ready on this machine", "",
		"a goal is NOT MET",
		"no goal is NOT MET, and one lies within the noise of this machine"};
	printf("exit %d: %s\n", status, meaning[status]);
	return status;
}
