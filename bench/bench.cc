// Measures receivers as a caller sees them, in a network namespace.
// Ready runs: a sender thread on a CPU of its own sends datagrams without
// pause, each stamped with its number and send time, while a thread that
// only waits spawns the receiver on another CPU; the stamp it prints less
// the spawn time is when it was ready. Latency runs: once the receiver
// waits, its private memory is read and one datagram is sent; the times
// to its line and to its exit are what a caller waits.
#include "netns.h"

#include <elf.h>
#include <fcntl.h>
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
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

const long long limitNs = 5000000000LL;
const size_t ring = 1 << 20; // send times of the last datagrams, by number

struct Receiver {
	Receiver(std::string n, std::vector<std::string> a) : name(n), argv(a)
	{
	}
	std::string name;
	std::vector<std::string> argv;
	std::vector<double> ready, exit, output, arrivalExit, anon; // µs, KB
	int clipped = 0, failed = 0;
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

// The sender's CPU and the receivers' (and their spawner's); the harness
// has the rest. Unpinned on fewer than three CPUs.
int senderCpu = -1, receiverCpu = -1;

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
	cpu_set_t all, rest;
	CPU_ZERO(&rest);
	if (sched_getaffinity(0, sizeof(all), &all) != 0 || CPU_COUNT(&all) < 3)
		return;
	for (int c = CPU_SETSIZE - 1; c >= 0; c--)
		if (CPU_ISSET(c, &all) && receiverCpu < 0)
			receiverCpu = c;
		else if (CPU_ISSET(c, &all) && senderCpu < 0)
			senderCpu = c;
		else if (CPU_ISSET(c, &all))
			CPU_SET(c, &rest);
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
	for (long long end = nowNs() + limitNs; nowNs() < end; usleep(100)) {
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
	for (long long end = nowNs() + limitNs; !job.ended && nowNs() < end;)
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
	r.exit.push_back((job.exited - job.spawned) / 1e3);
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
	    poll(&p, 1, limitNs / 1000000) == 1)
		outputNs = nowNs();
	if (!finish(r, out).empty() && outputNs) {
		r.output.push_back((outputNs - sentNs) / 1e3);
		r.arrivalExit.push_back((job.exited - sentNs) / 1e3);
		r.anon.push_back(anon);
	}
}

std::string machine()
{
	struct utsname u;
	uname(&u);
	return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " + u.sysname + " " +
	       u.release + " " + u.machine;
}

// The table's columns: heading, unit, figures, decimals.
struct Column {
	const char *name, *unit;
	std::vector<double> Receiver::*values;
	int decimals;
};
const Column columns[] = {
	{"ready", "µs", &Receiver::ready, 0},
	{"spawn-to-exit", "µs", &Receiver::exit, 0},
	{"arrival-to-output", "µs", &Receiver::output, 1},
	{"arrival-to-exit", "µs", &Receiver::arrivalExit, 1},
	{"private", "KB", &Receiver::anon, 0},
	{"clipped", "%", nullptr, 1},
};

// The goals, for the release build: udprecv's median in a column over
// another receiver's.
const struct {
	size_t column;
	const char *than;
	double bound;
} goals[] = {
	{0, "floor", 1.10}, {2, "floor", 1.10}, {3, "floor", 1.25},
	{0, "nc", 0.35},    {4, "nc", 0.50},    {3, "nc", 0.80},
};

// True if the ELF file asks for no program interpreter: a static binary,
// as the release build is.
bool isStatic(const char *path)
{
	unsigned char b[4096];
	FILE *f = fopen(path, "rb");
	size_t n = f ? fread(b, 1, sizeof(b), f) : 0;
	if (f)
		fclose(f);
	if (n < sizeof(Elf64_Ehdr) || memcmp(b, ELFMAG, SELFMAG) != 0)
		return false;
	bool wide = b[EI_CLASS] == ELFCLASS64;
	const Elf64_Ehdr *h64 = (const Elf64_Ehdr *)b;
	const Elf32_Ehdr *h32 = (const Elf32_Ehdr *)b;
	size_t off = wide ? h64->e_phoff : h32->e_phoff;
	size_t size = wide ? h64->e_phentsize : h32->e_phentsize;
	size_t count = wide ? h64->e_phnum : h32->e_phnum;
	if (off + size * count > n)
		return false;
	for (size_t i = 0; i < count; i++) {
		const unsigned char *ph = b + off + i * size;
		if ((wide ? ((const Elf64_Phdr *)ph)->p_type : ((const Elf32_Phdr *)ph)->p_type) ==
		    PT_INTERP)
			return false;
	}
	return true;
}

double ratio(const Receiver &a, const Receiver &b, const Column &c)
{
	return median(a.*c.values) / median(b.*c.values);
}

// A row of the tables: its first cell, then a cell for each column.
void row(const std::string &first, const std::function<std::string(const Column &)> &cell)
{
	printf("%-21s", first.c_str());
	for (const Column &c : columns)
		printf(" %17s", cell(c).c_str());
	printf("\n");
}

std::string figure(double v, int decimals)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%.*f", decimals, v);
	return std::isnan(v) ? "-" : buf;
}

