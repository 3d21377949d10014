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
	std::vector<double> ready{}, line{}, output{}, arrivalExit{}, anon{}, waiting{}, faults{};
	int clipped = 0, failed = 0;
	bool floor = false; // a reference that each receiver is set against
};

// The medians shown, and the goals of the release build: udprecv's median
// over the floor's and over nc's is at most the bound, where one is given.
const struct Column {
	const char *name, *unit;
	std::vector<double> Receiver::*values;
	double floor, nc;
} columns[] = {
	{"ready", "µs", &Receiver::ready, 1.10, 0.35},
	{"spawn-to-line", "µs", &Receiver::line, 1.10, NAN},
	{"arrival-to-output", "µs", &Receiver::output, 1.10, NAN},
	{"arrival-to-exit", "µs", &Receiver::arrivalExit, 1.25, 0.80},
	{"private", "KB", &Receiver::anon, NAN, 0.50},
	{"faults waiting", "", &Receiver::waiting, NAN, NAN},
	{"faults after", "", &Receiver::faults, NAN, NAN},
};

long long nowNs()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? NAN : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// a's median in column c over b's, as the report prints it and as its
// verdict reads it: rounded to three places
double ratio(const Receiver &a, const Receiver &b, const Column &c)
{
	return std::round(median(a.*c.values) / median(b.*c.values) * 1000) / 1000;
}

