// Measures receivers as a caller sees them: from the spawn until the port
// is bound, until the process has ended, and its memory.
//
// Each run spawns a receiver with stdout on a pipe and sends it datagrams
// to 127.0.0.1:9000 without pause, each carrying its send time in
// nanoseconds since the spawn, until the receiver ends. The datagram it
// prints is the first one queued after its bind, so its time is when the
// port was first bound, to within one send.
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

const double timeLimitNs = 5e9;

struct Receiver {
	std::string name;
	std::vector<std::string> argv;
	size_t size = 0; // bytes in each datagram; the send time needs a few
	std::vector<double> ready, exit, sinceReady, anon, rss;
	int failed = 0;
};

Receiver receiver(const std::string &name, const std::vector<std::string> &argv, size_t size)
{
	Receiver r;
	r.name = name;
	r.argv = argv;
	r.size = size;
	return r;
}

double nowNs()
{
	return std::chrono::duration<double, std::nano>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

double median(std::vector<double> v)
{
	if (v.empty())
		return NAN;
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string onPath(const char *name)
{
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t at = 0;
	while (at <= dirs.size()) {
		size_t end = dirs.find(':', at);
		if (end == std::string::npos)
			end = dirs.size();
		std::string f = dirs.substr(at, end - at) + "/" + name;
		if (access(f.c_str(), X_OK) == 0)
			return f;
		at = end + 1;
	}
	return "";
}

// The value of the line "key: N kB" in a /proc file of pid.
double procKb(pid_t pid, const char *file, const char *key)
{
	std::string path = "/proc/" + std::to_string(pid) + "/" + file;
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return NAN;
	std::string format = std::string(key) + ": %lf kB";
	char line[256];
	double kb = NAN;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, format.c_str(), &kb) == 1)
			break;
	fclose(f);
	return kb;
}

// True once pid has 0.0.0.0:9000 bound and sleeps, in its wait for a
// datagram.
bool waiting(pid_t pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	char stat[512] = "";
	if (FILE *f = fopen(path.c_str(), "r")) {
		if (!fgets(stat, sizeof(stat), f))
			stat[0] = '\0';
		fclose(f);
	}
	const char *state = strrchr(stat, ')');
	return state && strncmp(state, ") S", 3) == 0 && port9000Bound(pid);
}

// The receivers run on a CPU of their own and the harness on the others,
// so that a receiver still busy after its bind does not hold up the sends
// that tell when it bound. Both masks are empty on a single CPU.
cpu_set_t receiverCpu, harnessCpus;

void splitCpus()
{
	CPU_ZERO(&receiverCpu);
	CPU_ZERO(&harnessCpus);
	cpu_set_t all;
	if (sched_getaffinity(0, sizeof(all), &all) != 0 || CPU_COUNT(&all) < 2)
		return;
	for (int c = CPU_SETSIZE - 1; c >= 0; c--)
		if (CPU_ISSET(c, &all)) {
			if (CPU_COUNT(&receiverCpu) == 0)
				CPU_SET(c, &receiverCpu);
			else
				CPU_SET(c, &harnessCpus);
		}
}

void runOn(const cpu_set_t &cpus)
{
	if (CPU_COUNT(&cpus) > 0)
		sched_setaffinity(0, sizeof(cpus), &cpus);
}

