// Measures receivers as a caller sees them, in a network namespace.
// Ready runs: a sender thread on a CPU of its own sends datagrams without
// pause, each stamped with its number and send time, while a thread that
// only waits spawns the receiver on another CPU; the stamp it prints less
// the spawn time is when it was ready. Latency runs: once the receiver waits, its private memory
// is read and one datagram is sent; the times to its line and to its exit
// are what a caller waits.
#include "netns.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

const int limitMs = 5000;
const size_t ring = 1 << 20; // send times of the last datagrams, by number

struct Receiver {
	Receiver(std::string n, std::vector<std::string> a) : name(n), argv(a)
	{
	}
	std::string name;
	std::vector<std::string> argv;
	std::vector<double> ready, output, arrivalExit, anon; // µs, KB
	int clipped = 0, failed = 0;
};

// The figures, and the goals of the release build, in one place:
// udprecv's median in a column over another receiver's is at most the bound.
struct Column {
	const char *name, *unit;
	std::vector<double> Receiver::*values;
	int decimals;
};
const Column columns[] = {
	{"ready", "µs", &Receiver::ready, 0},
	{"arrival-to-output", "µs", &Receiver::output, 1},
	{"arrival-to-exit", "µs", &Receiver::arrivalExit, 1},
	{"private", "KB", &Receiver::anon, 0},
};
const struct {
	size_t column;
	const char *than;
	double bound;
} goals[] = {
	{0, "floor", 1.10}, {1, "floor", 1.10}, {2, "floor", 1.25},
	{0, "nc", 0.35},    {3, "nc", 0.50},    {2, "nc", 0.80},
};

long long nowNs()
{
	using namespace std::chrono;
	return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The receivers' CPU (and their spawner's) and the sender's; the harness
// has the rest, and all are shared on fewer than three CPUs.
int receiverCpu = -1, senderCpu = -1;

void pin(int cpu)
{
	cpu_set_t s;
	CPU_ZERO(&s);
	CPU_SET(cpu, &s);
	if (cpu >= 0)
		sched_setaffinity(0, sizeof(s), &s);
}

void splitCpus()
{
	cpu_set_t rest;
	if (sched_getaffinity(0, sizeof(rest), &rest) != 0 || CPU_COUNT(&rest) < 3)
		return;
	for (int *cpu : {&receiverCpu, &senderCpu}) {
		for (*cpu = CPU_SETSIZE - 1; !CPU_ISSET(*cpu, &rest); --*cpu) {
		}
		CPU_CLR(*cpu, &rest);
	}
	sched_setaffinity(0, sizeof(rest), &rest);
}

std::atomic<bool> sending{false}, stop{false};
std::atomic<unsigned long long> sent{0};
std::vector<std::atomic<long long>> sentAt(ring);

void sender(int sock)
{
	pin(senderCpu);
	struct sockaddr_in to = port9000("127.0.0.1");
	char d[32];
	while (!stop) {
		if (!sending) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			continue;
		}
		unsigned long long seq = sent;
		long long t = nowNs();
		sentAt[seq % ring] = t;
		int n = snprintf(d, sizeof(d), "%lld %llu ", t, seq);
		memset(d + n, 'x', sizeof(d) - n);
		sendto(sock, d, sizeof(d), 0, (struct sockaddr *)&to, sizeof(to));
		sent = seq + 1;
	}
}

// What the spawner is to run, and what it saw: pid is 0 until the spawn,
// ended false until the receiver has ended.
struct Job {
	std::vector<char *> argv;
	posix_spawn_file_actions_t files;
	std::atomic<pid_t> pid{0};
	std::atomic<bool> ended{false};
	long long spawned = 0, exited = 0;
	int status = 0;
} job;
sem_t go;

void spawner()
{
	pin(receiverCpu);
	while (sem_wait(&go) == 0 && !stop) {
		pid_t pid;
		job.spawned = nowNs();
		if (posix_spawnp(&pid, job.argv[0], &job.files, nullptr, job.argv.data(),
				 environ) != 0)
			pid = -1;
		job.pid = pid;
		job.status = -1;
		if (pid > 0)
			waitpid(pid, &job.status, 0);
		job.exited = nowNs();
		job.ended = true;
	}
}

