// Measures receivers as a caller sees them, in a network namespace. Ready
// runs: datagrams stamped with their send time go to udprecv's port without
// pause; the stamp a receiver prints less its spawn time is when it was
// ready, and its line on the pipe less its spawn time is spawn-to-line.
// Latency runs: from one datagram, sent once it waits, to its line and to
// its exit, and the page faults it has taken while it waits and takes
// after the datagram.
#include "netns.h"
#include "stats.h"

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
		return measured(ready);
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

// What the command line asks: the receivers in the order given, udprecv
// first, and how to run them.
struct Options {
	int runs = 1001;
	bool judged = false, shared = false, orderOnly = false;
	unsigned seed = std::random_device{}();
	std::vector<Receiver> receivers{{"udprecv", {nullptr, nullptr}}};
};

// Reads the options into o, or prints the usage and returns false.
bool parseOptions(int argc, char **argv, Options &o)
{
	std::vector<Receiver> &rs = o.receivers;
	bool usage = false;
	int opt;
	while ((opt = getopt(argc, argv, "gSon:s:f:H:r:")) != -1) {
		const char *eq = opt == 'r' ? strchr(optarg, '=') : nullptr;
		if (opt == 'g')
			o.judged = true;
		else if (opt == 'S')
			o.shared = true;
		else if (opt == 'o')
			o.orderOnly = true;
		else if (opt == 's') {
			char *end;
			unsigned long long n = strtoull(optarg, &end, 10);
			usage |= !isdigit((unsigned char)*optarg) || *end || n > UINT_MAX;
			o.seed = (unsigned)n;
		} else if (opt == 'f' || opt == 'H') {
			rs.push_back({opt == 'f' ? "floor" : "hardened", {optarg, nullptr}});
			rs.back().floor = true;
		} else if (eq && eq != optarg && eq[1]) {
			std::string name(optarg, (size_t)(eq - optarg));
			usage |= name == "floor" || name == "hardened" || name == "nc";
			rs.push_back({name, {eq + 1, nullptr}});
		} else if (opt != 'n' || (o.runs = atoi(optarg)) < 1)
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
		return false;
	}
	rs[0].argv[0] = argv[optind];
	return true;
}

// OpenBSD's netcat as a further receiver, where it is installed.
void addNetcat(std::vector<Receiver> &rs)
{
	static const std::string port = std::to_string(udpPort);
	if (system("command -v nc.openbsd >/dev/null") == 0)
		rs.push_back({"nc", {"nc.openbsd", "-u", "-l", "-W", "1", port.c_str(), nullptr}});
	else
		printf("note: OpenBSD netcat (nc.openbsd) is not installed: skipped\n");
}

// The order of the ready runs' turns and of the latency runs', each with
// the least and the most times that a receiver followed another one.
struct Turns {
	std::vector<std::vector<size_t>> ready, latency;
	int readySpread[2], latencySpread[2];
	// the receivers of run i: the ready runs, then the latency runs
	const std::vector<size_t> &of(int i) const
	{
		int runs = (int)ready.size();
		return i < runs ? ready[i] : latency[i - runs];
	}
};

Turns drawTurns(size_t receivers, int runs, std::mt19937 &rng)
{
	Turns t;
	t.ready = balancedOrder(receivers, runs, rng, t.readySpread);
	t.latency = balancedOrder(receivers, runs, rng, t.latencySpread);
	return t;
}

// -o: the order of turns, a run a line, and nothing run.
void printOrder(const std::vector<Receiver> &rs, const Turns &turns, int runs)
{
	for (int i = 0; i < 2 * runs; i++) {
		printf("%s", i < runs ? "ready" : "latency");
		for (size_t j : turns.of(i))
			printf(" %s", rs[j].name.c_str());
		printf("\n");
	}
}

// The CPUs that this process may use.
cpu_set_t allowedCpus()
{
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	sched_getaffinity(0, sizeof(allowed), &allowed);
	return allowed;
}