void print(const std::vector<Receiver> &rs)
{
	row("medians", [](const Column &c) { return c.name; });
	row("", [](const Column &c) { return c.unit; });
	for (const Receiver &r : rs)
		row(r.name, [&](const Column &c) {
			return c.values ? figure(median(r.*c.values), c.decimals)
					: figure(100.0 * r.clipped /
							 std::max<size_t>(1, r.ready.size()),
						 1);
		});
	printf("\n");
	row("udprecv / receiver", [](const Column &c) { return c.values ? c.name : ""; });
	for (size_t j = 1; j < rs.size(); j++)
		row(rs[j].name, [&](const Column &c) {
			return c.values ? figure(ratio(rs[0], rs[j], c), 2) : "";
		});
	printf("\nready: spawn until bound; clipped: runs that printed the first datagram sent\n"
	       "since the spawn; arrival-to-: from one datagram, sent once the receiver waits,\n"
	       "to its line and to its exit; private: RssAnon while it waits\n");
}

// Prints the goals; false if one is not met.
bool goalsMet(const std::vector<Receiver> &rs)
{
	bool met = true;
	printf("\ngoals of the release build\n");
	for (const auto &g : goals)
		for (const Receiver &r : rs)
			if (r.name == g.than) {
				double q = ratio(rs[0], r, columns[g.column]);
				printf("  %-17s / %-20s %6.2f  <= %.2f  %s\n",
				       columns[g.column].name, g.than, q, g.bound,
				       q <= g.bound ? "met" : "NOT MET");
				met &= q <= g.bound;
			}
	return met;
}

// Prints the receivers whose runs failed or were clipped too often; false
// if there is one.
bool runsSound(const std::vector<Receiver> &rs)
{
	bool sound = true;
	for (const Receiver &r : rs) {
		if (r.failed)
			printf("%s: %d runs failed\n", r.name.c_str(), r.failed);
		else if (r.clipped * 20 > (int)r.ready.size())
			printf("%s: %d of %zu ready runs clipped: the harness is too slow to judge "
			       "ready on this machine\n",
			       r.name.c_str(), r.clipped, r.ready.size());
		sound &= !r.failed && r.clipped * 20 <= (int)r.ready.size();
	}
	return sound;
}

[[noreturn]] void usage()
{
	fprintf(stderr,
		"usage: udprecv_bench [-H] [-n runs] [-f floor] [-c name=binary]... udprecv\n"
		"-H: where no network namespace can be made, use the host's loopback\n"
		"-c: another build of udprecv, measured beside it under that name\n"
		"exit status: 0; 1 if a run failed or the harness is too slow for this "
		"machine; 3 if a goal is not met by a static udprecv, the release build\n");
	exit(2);
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 201, c;
	bool host = false;
	std::vector<Receiver> rs{{"udprecv", {}}};
	while ((c = getopt(argc, argv, "Hn:f:c:")) != -1)
		if (c == 'H')
			host = true;
		else if (c == 'f')
			rs.push_back({"floor", {optarg}});
		else if (c == 'c' && strchr(optarg, '='))
			rs.push_back({std::string(optarg, strchr(optarg, '=')),
				      {strchr(optarg, '=') + 1}});
		else if (c != 'n' || (runs = atoi(optarg)) < 1)
			usage();
	if (argc - optind != 1)
		usage();
	rs[0].argv = {argv[optind]};
	std::vector<std::string> notes;
	for (const char *peer : {"nc.openbsd", "socat"})
		if (system(("command -v " + std::string(peer) + " >/dev/null").c_str()) != 0)
			notes.push_back(std::string(peer) + " is not installed: skipped");
		else if (peer[0] == 'n')
			rs.push_back({"nc", {peer, "-u", "-l", "-W", "1", "9000"}});
		else
			rs.push_back({"socat", {peer, "-u", "UDP4-RECVFROM:9000", "STDOUT"}});
	std::string why = enterNetns();
	if (!why.empty() && !host) {
		fprintf(stderr,
			"udprecv_bench: no network namespace (%s); -H would send to "
			"whatever holds the host's port 9000\n",
			why.c_str());
		return 1;
	}
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0) {
		perror("socket");
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	sem_init(&go, 0, 0);
	splitCpus();
	std::thread s(sender, sock), w(spawner);
	// The receivers take turns in an order shuffled each round, so that
	// none always follows the same one (socat leaves the caches cold).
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

	printf("%d ready and %d latency runs per receiver, in shuffled turns, %s\nmachine: %s\n\n",
	       runs, runs, why.empty() ? "in a network namespace" : "ON THE HOST'S LOOPBACK (-H)",
	       machine().c_str());
	print(rs);
	bool met = goalsMet(rs);
	if (!isStatic(argv[optind]))
		notes.push_back(std::string(argv[optind]) +
				" is linked dynamically: the goals are the release build's, "
				"reported here, not judged");
	for (const std::string &n : notes)
		printf("note: %s\n", n.c_str());
	return !runsSound(rs) ? 1 : met || !isStatic(argv[optind]) ? 0 : 3;
}