// RssAnon of pid in KB once it has 0.0.0.0:9000 bound and sleeps in its
// wait, or NAN if that does not come within the time limit.
double waitingAnon(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid) + "/";
	char line[512];
	for (long long end = nowNs() + limitMs * 1000000LL; pid > 0 && nowNs() < end; usleep(100)) {
		FILE *f = fopen((proc + "stat").c_str(), "r");
		bool asleep = f && fgets(line, sizeof(line), f) && strstr(line, ") S ");
		if (f)
			fclose(f);
		if (!asleep || !port9000Bound(pid) || !(f = fopen((proc + "status").c_str(), "r")))
			continue;
		double kb = NAN;
		while (fgets(line, sizeof(line), f) && sscanf(line, "RssAnon: %lf kB", &kb) != 1) {
		}
		fclose(f);
		return kb;
	}
	return NAN;
}

// Has the spawner start r, with stdout on a pipe; returns its read end.
int start(Receiver &r)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0) {
		perror("pipe2");
		exit(1);
	}
	job.argv.clear();
	for (std::string &a : r.argv)
		job.argv.push_back(&a[0]);
	job.argv.push_back(nullptr);
	posix_spawn_file_actions_init(&job.files);
	posix_spawn_file_actions_addopen(&job.files, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&job.files, out[1], 1);
	posix_spawn_file_actions_addopen(&job.files, 2, "/dev/null", O_WRONLY, 0);
	job.pid = 0;
	job.ended = false;
	sem_post(&go);
	while (job.pid == 0)
		std::this_thread::yield();
	close(out[1]);
	return out[0];
}

// Waits for the receiver's end, killing it after the time limit, and
// returns what it printed, or "" if it failed.
std::string finish(Receiver &r, int out)
{
	for (long long end = nowNs() + limitMs * 1000000LL; !job.ended && nowNs() < end;)
		usleep(50);
	if (!job.ended && job.pid > 0)
		kill(job.pid, SIGKILL);
	while (!job.ended)
		usleep(50);
	posix_spawn_file_actions_destroy(&job.files);
	char buf[4096] = "";
	ssize_t len = read(out, buf, sizeof(buf) - 1);
	close(out);
	bool ok = WIFEXITED(job.status) && WEXITSTATUS(job.status) == 0 && len > 0;
	r.failed += !ok;
	return ok ? buf : "";
}

void readyRun(Receiver &r)
{
	long long stamp;
	unsigned long long seq;
	std::string text = finish(r, start(r));
	size_t digits = text.find_first_of("0123456789");
	if (text.empty())
		return;
	if (digits == std::string::npos ||
	    sscanf(text.c_str() + digits, "%lld %llu", &stamp, &seq) != 2 ||
	    sent - seq > ring / 2) {
		r.failed++;
		return;
	}
	r.ready.push_back((stamp - job.spawned) / 1e3);
	r.clipped += seq == 0 || sentAt[(seq - 1) % ring] <= job.spawned;
}

void latencyRun(Receiver &r, int sock)
{
	int out = start(r);
	double anon = job.pid > 0 ? waitingAnon(job.pid) : NAN;
	struct pollfd p = {out, POLLIN, 0};
	struct sockaddr_in to = port9000("127.0.0.1");
	long long sentNs = nowNs(), outputNs = 0;
	if (!std::isnan(anon) &&
	    sendto(sock, "latency", 7, 0, (struct sockaddr *)&to, sizeof(to)) == 7 &&
	    poll(&p, 1, limitMs) == 1)
		outputNs = nowNs();
	if (!finish(r, out).empty() && outputNs) {
		r.output.push_back((outputNs - sentNs) / 1e3);
		r.arrivalExit.push_back((job.exited - sentNs) / 1e3);
		r.anon.push_back(anon);
	}
}

// True if the ELF file asks for no program interpreter: a static binary,
// as the release build is.
bool isStatic(const char *path)
{
	ElfW(Ehdr) h;
	ElfW(Phdr) ph;
	FILE *f = fopen(path, "rb");
	bool interp = !f || fread(&h, sizeof(h), 1, f) != 1 || memcmp(h.e_ident, ELFMAG, SELFMAG);
	for (int i = 0; !interp && i < h.e_phnum; i++)
		interp = fseek(f, (long)(h.e_phoff + i * h.e_phentsize), SEEK_SET) != 0 ||
			 fread(&ph, sizeof(ph), 1, f) != 1 || ph.p_type == PT_INTERP;
	if (f)
		fclose(f);
	return !interp;
}