// The ready runs, then the latency runs, the receivers taking turns in
// the balanced order, on the CPUs that placeCpus chose.
void runRounds(std::vector<Receiver> &rs, const Turns &turns, int runs, int sock)
{
	for (Receiver &r : rs)
		for (const Column &c : columns)
			(r.*c.values).assign(runs, NAN);
	sem_init(&go, 0, 0);
	sem_init(&ended, 0, 0);
	sched_setaffinity(0, sizeof(harnessReadyCpu), &harnessReadyCpu);
	sending = true;
	std::thread s(sender, sock), w(spawner);
	for (int i = 0; i < 2 * runs; i++) {
		if (i == runs) {
			sending = false;
			s.join();
			sched_setaffinity(0, sizeof(harnessLatencyCpu), &harnessLatencyCpu);
		}
		for (size_t j : turns.of(i))
			measure(rs[j], i % runs, sock);
	}
	argvToRun = nullptr;
	sem_post(&go);
	w.join();
}

// The report's head: the runs, where they ran, and the seed.
void reportSetup(const Options &o, const cpu_set_t &allowed, bool own, const Turns &turns)
{
	printf("%d ready and %d latency runs per receiver, in balanced turns, on the %d CPUs it "
	       "may use (%s) of %ld online: the receivers on %s, the sender on %s, the harness "
	       "on %s while ready runs and on %s after\n",
	       o.runs, o.runs, CPU_COUNT(&allowed), cpuList(allowed).c_str(),
	       sysconf(_SC_NPROCESSORS_ONLN), cpuList(receiverCpu).c_str(),
	       cpuList(senderCpu).c_str(), cpuList(harnessReadyCpu).c_str(),
	       cpuList(harnessLatencyCpu).c_str());
	if (!own)
		printf("the sender shares the receivers' CPU (%s): ready and spawn-to-line measure "
		       "the scheduler, and their goals are not judged\n",
		       o.shared ? "-S" : "one CPU");
	printf("seed %u (-s %u repeats this order of turns and these resamples): each receiver "
	       "followed each other one %d to %d times in the ready runs, %d to %d in the latency "
	       "runs\n\n",
	       o.seed, o.seed, turns.readySpread[0], turns.readySpread[1], turns.latencySpread[0],
	       turns.latencySpread[1]);
}

// a's median in column c over b's, and its interval
double ratio(const Receiver &a, const Receiver &b, const Column &c)
{
	return ::ratio(a.*c.values, b.*c.values);
}

Interval ratioInterval(const Bootstrap &boot, const Receiver &a, const Receiver &b, const Column &c)
{
	return boot.ratio(a.*c.values, b.*c.values);
}

typedef std::vector<std::pair<std::string, std::vector<std::string>>> Rows;

// A table: a first column as wide as its head, "medians" and each
// receiver's name, then a cell for each column shown.
void printTable(const std::vector<Receiver> &rs, const std::string &head,
		const std::vector<const Column *> &shown, const Rows &rows)
{
	int first = std::max((int)strlen("medians"), (int)head.size());
	for (const Receiver &r : rs)
		first = std::max(first, (int)r.name.size());
	std::vector<int> width;
	for (const Column *c : shown)
		width.push_back((int)(strlen(c->name) + (*c->unit ? 1 + strlen(c->unit) : 0)));
	for (const auto &row : rows)
		for (size_t k = 0; k < row.second.size(); k++)
			width[k] = std::max(width[k], (int)row.second[k].size());
	printf("%-*s", first, head.c_str());
	for (size_t k = 0; k < shown.size(); k++)
		printf("  %*s", width[k],
		       (std::string(shown[k]->name) + (*shown[k]->unit ? " " : "") + shown[k]->unit)
			       .c_str());
	printf("\n");
	for (const auto &row : rows) {
		printf("%-*s", first, row.first.c_str());
		for (size_t k = 0; k < row.second.size(); k++)
			printf("  %*s", width[k], row.second[k].c_str());
		printf("\n");
	}
}

// All the columns, and those that are timed.
std::vector<const Column *> shownColumns(bool timedOnly)
{
	std::vector<const Column *> shown;
	for (const Column &c : columns)
		if (!timedOnly || *c.unit)
			shown.push_back(&c);
	return shown;
}