// One run of r. With traced, its memory is read instead of its times:
// its private memory once it waits, before anything is sent, and its
// resident set in a stop as it exits.
void once(Receiver &r, int sock, bool traced)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0) {
		perror("pipe2");
		exit(1);
	}
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&fa, out[1], 1);
	posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
	std::vector<char *> argv;
	for (std::string &a : r.argv)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);

	struct sockaddr_in to = port9000("127.0.0.1");
	std::string payload(std::max<size_t>(r.size, 32), 'x');

	pid_t pid;
	runOn(receiverCpu); // which the receiver inherits
	double t0 = nowNs();
	if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
		fprintf(stderr, "cannot run %s\n", argv[0]);
		exit(1);
	}
	runOn(harnessCpus);
	close(out[1]);
	posix_spawn_file_actions_destroy(&fa);
	if (traced && ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACEEXIT) != 0) {
		perror("ptrace");
		exit(1);
	}

	double t, exitNs = NAN, rss = NAN, anon = NAN;
	if (traced) {
		while (!waiting(pid) && nowNs() - t0 < timeLimitNs)
			usleep(100);
		anon = procKb(pid, "status", "RssAnon");
	}
	for (;;) {
		t = nowNs() - t0;
		int k = snprintf(&payload[0], payload.size(), "%.0f", t);
		if (r.size > (size_t)k)
			payload[k] = 'x';
		sendto(sock, payload.data(), r.size, 0, (struct sockaddr *)&to, sizeof(to));
		if (traced) {
			int st;
			if (waitpid(pid, &st, WNOHANG | __WALL) == pid) {
				if (st >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
					rss = procKb(pid, "smaps_rollup", "Rss");
					ptrace(PTRACE_DETACH, pid, 0, 0);
					break;
				}
				// any other stop: pass its signal on
				ptrace(PTRACE_CONT, pid, 0, WSTOPSIG(st));
			}
		} else {
			siginfo_t si = {};
			if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
			    si.si_pid == pid) {
				exitNs = nowNs() - t0;
				break;
			}
		}
		if (t > timeLimitNs) {
			kill(pid, SIGKILL);
			break;
		}
	}
	int st;
	waitpid(pid, &st, __WALL);
	char buf[65536 + 64];
	ssize_t n, len = 0;
	while ((n = read(out[0], buf + len, sizeof(buf) - 1 - len)) > 0)
		len += n;
	close(out[0]);
	buf[len] = '\0';

	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || len == 0) {
		r.failed++;
		return;
	}
	if (traced) {
		r.anon.push_back(anon);
		r.rss.push_back(rss);
		return;
	}
	r.exit.push_back(exitNs);
	const char *d = strpbrk(buf, "0123456789");
	if (r.size > 0 && d) {
		double ready = strtod(d, nullptr);
		r.ready.push_back(ready);
		r.sinceReady.push_back(exitNs - ready);
	}
}

// A figure, or "-" where none was measured.
std::string figure(double v, int decimals)
{
	if (std::isnan(v))
		return "-";
	char buf[32];
	snprintf(buf, sizeof(buf), "%.*f", decimals, v);
	return buf;
}

void row(const Receiver &r)
{
	printf("%-30s %8s %8s %8s %8s %8s\n", r.name.c_str(),
	       figure(median(r.ready) / 1e6, 3).c_str(), figure(median(r.exit) / 1e6, 3).c_str(),
	       figure(median(r.sinceReady) / 1e6, 3).c_str(), figure(median(r.anon), 0).c_str(),
	       figure(median(r.rss), 0).c_str());
}

void ratio(const char *what, double q)
{
	printf("  %-34s %6.2f\n", what, q);
}

// Prints whether q meets its bound; false if not.
bool goal(const char *what, double q, double bound)
{
	bool met = q <= bound;
	printf("  %-34s %6.2f  <= %.2f  %s\n", what, q, bound, met ? "met" : "NOT MET");
	return met;
}

std::string machine()
{
	std::string model = "unknown processor";
	if (FILE *f = fopen("/proc/cpuinfo", "r")) {
		char line[256];
		while (fgets(line, sizeof(line), f))
			if (strncmp(line, "model name", 10) == 0) {
				const char *v = strchr(line, ':');
				model = v ? v + 2 : line;
				model.erase(model.find_last_not_of("\n ") + 1);
				break;
			}
		fclose(f);
	}
	struct utsname u;
	uname(&u);
	return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " +
	       u.sysname + " " + u.release;
}

void usage()
{
	fprintf(stderr, "usage: udprecv_bench [-n runs] [-f floor] [-p plain] udprecv\n"
			"exit status: 0, 1 if a run failed, 3 if a goal was not met\n");
	exit(2);
}