// The last CPU is the receivers' (and their spawner's), the one before it
// the sender's, the rest the harness's. On fewer than three CPUs all share:
// these sets stay empty, which sched_setaffinity refuses.
cpu_set_t receiverCpu, senderCpu;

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
void measure(Receiver &r, int sock)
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
		r.output.push_back((outputNs - sentNs) / 1e3);
		r.arrivalExit.push_back((exited - sentNs) / 1e3);
		r.anon.push_back(anon);
		r.waiting.push_back((double)faults);
		r.faults.push_back((double)(minorFaults - faults));
	} else if (ok && sending && outputNs && digits &&
		   sscanf(digits, "%lld %llu", &stamp, &seq) == 2 && seq <= sent) {
		r.ready.push_back((stamp - spawned) / 1e3);
		r.line.push_back((outputNs - spawned) / 1e3);
		r.clipped += seq <= sentBefore;
	} else
		r.failed++;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 201, opt;
	bool judged = false;
	std::vector<Receiver> rs{{"udprecv", {nullptr, nullptr}}};
	bool usage = false;
	while ((opt = getopt(argc, argv, "gn:f:H:r:")) != -1) {
		const char *eq = opt == 'r' ? strchr(optarg, '=') : nullptr;
		if (opt == 'g')
			judged = true;
		else if (opt == 'f' || opt == 'H') {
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
			"usage: udprecv_bench [-g] [-n runs] [-f floor] [-H hardened-floor] "
			"[-r name=receiver]... udprecv\n"
			"exit status: 1 if a run failed or the harness is too slow for this "
			"machine; with -g, 3 if a goal is not met\n");
		return 2;
	}
	rs[0].argv[0] = argv[optind];
	static const std::string port = std::to_string(udpPort);
	if (system("command -v nc.openbsd >/dev/null") == 0)
		rs.push_back({"nc", {"nc.openbsd", "-u", "-l", "-W", "1", port.c_str(), nullptr}});
	else
		printf("note: OpenBSD netcat (nc.openbsd) is not installed: skipped\n");
	Netns ns = enterNetns();
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (!ns.ok())
		errx(1, "no network namespace of its own: %s", ns.why().c_str());
	if (sock < 0)
		err(1, "socket");
	sem_init(&go, 0, 0);
	sem_init(&ended, 0, 0);
	cpu_set_t rest;
	CPU_ZERO(&rest);
	sched_getaffinity(0, sizeof(rest), &rest);
	std::string cpus; // as taskset -c takes them: 0-2,5
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (!CPU_ISSET(cpu, &rest))
			continue;
		int last = cpu;
		while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &rest))
			last++;
		cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu) +
			(last > cpu ? "-" + std::to_string(last) : "");
		cpu = last;
	}
	int allowed = CPU_COUNT(&rest);
	if (allowed >= 3) {
		for (cpu_set_t *one : {&receiverCpu, &senderCpu}) {
			int cpu = CPU_SETSIZE - 1;
			while (!CPU_ISSET(cpu, &rest))
				cpu--;
			CPU_SET(cpu, one);
			CPU_CLR(cpu, &rest);
		}
		sched_setaffinity(0, sizeof(rest), &rest);
	}
	// The ready runs, then the latency runs, the receivers taking turns in an
	// order shuffled each round, so that none always follows the same one.
	sending = true;
	std::thread s(sender, sock), w(spawner);
	std::vector<size_t> order;
	for (size_t j = 0; j < rs.size(); j++)
		order.push_back(j);
	std::mt19937 rng(1);
	for (int i = 0; i < 2 * runs; i++) {
		if (i == runs) {
			sending = false;
			s.join();
		}
		std::shuffle(order.begin(), order.end(), rng);
		for (size_t j : order)
			measure(rs[j], sock);
	}
	argvToRun = nullptr;
	sem_post(&go);
	w.join();
	printf("%d ready and %d latency runs per receiver, in shuffled turns, on the %d CPUs it "
	       "may use (%s) of %ld online%s\n\n",
	       runs, runs, allowed, cpus.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
	       allowed >= 3 ? ": the receivers on the last, the sender on the one before"
			    : ", all shared");
	// The figures and the goals; exit status 1 if runs failed or were clipped
	// too often, 3 if a goal it judges is not met.
	int status = 0;
	auto width = [](const Column &c) {
		return (int)(strlen(c.name) + (*c.unit ? 1 + strlen(c.unit) : 0));
	};
	int names = (int)strlen("medians");
	for (const Receiver &r : rs)
		names = std::max(names, (int)r.name.size());
	printf("%-*s", names, "medians");
	for (const Column &c : columns)
		printf("  %s%s%s", c.name, *c.unit ? " " : "", c.unit);
	printf("  %s\n", "clipped %");
	for (const Receiver &r : rs) {
		printf("%-*s", names, r.name.c_str());
		for (const Column &c : columns)
			printf("  %*.1f", width(c), median(r.*c.values));
		printf("  %9.1f\n", 100.0 * r.clipped / std::max<size_t>(1, r.ready.size()));
	}
	printf("\nready: when the datagram it printed was sent, from the spawn; spawn-to-line:\n"
	       "its line on the pipe, from the spawn; arrival-to-: from a datagram sent once it\n"
	       "waits; private: RssAnon then; faults waiting: its minor faults then; faults\n"
	       "after: the minor faults after that datagram; clipped: printed the first\n"
	       "datagram since the spawn\n");
	// Each receiver over each floor, and udprecv over each other receiver
	for (const Receiver &f : rs) {
		if (!f.floor)
			continue;
		int first = std::max(names, (int)(strlen("over the ") + f.name.size()));
		printf("\n%-*s", first, ("over the " + f.name).c_str());
		for (const Column &c : columns)
			if (*c.unit)
				printf("  %*s", width(c), c.name);
		printf("\n");
		for (const Receiver &r : rs) {
			if (r.floor)
				continue;
			printf("%-*s", first, r.name.c_str());
			for (const Column &c : columns)
				if (*c.unit)
					printf("  %*.3f", width(c), ratio(r, f, c));
			printf("\n");
		}
	}
	for (const Receiver &r : rs) {
		if (&r == &rs[0] || r.floor || r.name == "nc")
			continue;
		printf("\nudprecv over %s:", r.name.c_str());
		for (const Column &c : columns)
			if (*c.unit)
				printf("  %s %.3f", c.name, ratio(rs[0], r, c));
		printf("\n");
	}
	printf("\n");
	if (judged)
		printf("goals of the release build\n");
	else
		printf("goals: the release build's, and without -g they are not judged\n");
	for (const Column &c : columns)
		for (const Receiver &r : rs) {
			double q = ratio(rs[0], r, c);
			double bound = r.name == "floor" ? c.floor : r.name == "nc" ? c.nc : NAN;
			if (std::isnan(bound))
				continue;
			double over = median(rs[0].*c.values) - median(r.*c.values);
			printf("  %-17s / %-6s %6.3f  (%+8.1f %s)", c.name, r.name.c_str(), q, over,
			       c.unit);
			if (judged) {
				printf("  <= %.3f  %s", bound, q <= bound ? "met" : "NOT MET");
				status = q > bound ? 3 : status;
			}
			printf("\n");
		}
	for (const Receiver &r : rs)
		if (r.failed || r.clipped * 20 > (int)r.ready.size()) {
			printf("%s: %d runs failed, %d of %zu ready runs clipped%s\n",
			       r.name.c_str(), r.failed, r.clipped, r.ready.size(),
			       r.failed ? "" : ": the harness is too slow to judge ready here");
			status = 1;
		}
	return status;
}