// Each receiver's medians with their intervals, and its clipped runs.
void reportMedians(const std::vector<Receiver> &rs, const Bootstrap &boot)
{
	Rows rows;
	for (const Receiver &r : rs) {
		std::vector<std::string> cells;
		for (const Column *c : shownColumns(false))
			cells.push_back(cell(median(r.*c->values), boot.median(r.*c->values), 1));
		rows.push_back({r.name, cells});
	}
	printTable(rs, "medians", shownColumns(false), rows);
	printf("clipped %%:");
	for (const Receiver &r : rs)
		printf("  %s %.1f", r.name.c_str(), 100.0 * r.clipped / std::max(1, r.readyRuns()));
	printf("\n");
}

// ready's modes; returns whether it has a second one, which gives no
// verdict on what it touches.
bool judgeModes(const std::vector<Receiver> &rs, bool own)
{
	bool second = false;
	printf("ready above its median + %g MAD:", modeK);
	for (const Receiver &r : rs) {
		int above = aboveMode(r.ready);
		second |= hasSecondMode(above, r.readyRuns());
		printf("  %s %d of %d", r.name.c_str(), above, r.readyRuns());
	}
	if (second)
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
	printf("\n");
	return second;
}

// What the columns and the intervals are.
void printLegend(int runs)
{
	printf("\nready: when the datagram it printed was sent, from the spawn; spawn-to-line:\n"
	       "its line on the pipe, from the spawn; arrival-to-: from a datagram sent once it\n"
	       "waits; private: RssAnon then; faults waiting: its minor faults then; faults\n"
	       "after: the minor faults after that datagram; clipped: printed the first\n"
	       "datagram since the spawn. In parentheses: the 95 %% interval, a bootstrap of\n"
	       "%d resamples of the %d rounds; a ratio's two receivers take the same rounds.\n",
	       Bootstrap::resamples, runs);
}

// Each receiver over each floor, and udprecv over each other receiver;
// the control, one binary against itself, warns where an interval of it
// misses 1.
void reportRatios(const std::vector<Receiver> &rs, const Bootstrap &boot)
{
	std::vector<const Column *> timed = shownColumns(true);
	for (const Receiver &f : rs) {
		if (!f.floor)
			continue;
		Rows rows;
		for (const Receiver &r : rs) {
			if (r.floor)
				continue;
			std::vector<std::string> cells;
			for (const Column *c : timed)
				cells.push_back(
					cell(ratio(r, f, *c), ratioInterval(boot, r, f, *c), 3));
			rows.push_back({r.name, cells});
		}
		printf("\n");
		printTable(rs, "over the " + f.name, timed, rows);
	}
	for (const Receiver &r : rs) {
		if (&r == &rs[0] || r.floor || r.name == "nc")
			continue;
		printf("\nudprecv over %s:", r.name.c_str());
		bool noisy = false;
		for (const Column *c : timed) {
			Interval i = ratioInterval(boot, rs[0], r, *c);
			printf("  %s %s", c->name, cell(ratio(rs[0], r, *c), i, 3).c_str());
			noisy |= r.name == "twin" && !(i.lo <= 1 && 1 <= i.hi);
		}
		printf("\n");
		if (noisy)
			printf("warning: udprecv over twin, the same program, has an interval that "
			       "misses 1: "
			       "this run is too noisy to judge\n");
	}
}

// The summary's lines: the goals not met, the undecided ones, and those
// not judged; and whether one lies within the noise.
struct Summary {
	std::vector<std::string> notMet, undecided, notJudged;
	bool noise = false;
};