const Receiver *find(const std::vector<Receiver> &rs, const std::string &name)
{
	for (const Receiver &r : rs)
		if (r.name == name)
			return &r;
	return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 201;
	const char *floor = nullptr, *plain = nullptr;
	int c;
	while ((c = getopt(argc, argv, "n:f:p:")) != -1) {
		if (c == 'f')
			floor = optarg;
		else if (c == 'p')
			plain = optarg;
		else if (c != 'n' || (runs = atoi(optarg)) < 1)
			usage();
	}
	if (argc - optind != 1)
		usage();
	const char *udprecv = argv[optind];

	std::string why = enterNetns();
	std::string where = why.empty() ? "in a network namespace of its own"
					: "on the host's loopback (" + why + ")";

	const size_t small = 32;
	std::vector<Receiver> rs = {receiver("udprecv", {udprecv}, small)};
	std::vector<std::string> notes;
	if (plain)
		rs.push_back(receiver("udprecv, plain entry", {plain}, small));
	if (floor)
		rs.push_back(receiver("floor", {floor}, small));
	else
		notes.push_back("no floor receiver for this target: skipped");
	std::string nc = onPath("nc.openbsd");
	if (nc.empty())
		notes.push_back("OpenBSD netcat (nc.openbsd) is not installed: skipped");
	else
		rs.push_back(receiver("nc", {nc, "-u", "-l", "-W", "1", "9000"}, small));
	std::string socat = onPath("socat");
	if (socat.empty())
		notes.push_back("socat is not installed: skipped");
	else
		rs.push_back(
			receiver("socat", {socat, "-u", "UDP4-RECVFROM:9000", "STDOUT"}, small));
	size_t peers = rs.size();
	for (size_t size : {(size_t)0, (size_t)1024, (size_t)65507})
		rs.push_back(receiver("udprecv, " + std::to_string(size) + "-byte datagrams",
				      {udprecv}, size));

	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0) {
		perror("socket");
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	splitCpus();
	runOn(harnessCpus);
	// Receivers take turns, and the turn's first place moves each run.
	// The memory runs that follow leave out the size sweep.
	int memoryRuns = std::max(5, runs / 10);
	for (int i = 0; i < runs + memoryRuns; i++)
		for (size_t j = 0; j < rs.size(); j++) {
			size_t k = (i + j) % rs.size();
			if (i >= runs && k >= peers)
				continue;
			once(rs[k], sock, i >= runs);
		}

	printf("%d runs per receiver, taking turns, %s\n", runs, where.c_str());
	printf("machine: %s\n\n", machine().c_str());
	printf("%-30s %8s %8s %8s %8s %8s\n", "medians", "ready", "exit", "ready-to", "private",
	       "RSS at");
	printf("%-30s %8s %8s %8s %8s %8s\n", "", "ms", "ms", "exit ms", "KB", "exit KB");
	for (size_t j = 0; j < rs.size(); j++) {
		if (j == peers)
			printf("\n");
		row(rs[j]);
	}
	printf("\nready: spawn until the port is bound; exit: spawn until it has ended;\n"
	       "private: RssAnon while it waits for its datagram; RSS at exit: its resident set\n"
	       "in a stop as it exits (smaps_rollup); both from %d further runs of the first "
	       "rows.\n"
	       "-: not measured; 0-byte datagrams carry no send time, so they give no ready.\n\n",
	       memoryRuns);

	const Receiver &u = rs[0];
	for (size_t j = 1; j < peers; j++) {
		const Receiver &p = rs[j];
		printf("udprecv / %s\n", p.name.c_str());
		ratio("time-to-ready", median(u.ready) / median(p.ready));
		ratio("spawn-to-exit", median(u.exit) / median(p.exit));
		ratio("ready-to-exit", median(u.sinceReady) / median(p.sinceReady));
		ratio("private memory waiting", median(u.anon) / median(p.anon));
		ratio("RSS at exit", median(u.rss) / median(p.rss));
	}
	printf("\nudprecv by datagram size: spawn-to-exit / that of 0 bytes\n");
	for (size_t j = peers; j < rs.size(); j++)
		ratio(rs[j].name.c_str(), median(rs[j].exit) / median(rs[peers].exit));

	bool met = true;
	printf("\ngoals\n");
	if (const Receiver *f = find(rs, "floor"))
		met &= goal("time-to-ready / floor", median(u.ready) / median(f->ready), 1.10);
	if (const Receiver *n = find(rs, "nc")) {
		met &= goal("time-to-ready / nc", median(u.ready) / median(n->ready), 0.35);
		met &= goal("private memory waiting / nc", median(u.anon) / median(n->anon), 0.5);
	}
	// the noise of one run, as the size sweep shows it
	if (const Receiver *p = find(rs, "udprecv, plain entry"))
		met &= goal("spawn-to-exit / plain entry", median(u.exit) / median(p->exit), 1.05);
	for (const std::string &n : notes)
		printf("note: %s\n", n.c_str());

	int status = met ? 0 : 3;
	for (const Receiver &r : rs)
		if (r.failed) {
			printf("%s: %d runs failed\n", r.name.c_str(), r.failed);
			status = 1;
		}
	return status;
}