// Prints the figures and the goals; returns the exit status: 1 if runs
// failed or were clipped too often, 3 if a static udprecv misses a goal.
int report(const std::vector<Receiver> &rs, bool judged)
{
	int status = 0;
	printf("%-16s", "medians");
	for (const Column &c : columns)
		printf(" %18s", c.name);
	printf(" %10s\n%-16s", "clipped", "");
	for (const Column &c : columns)
		printf(" %*s", 18 + (int)strlen(c.unit) - 2, c.unit); // µ takes two bytes
	printf(" %10s\n", "%");
	for (const Receiver &r : rs) {
		printf("%-16s", r.name.c_str());
		for (const Column &c : columns)
			printf(" %18.*f", c.decimals, median(r.*c.values));
		printf(" %10.1f\n", 100.0 * r.clipped / std::max<size_t>(1, r.ready.size()));
	}
	printf("\nready: spawn until bound; clipped: runs that printed the first datagram sent\n"
	       "since the spawn; arrival-to-: from one datagram, sent once the receiver waits,\n"
	       "to its line and to its exit; private: RssAnon while it waits\n"
	       "\ngoals of the release build\n");
	for (const auto &g : goals)
		for (const Receiver &r : rs)
			if (r.name == g.than) {
				const Column &c = columns[g.column];
				double q = median(rs[0].*c.values) / median(r.*c.values);
				printf("  %-17s / %-6s %6.2f  <= %.2f  %s\n", c.name, g.than, q,
				       g.bound, q <= g.bound ? "met" : "NOT MET");
				status = q > g.bound && judged ? 3 : status;
			}
	if (!judged)
		printf("note: %s is linked dynamically: the goals are the release build's, "
		       "reported here, not judged\n",
		       rs[0].argv[0].c_str());
	for (const Receiver &r : rs)
		if (r.failed || r.clipped * 20 > (int)r.ready.size()) {
			printf("%s: %d runs failed, %d of %zu ready runs clipped%s\n",
			       r.name.c_str(), r.failed, r.clipped, r.ready.size(),
			       r.failed ? ""
					: ": the harness is too slow to judge ready on this "
					  "machine");
			status = 1;
		}
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 201, c;
	std::vector<Receiver> rs{{"udprecv", {}}};
	while ((c = getopt(argc, argv, "n:f:c:")) != -1)
		if (c == 'f')
			rs.push_back({"floor", {optarg}});
		else if (c == 'c' && strchr(optarg, '='))
			rs.push_back({std::string(optarg, strchr(optarg, '=')),
				      {strchr(optarg, '=') + 1}});
		else if (c != 'n' || (runs = atoi(optarg)) < 1)
			optind = argc; // usage
	if (argc - optind != 1) {
		fprintf(stderr,
			"usage: udprecv_bench [-n runs] [-f floor] [-c name=udprecv]... udprecv\n"
			"exit status: 0; 1 if a run failed or the harness is too slow for "
			"this machine; 3 if a static udprecv misses a goal\n");
		return 2;
	}
	rs[0].argv = {argv[optind]};
	if (system("command -v nc.openbsd >/dev/null") == 0)
		rs.push_back({"nc", {"nc.openbsd", "-u", "-l", "-W", "1", "9000"}});
	else
		printf("note: OpenBSD netcat (nc.openbsd) is not installed: skipped\n");
	std::string why = enterNetns();
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (!why.empty() || sock < 0) {
		fprintf(stderr, "udprecv_bench: no network namespace of its own: %s\n",
			why.c_str());
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	sem_init(&go, 0, 0);
	splitCpus();
	std::thread s(sender, sock), w(spawner);
	// The receivers take turns in an order shuffled each round, so that
	// none always follows the same one.
	std::vector<size_t> order(rs.size());
	std::mt19937 rng(1);
	for (bool ready : {true, false}) {
		sending = ready;
		for (int i = 0; i < runs; i++) {
			for (size_t j = 0; j < order.size(); j++)
				order[j] = j;
			std::shuffle(order.begin(), order.end(), rng);
			for (size_t j : order)
				ready ? readyRun(rs[j]) : latencyRun(rs[j], sock);
		}
	}
	stop = true;
	sem_post(&go);
	s.join();
	w.join();
	struct utsname u;
	uname(&u);
	printf("%d ready and %d latency runs per receiver, in shuffled turns, in a network "
	       "namespace\nmachine: %ld CPUs, %s %s %s\n\n",
	       runs, runs, sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release, u.machine);
	return report(rs, isStatic(argv[optind]));
}