// udprecv over each reference with a bound, and with -g each goal's
// verdict. Where the scheduler may have set ready (the sender on the
// receivers' CPU, or ready in a second mode), its goals and
// spawn-to-line's are neither met nor not met.
Summary judgeGoals(const std::vector<Receiver> &rs, const Bootstrap &boot, const Options &o,
		   bool own, bool twoModes)
{
	printf("\n");
	if (o.judged)
		printf("goals of the release build (one that would take more than %d runs lies "
		       "within "
		       "the noise)\n",
		       noiseRuns);
	else
		printf("goals: the release build's, and without -g they are not judged\n");
	Summary s;
	for (const Column &c : columns)
		for (const Receiver &r : rs) {
			double b = bound(c, r.name);
			if (std::isnan(b))
				continue;
			double q = ratio(rs[0], r, c);
			Interval i = ratioInterval(boot, rs[0], r, c);
			double over = median(rs[0].*c.values) - median(r.*c.values);
			printf("  %-17s / %-8s %s  (%+8.1f %s)", c.name, r.name.c_str(),
			       cell(q, i, 3).c_str(), over, c.unit);
			if (o.judged) {
				bool scheduled =
					c.values == &Receiver::ready || c.values == &Receiver::line;
				char goal[160], why[160];
				snprintf(goal, sizeof(goal), "%s / %s %s, bound %.3f", c.name,
					 r.name.c_str(), cell(q, i, 3).c_str(), b);
				Verdict v = judge(q, i, b, o.runs);
				const char *verdict = "UNDECIDED";
				if (scheduled && !own) {
					verdict = "not judged";
					s.notJudged.push_back(std::string(c.name) + " / " + r.name);
				} else if (scheduled && twoModes)
					s.undecided.push_back(
						std::string(goal) +
						": ready has a second mode, which more "
						"runs do not take away; run it again "
						"where no other work shares its CPUs");
				else if (v.kind == Verdict::met)
					verdict = "met";
				else if (v.kind == Verdict::notMet) {
					verdict = "NOT MET";
					s.notMet.push_back(goal);
				} else if (v.kind == Verdict::noise) {
					s.noise = true;
					snprintf(why, sizeof(why),
						 ": it would take more than %d runs: the goal lies "
						 "within the noise of this machine",
						 noiseRuns);
					s.undecided.push_back(goal + std::string(why));
				} else {
					snprintf(why, sizeof(why),
						 ": about -n %.0f would decide it", v.need);
					s.undecided.push_back(goal + std::string(why));
				}
				printf("  <= %.3f  %s", b, verdict);
			}
			printf("\n");
		}
	return s;
}

// The receivers whose runs failed or were clipped too often; returns
// whether there is one.
bool reportFailures(const std::vector<Receiver> &rs)
{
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
	return failed;
}

// The summary, and the exit status, said in words: 1 if runs failed or
// were clipped too often, 3 if a goal is not met, 4 if one lies within
// the noise. Returns the status.
int printSummary(const Summary &s, bool failed, bool judged)
{
	printf("\nsummary\n");
	for (const std::string &g : s.notMet)
		printf("NOT MET: %s\n", g.c_str());
	for (const std::string &g : s.undecided)
		printf("UNDECIDED: %s\n", g.c_str());
	if (!s.notJudged.empty()) {
		std::string names;
		for (const std::string &g : s.notJudged)
			names += (names.empty() ? "" : ", ") + g;
		printf("not judged: %s: the sender shared the receivers' CPU\n", names.c_str());
	}
	int status = failed ? 1 : !s.notMet.empty() ? 3 : s.noise ? 4 : 0;
	const char *meaning[] = {
		judged ? "no goal is NOT MET" : "the goals are not judged without -g",
		"a run failed, or the harness is too slow to judge ready on this machine", "",
		"a goal is NOT MET",
		"no goal is NOT MET, and one lies within the noise of this machine"};
	printf("exit %d: %s\n", status, meaning[status]);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	Options o;
	if (!parseOptions(argc, argv, o))
		return 2;
	std::vector<Receiver> &rs = o.receivers;
	addNetcat(rs);
	// the order of turns and the resamples, each from the seed
	std::seed_seq orderSeed{o.seed, 1u}, drawSeed{o.seed, 2u};
	std::mt19937 orderRng(orderSeed), drawRng(drawSeed);
	Turns turns = drawTurns(rs.size(), o.runs, orderRng);
	if (o.orderOnly) {
		printOrder(rs, turns, o.runs);
		return 0;
	}
	Netns ns = enterNetns();
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (!ns.ok())
		errx(1, "no network namespace of its own: %s", ns.why().c_str());
	if (sock < 0)
		err(1, "socket");
	cpu_set_t allowed = allowedCpus();
	bool own = placeCpus(allowed, o.shared);
	runRounds(rs, turns, o.runs, sock);
	reportSetup(o, allowed, own, turns);
	Bootstrap boot(o.runs, drawRng);
	reportMedians(rs, boot);
	bool twoModes = judgeModes(rs, own);
	printLegend(o.runs);
	reportRatios(rs, boot);
	Summary summary = judgeGoals(rs, boot, o, own, twoModes);
	bool failed = reportFailures(rs);
	return printSummary(summary, failed, o.judged);
}
