#include "harness.h"

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "under_test.h"

namespace {

// How long a run may take to bind and to end: UDPRECV_WAIT seconds, 10 by
// default, which the mutation check shortens.
const int waitMs = [] {
	const char *s = getenv("UDPRECV_WAIT");
	return s && atoi(s) > 0 ? atoi(s) * 1000 : 10000;
}();
const uid_t nobody = 65534;
bool timedOut = false;

long nowMs()
{
	using namespace std::chrono;
	return (long)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What fd gives until its end, or until endMs: a process that left its
// group may still hold the pipe.
std::string slurp(int fd, long endMs)
{
	std::string s;
	char buf[4096];
	ssize_t n = 1;
	struct pollfd pfd = {fd, POLLIN, 0};
	while (n > 0 && poll(&pfd, 1, (int)std::max(0L, endMs - nowMs())) == 1 &&
	       (n = read(fd, buf, sizeof(buf))) > 0)
		s.append(buf, n);
	return s;
}

// A call that the filter denies: the system call nr, with the low words
// of its first two arguments equal to arg0 and arg1, unless they are any.
const long any = -1;
struct Denied {
	long nr;
	long arg0;
	long arg1 = any;
};

// The system calls that make call, on this architecture.
std::vector<Denied> calls(Call call)
{
	std::vector<Denied> d;
	auto add = [&d](long nr, long arg0, long arg1 = any) { d.push_back({nr, arg0, arg1}); };
#ifdef SYS_socketcall // s390x, and others, may go through socketcall
	const long socketcall = SYS_socketcall;
#else
	const long socketcall = -1;
#endif
	switch (call) {
	case Call::Socket:
		add(SYS_socket, any);
		add(socketcall, SYS_SOCKET);
		break;
	case Call::Bind:
		add(SYS_bind, any);
		add(socketcall, SYS_BIND);
		break;
	case Call::Recvfrom:
		add(SYS_recvfrom, any);
		add(socketcall, SYS_RECVFROM);
		break;
	case Call::Fstat1: // of descriptor 1 alone: the loader uses fstat too
#ifdef SYS_fstat
		add(SYS_fstat, 1);
#endif
#ifdef SYS_fstat64
		add(SYS_fstat64, 1);
#endif
#ifdef SYS_newfstatat
		add(SYS_newfstatat, 1);
#endif
#ifdef SYS_fstatat64
		add(SYS_fstatat64, 1);
#endif
		add(SYS_statx, 1);
		break;
	case Call::Stat: // of a path, from the working directory or absolute
#ifdef SYS_stat
		add(SYS_stat, any);
#endif
#ifdef SYS_stat64
		add(SYS_stat64, any);
#endif
#ifdef SYS_newfstatat
		add(SYS_newfstatat, AT_FDCWD);
#endif
#ifdef SYS_fstatat64
		add(SYS_fstatat64, AT_FDCWD);
#endif
		add(SYS_statx, AT_FDCWD);
		break;
	case Call::Fcntl1: // F_GETFL of descriptor 1 alone: a profiling run locks its files
#ifdef SYS_fcntl
		add(SYS_fcntl, 1, F_GETFL);
#endif
#ifdef SYS_fcntl64
		add(SYS_fcntl64, 1, F_GETFL);
#endif
		break;
	case Call::Close1: // of descriptor 1 alone: the loader closes files of its own
		add(SYS_close, 1);
		break;
	case Call::Mprotect:
		add(SYS_mprotect, any);
		break;
	case Call::None:
		break;
	}
	return d;
}

// Makes call fail with err for this process and what it executes. With
// noNewPrivs, as anyone may; without, as root may, so that an exec still
// gains privileges.
void deny(Call call, int err, bool noNewPrivs)
{
	if (call == Call::None)
		return;
	// the low word of an argument
	auto low = [](int i) {
		return (unsigned)(offsetof(struct seccomp_data, args[0]) + 8 * i +
				  (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
	};
	std::vector<struct sock_filter> f;
	for (const Denied &d : calls(call)) {
		if (d.nr < 0)
			continue;
		// each test that fails jumps past the block's return
		std::vector<std::pair<unsigned, long>> tests = {
			{offsetof(struct seccomp_data, nr), d.nr}};
		if (d.arg0 != any)
			tests.push_back({low(0), d.arg0});
		if (d.arg1 != any)
			tests.push_back({low(1), d.arg1});
		for (size_t i = 0; i < tests.size(); i++) {
			auto jump = (unsigned char)(2 * (tests.size() - i - 1) + 1);
			f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, tests[i].first));
			f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)tests[i].second,
					     0, jump));
		}
		f.push_back(
			BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)));
	}
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	struct sock_fprog prog = {(unsigned short)f.size(), f.data()};
	if ((noNewPrivs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
		_exit(126);
}

void addWords(std::vector<std::string> &argv, const char *words)
{
	std::istringstream in(words);
	std::string w;
	while (in >> w)
		argv.push_back(w);
}

std::vector<std::string> command(const Options &opt)
{
	std::vector<std::string> argv;
	// UDPRECV_WRAP puts a checker such as valgrind in front of the binary.
	if (const char *wrap = getenv("UDPRECV_WRAP"))
		addWords(argv, wrap);
	for (const char *const *w = emulatorWords; *w; w++)
		argv.push_back(*w);
	if (emulatorWords[0])
		argv.insert(argv.end(), opt.emulatorArgs.begin(), opt.emulatorArgs.end());
	argv.push_back(underTest());
	return argv;
}

} // namespace

const char *underTest()
{
	const char *bin = getenv("UDPRECV_BINARY");
	return bin && *bin ? bin : UDPRECV_PATH;
}

Proc &Proc::operator=(Proc &&o) noexcept
{
	if (this != &o) {
		end();
		std::swap(pid, o.pid);
		std::swap(shell, o.shell);
		std::swap(pidfd, o.pidfd);
		std::swap(out, o.out);
		std::swap(err, o.err);
		std::swap(file, o.file);
		std::swap(report, o.report);
		std::swap(control, o.control);
		std::swap(gate, o.gate);
		std::swap(left, o.left);
	}
	return *this;
}

// poll(), until endMs at most, an interrupted one taken up again.
static int pollUntil(struct pollfd *fds, nfds_t n, long endMs)
{
	int ready;
	while ((ready = poll(fds, n, (int)std::max(0L, endMs - nowMs()))) < 0 && errno == EINTR) {
	}
	return ready;
}

// Reads n bytes from fd into buf, waiting until endMs at most.
static bool readAll(int fd, void *buf, size_t n, long endMs)
{
	char *at = (char *)buf;
	struct pollfd pfd = {fd, POLLIN, 0};
	while (n > 0) {
		ssize_t k = pollUntil(&pfd, 1, endMs) == 1 ? read(fd, at, n) : -1;
		if (k <= 0)
			return false;
		at += k;
		n -= (size_t)k;
	}
	return true;
}

int Proc::reap()
{
	int st = 0;
	if (shell > 0) {
		// The stand-in ends the run when its control pipe closes.
		for (int *fd : {&control, &gate})
			if (*fd >= 0) {
				close(*fd);
				*fd = -1;
			}
		// A run that the harness traces reaches its parent, the
		// stand-in, only once its tracer has waited for its end.
		if (pid > 0)
			while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
			}
		long end = nowMs() + waitMs;
		if (readAll(report, &st, sizeof(st), end)) {
			left = slurp(report, end);
		} else {
			if (pid > 0)
				ADD_FAILURE() << "harness: the stand-in shell said nothing of "
						 "udprecv's end";
			kill(-shell, SIGKILL);
			kill(shell, SIGKILL);
		}
		waitpid(shell, nullptr, 0);
	}
	pid = shell = -1;
	return st;
}

void Proc::end()
{
	reap();
	for (int fd : {pidfd, out, err, file, report})
		if (fd >= 0)
			close(fd);
	pidfd = out = err = file = report = -1;
}

void startTest()
{
	timedOut = false;
	prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool ranOutOfTime()
{
	return timedOut;
}

std::string killLeftovers()
{
	std::string left;
	// Orphans of a killed child come to the subreaper; a few rounds take
	// those of those.
	for (int round = 0; round < 10; round++) {
		std::vector<pid_t> children;
		if (DIR *d = opendir("/proc/self/task")) {
			while (struct dirent *e = readdir(d)) {
				std::ifstream in(std::string("/proc/self/task/") + e->d_name +
						 "/children");
				pid_t c;
				while (in >> c)
					children.push_back(c);
			}
			closedir(d);
		}
		if (children.empty())
			break;
		for (pid_t c : children) {
			std::ifstream comm("/proc/" + std::to_string(c) + "/comm");
			std::string name;
			std::getline(comm, name);
			left += (left.empty() ? "" : " ") + std::to_string(c) + "(" + name + ")";
			kill(c, SIGKILL);
			waitpid(c, nullptr, 0);
		}
	}
	return left;
}

// What a started run needs, between the fork and the exec.
struct Child {
	const Options &opt;
	std::vector<std::string> &argv;
	std::vector<std::string> &env;
	int out; // the writing ends of the pipes for stdout and stderr
	int err;
	int file; // the file of Stdout::File
	int gate; // the reading end that a traced run waits on before its exec
};

// The run's side of spawn: sets up the child and executes the command.
[[noreturn]] static void startChild(Child &c)
{
	// killed with the stand-in if that dies first, which kills it in
	// turn where an exec that gains privileges clears this
	pid_t parent = getppid();
	if ((c.opt.ownGroup && setpgid(0, 0) != 0) || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
	    getppid() != parent)
		_exit(126);
	int in[2];
	switch (c.opt.in) {
	case Stdin::Closed:
		close(0);
		break;
	case Stdin::Null:
		dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
		break;
	case Stdin::Pipe: // the exec closes the writing end
		if (pipe2(in, O_CLOEXEC) != 0)
			_exit(126);
		dup2(in[0], 0);
		break;
	}
	switch (c.opt.out) {
	case Stdout::Pipe:
		dup2(c.out, 1);
		break;
	case Stdout::Null:
		dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
		break;
	case Stdout::NullReadWrite:
		dup2(open("/dev/null", O_RDWR | O_CLOEXEC), 1);
		break;
	case Stdout::ZeroReadWrite:
		dup2(open("/dev/zero", O_RDWR | O_CLOEXEC), 1);
		break;
	case Stdout::Full:
		dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), 1);
		break;
	case Stdout::Closed:
		close(1);
		break;
	case Stdout::Given:
		dup2(c.opt.outFd, 1);
		break;
	case Stdout::BrokenPipe: {
		int broken[2];
		if (pipe2(broken, O_CLOEXEC) != 0)
			_exit(126);
		dup2(broken[1], 1);
		break; // the exec closes the reading end
	}
	case Stdout::File:
		dup2(c.file, 1);
		break;
	}
	if (c.opt.err == Stderr::Closed)
		close(2);
	else
		dup2(c.err, 2);
	// What a shell gives a command: every disposition at its default
	// and an empty mask, whatever ran the tests left, but for what the
	// case names. The stand-in blocks every signal of its own.
	sigset_t mask;
	sigemptyset(&mask);
	for (int s : c.opt.blocked)
		sigaddset(&mask, s);
	for (int s = 1; s < NSIG; s++)
		if (s != SIGKILL && s != SIGSTOP)
			signal(s, SIG_DFL);
	for (int s : c.opt.ignored)
		signal(s, SIG_IGN);
	if (sigprocmask(SIG_SETMASK, &mask, nullptr) != 0)
		_exit(126);
	// A run that a signal ends leaves no core file behind.
	std::vector<Limit> limits = c.opt.limits;
	limits.insert(limits.begin(), {RLIMIT_CORE, 0});
	for (const Limit &l : limits) {
		struct rlimit lim = {l.value, l.value};
		if (setrlimit(l.resource, &lim) != 0)
			_exit(126);
	}
	deny(c.opt.deny, c.opt.denyErrno, c.opt.privileged.empty());
	if (!c.opt.privileged.empty()) {
		std::string dir = c.opt.privileged.substr(0, c.opt.privileged.rfind('/'));
		c.argv[c.argv.size() - 1 - c.opt.args.size()] = c.opt.privileged;
		// what a profiling build writes at its exit goes there
		c.env.push_back("GCOV_PREFIX=" + dir);
		if (chdir(dir.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
		    setresgid(nobody, nobody, nobody) != 0 ||
		    setresuid(nobody, nobody, nobody) != 0)
			_exit(126);
	}
	// the tracer seizes it here, and lets it go on
	char go;
	if (c.opt.traced && read(c.gate, &go, 1) != 1)
		_exit(126);
	// an alarm stays pending across the exec, as timeout(1) leaves one
	struct itimerval alarmAt = {{0, 0}, {c.opt.alarmMs / 1000, c.opt.alarmMs % 1000 * 1000}};
	if (c.opt.alarmMs > 0 && setitimer(ITIMER_REAL, &alarmAt, nullptr) != 0)
		_exit(126);
	execArgv(c.argv, &c.env);
}

// fork(), but the child is PID 1 of a new PID namespace. clone makes it
// as fork does, on a copy of this stack; s390x takes the stack first and
// the flags second.
static pid_t forkAsPid1()
{
	const long flags = CLONE_NEWPID | SIGCHLD;
#if defined(__s390__)
	return (pid_t)syscall(SYS_clone, 0L, flags, 0L, 0L, 0L);
#else
	return (pid_t)syscall(SYS_clone, flags, 0L, 0L, 0L, 0L);
#endif
}

// Closes every descriptor above stderr but those kept.
static void closeAllBut(std::vector<int> kept)
{
	std::vector<int> open;
	if (DIR *d = opendir("/proc/self/fd")) {
		kept.push_back(dirfd(d));
		while (struct dirent *e = readdir(d)) {
			int fd = atoi(e->d_name);
			if (fd > 2 && std::find(kept.begin(), kept.end(), fd) == kept.end())
				open.push_back(fd);
		}
		closedir(d);
	}
	for (int fd : open)
		close(fd);
}

// What the stand-in says first: udprecv's process, or -1 and why the fork
// failed. A pidfd of udprecv comes with it, opened before the stand-in
// can reap udprecv.
struct Started {
	pid_t pid;
	int err;
};

// The stand-in's first message, with room for one descriptor.
struct StartedMessage {
	Started what = {-1, 0};
	struct iovec iov = {&what, sizeof(what)};
	struct msghdr m;
	union {
		struct cmsghdr align;
		char bytes[CMSG_SPACE(sizeof(int))];
	} control;
	StartedMessage()
	{
		memset(&m, 0, sizeof(m));
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		m.msg_control = control.bytes;
		m.msg_controllen = sizeof(control.bytes);
	}
	StartedMessage(const StartedMessage &) = delete;
	StartedMessage &operator=(const StartedMessage &) = delete;
};

// Sends what, and the descriptor fd where it is one, on the socket to.
static bool sendWithFd(int to, const Started &what, int fd)
{
	StartedMessage msg;
	msg.what = what;
	if (fd < 0) {
		msg.m.msg_control = nullptr;
		msg.m.msg_controllen = 0;
	} else {
		struct cmsghdr *c = CMSG_FIRSTHDR(&msg.m);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(c), &fd, sizeof(int));
	}
	return sendmsg(to, &msg.m, MSG_NOSIGNAL) == (ssize_t)sizeof(what);
}

// Receives what sendWithFd sent, waiting until endMs at most; fd is the
// descriptor that came with it, or -1.
static bool receiveWithFd(int from, Started &what, int &fd, long endMs)
{
	fd = -1;
	struct pollfd pfd = {from, POLLIN, 0};
	StartedMessage msg;
	if (pollUntil(&pfd, 1, endMs) != 1 ||
	    recvmsg(from, &msg.m, MSG_CMSG_CLOEXEC | MSG_WAITALL) != (ssize_t)sizeof(what))
		return false;
	what = msg.what;
	struct cmsghdr *c = CMSG_FIRSTHDR(&msg.m);
	if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
		memcpy(&fd, CMSG_DATA(c), sizeof(int));
	return true;
}

// The stand-in shell: leads a process group, the run's caller's, starts
// udprecv in it, and waits for its end, at most three of the harness's
// bounds, or until the harness closes the control pipe; then kills udprecv
// where it still runs, reaps it, kills and reaps what it left, and tells
// the harness udprecv's wait status, then what it left, where it ended by
// itself.
#ifdef UDPRECV_CROSS_HARNESS
static const bool crossHarness = true;
#else
static const bool crossHarness = false;
#endif

[[noreturn]] static void standIn(Child &c, int report, int control)
{
	// A signal to the group is for the run: the stand-in blocks them all.
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, nullptr);
	if (setpgid(0, 0) != 0)
		_exit(126);
	// qemu-user refuses to make a subreaper (EINVAL): a harness that it
	// runs sees what a run leaves in its group alone (tests/README.md)
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 && !(crossHarness && errno == EINVAL))
		_exit(126);
	// None of the test's descriptors, such as a socket that holds the
	// port, stays open in the stand-in.
	closeAllBut({report, control, c.out, c.err, c.file, c.gate, c.opt.outFd});
	pid_t pid = c.opt.init ? forkAsPid1() : fork();
	if (pid == 0)
		startChild(c);
	Started started = {pid, errno};
	int pidfd = pid > 0 ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
	if (!sendWithFd(report, started, pidfd) || pid < 0)
		_exit(0);
	closeAllBut({report, control, pidfd});
	struct pollfd ends[2] = {{pidfd, POLLIN, 0}, {control, POLLIN, 0}};
	int ready = pollUntil(ends, 2, nowMs() + 3 * waitMs);
	bool ended = ready > 0 && ends[0].revents != 0;
	if (!ended) {
		if (c.opt.ownGroup)
			kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
	}
	int st = 0;
	while (waitpid(pid, &st, __WALL) < 0 && errno == EINTR) {
	}
	// What udprecv left comes to the stand-in, its subreaper.
	std::string left = killLeftovers();
	if (write(report, &st, sizeof(st)) != (ssize_t)sizeof(st) ||
	    (ended && write(report, left.data(), left.size()) != (ssize_t)left.size()))
		_exit(126);
	_exit(0);
}

Proc spawn(const Options &opt)
{
	Proc p;
	std::vector<std::string> argv = command(opt);
	argv.insert(argv.end(), opt.args.begin(), opt.args.end());
	std::vector<std::string> env = opt.env;
	// LeakSanitizer stops the threads with ptrace itself, which a traced
	// run's tracer holds already: a sanitized build would fail at its exit
	if (opt.traced)
		env.push_back("ASAN_OPTIONS=detect_leaks=0");
	if (opt.out == Stdout::File) {
		p.file = memfd_create("stdout", MFD_CLOEXEC);
		if (p.file < 0 || write(p.file, std::string(opt.filled, 'x').data(), opt.filled) !=
					  (ssize_t)opt.filled)
			return p;
	}
	int out[2], err[2], report[2], control[2], gate[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) != 0)
		return p;
	p.out = out[0];
	if (pipe2(err, O_CLOEXEC) != 0) {
		close(out[1]);
		return p;
	}
	p.err = err[0];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0 ||
	    pipe2(control, O_CLOEXEC) != 0 || (opt.traced && pipe2(gate, O_CLOEXEC) != 0)) {
		ADD_FAILURE() << "harness: no channel to the stand-in shell: " << strerror(errno);
		close(out[1]);
		close(err[1]);
		return p;
	}
	Child c{opt, argv, env, out[1], err[1], p.file, gate[0]};
	p.shell = fork();
	if (p.shell == 0)
		standIn(c, report[1], control[0]);
	for (int fd : {out[1], err[1], report[1], control[0], gate[0]})
		if (fd >= 0)
			close(fd);
	p.report = report[0];
	p.control = control[1];
	p.gate = gate[1];
	if (p.shell < 0) {
		ADD_FAILURE() << "harness: no stand-in shell: " << strerror(errno);
		return p;
	}
	setpgid(p.shell, p.shell); // before a signal to the group can come
	Started started = {-1, 0};
	if (!receiveWithFd(p.report, started, p.pidfd, nowMs() + waitMs)) {
		ADD_FAILURE() << "harness: the stand-in shell did not start udprecv";
		return p;
	}
	p.pid = started.pid;
	if (p.pid > 0 && p.pidfd < 0)
		ADD_FAILURE() << "harness: no pidfd of udprecv from the stand-in shell";
	if (p.pid < 0)
		errno = started.err; // for the caller, as fork's own
	return p;
}

bool dynamic()
{
	return strcmp(UDPRECV_LINKED, "dynamic") == 0;
}

bool glibc()
{
	return strcmp(UDPRECV_LIBC, "glibc") == 0;
}

bool hardened()
{
	return UDPRECV_HARDENED;
}

bool skipsFail()
{
	const char *s = getenv("UDPRECV_SKIPS");
	return s && strcmp(s, "fail") == 0;
}

const char *noSeccomp()
{
#ifdef UDPRECV_CROSS_HARNESS
	return "qemu-user cannot install a seccomp filter for the harness it runs";
#else
	return nullptr;
#endif
}

bool emulated()
{
	return emulatorWords[0] != nullptr;
}

const char *notDirect()
{
	if (emulatorWords[0])
		return "qemu-user runs the binary itself";
	if (getenv("UDPRECV_WRAP"))
		return "UDPRECV_WRAP runs the binary itself";
	return nullptr;
}

const char *notHonoured(const Options &opt)
{
	if (!notDirect())
		return nullptr;
	if (!opt.limits.empty())
		return "a limit would act on the emulator or checker that runs the binary";
	if (opt.err == Stderr::Closed && getenv("UDPRECV_WRAP"))
		return "the checker that runs the binary needs a stderr";
	if (!opt.ignored.empty() && emulated())
		return "qemu-user takes a signal that the binary ignores for its own, and ends the "
		       "binary's receive with EINTR";
	return nullptr;
}

std::string privilegedCopies(std::string &why)
{
	if (const char *what = notDirect()) {
		why = std::string(what) + ", never with AT_SECURE";
		return "";
	}
	std::ifstream map("/proc/self/uid_map");
	unsigned long inside = 1, outside = 1, count = 0;
	map >> inside >> outside >> count;
	if (geteuid() != 0 || inside != 0 || outside != 0 || count != 4294967295UL) {
		why = "a file capability or set-user-ID root takes effect only when root of the "
		      "initial user namespace makes the copy: run as root";
		return "";
	}
	const char *tmp = getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/udprecv-capable.XXXXXX";
	struct statvfs fs;
	if (!mkdtemp(&dir[0]) || statvfs(dir.c_str(), &fs) != 0) {
		ADD_FAILURE() << "harness: " << dir << ": " << strerror(errno);
		return "";
	}
	if (fs.f_flag & ST_NOSUID) {
		why = dir + " is on a nosuid mount, where file capabilities do nothing";
		removeCopy(dir);
		return "";
	}
	std::string capable = dir + "/" + capableName, setuid = dir + "/" + setuidName;
	for (const std::string &bin : {capable, setuid}) {
		std::ifstream in(underTest(), std::ios::binary);
		std::ofstream(bin, std::ios::binary) << in.rdbuf();
	}
	// CAP_NET_BIND_SERVICE permitted, which nobody does not have: an
	// exec that gains a capability is a secure one.
	struct vfs_cap_data cap;
	memset(&cap, 0, sizeof(cap));
	cap.magic_etc = htole32(VFS_CAP_REVISION_2);
	cap.data[0].permitted = htole32(1U << CAP_NET_BIND_SERVICE);
	// chown clears a file capability, so it comes first
	if (chmod(capable.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0 ||
	    chown(dir.c_str(), nobody, nobody) != 0 ||
	    chown(capable.c_str(), nobody, nobody) != 0 ||
	    setxattr(capable.c_str(), "security.capability", &cap, sizeof(cap), 0) != 0 ||
	    chmod(setuid.c_str(), 04755) != 0) {
		if (errno == ENOTSUP)
			why = dir + " is on a file system with no extended attributes, where "
				    "file capabilities live";
		else
			ADD_FAILURE() << "harness: privileged copies in " << dir << ": "
				      << strerror(errno);
		removeCopy(dir);
		return "";
	}
	return dir;
}

void removeCopy(const std::string &dir)
{
	run({"rm", "-rf", dir});
}

long auxv(pid_t pid, unsigned long type)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
	unsigned long entry[2];
	while (in.read((char *)entry, sizeof(entry)) && entry[0] != 0)
		if (entry[0] == type)
			return (long)entry[1];
	return -1;
}

// Waits, at most UDPRECV_WAIT seconds, until ready() holds; false if the
// process ended first or the time ran out.
template <typename Ready>
static bool waitUntil(const Proc &p, Ready ready)
{
	long end = nowMs() + waitMs;
	do {
		if (ready())
			return true;
		struct pollfd pfd = {p.pidfd, POLLIN, 0};
		int ended = poll(&pfd, 1, 1);
		if (ended > 0 || (ended < 0 && errno != EINTR))
			return false;
	} while (nowMs() < end);
	timedOut = true;
	return false;
}

bool waitBound(const Proc &p)
{
	std::vector<std::string> held;
	std::string failed;
	std::string net = "/proc/" + std::to_string(p.pid) + "/net";
	bool bound = waitUntil(p, [&] { return !(held = portHolders(net, failed)).empty(); });
	// the case of its address and family judges any other
	for (const std::string &h : held)
		if (h != "udp 00000000:" + procPort())
			std::cout << "note: the port is held, in udprecv's namespace, by " << h
				  << ", not IPv4's 0.0.0.0\n";
	return bound;
}

// The state of a process, as /proc/PID/stat gives it, or 0.
static char state(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t at = all.rfind(')'); // the name, in parentheses, may hold anything
	return at != std::string::npos && at + 2 < all.size() ? all[at + 2] : 0;
}

bool waitAsleep(const Proc &p)
{
	return waitUntil(p, [&p] { return state(p.pid) == 'S'; });
}

// Waits until end for p's next stop, which it takes, into st; false where
// p ended first, which it leaves for finish to reap, or the time ran out.
static bool nextStop(const Proc &p, long end, int &st)
{
	siginfo_t si;
	for (;;) {
		si.si_pid = 0;
		if (waitid(P_PID, (id_t)p.pid, &si,
			   WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) != 0) {
			ADD_FAILURE() << "harness: waitid: " << strerror(errno);
			return false;
		}
		if (si.si_pid != 0 || nowMs() >= end)
			break;
		struct pollfd none = {-1, 0, 0};
		poll(&none, 1, 1);
	}
	if (si.si_pid == 0) {
		timedOut = true;
		ADD_FAILURE() << "udprecv did not end within " << waitMs << " ms under its tracer";
		return false;
	}
	if (si.si_code != CLD_TRAPPED && si.si_code != CLD_STOPPED)
		return false;
	if (waitpid(p.pid, &st, __WALL) != p.pid || !WIFSTOPPED(st)) {
		ADD_FAILURE() << "harness: udprecv's stop was lost, status " << st;
		return false;
	}
	return true;
}

// The tracer's loop: resumes p to its next system call until entered, run
// at each entry, says that it has seen enough, and lets it go then (a
// sanitizer's leak check at the exit cannot run under ptrace); or until p
// ends, which it leaves for finish to reap; or until the run's bound.
// stopped runs at each stop that is no system call's nor a signal's.
static void drive(const Proc &p, const std::function<bool(long, const uint64_t *)> &entered,
		  const std::function<void()> &stopped)
{
	long end = nowMs() + waitMs;
	for (;;) {
		int st;
		if (!nextStop(p, end, st))
			return;
		int sig = 0;
		if (WSTOPSIG(st) == (SIGTRAP | 0x80)) {
			struct __ptrace_syscall_info info;
			if (ptrace(PTRACE_GET_SYSCALL_INFO, p.pid, sizeof(info), &info) > 0 &&
			    info.op == PTRACE_SYSCALL_INFO_ENTRY &&
			    !entered((long)info.entry.nr, info.entry.args)) {
				ptrace(PTRACE_DETACH, p.pid, 0, 0);
				return;
			}
		} else if (st >> 16 == PTRACE_EVENT_STOP) {
			stopped();
		} else {
			sig = WSTOPSIG(st); // a signal for it, delivered
		}
		if (ptrace(PTRACE_SYSCALL, p.pid, 0, sig) != 0) {
			ADD_FAILURE() << "harness: ptrace lost udprecv: " << strerror(errno);
			return;
		}
	}
}

// Seizes p with the options given; false where it cannot, with refused
// saying why where the kernel does not allow it.
static bool seize(const Proc &p, long options, std::string &refused)
{
	if (ptrace(PTRACE_SEIZE, p.pid, 0, options) == 0)
		return true;
	if (errno == EPERM)
		refused = "ptrace(2) of the run is not allowed here (kernel.yama.ptrace_scope, or "
			  "a seccomp filter of the caller's)";
	else
		ADD_FAILURE() << "harness: ptrace cannot trace udprecv: " << strerror(errno);
	return false;
}

int countWrites(const Proc &p, int fd, const std::function<void()> &then, std::string &refused)
{
	if (!seize(p, PTRACE_O_TRACESYSGOOD, refused))
		return -1;
	if (ptrace(PTRACE_INTERRUPT, p.pid, 0, 0) != 0) {
		ADD_FAILURE() << "harness: ptrace cannot stop udprecv: " << strerror(errno);
		return -1;
	}
	int writes = 0;
	bool started = false;
	drive(
		p,
		[&](long nr, const uint64_t *args) {
			if ((nr == SYS_write || nr == SYS_writev) && (int)args[0] == fd)
				writes++;
			// no more writes to fd past its close, nor past the exit
			return !(nr == SYS_close && (int)args[0] == fd) && nr != SYS_exit_group;
		},
		[&] {
			if (!started) { // the interrupt's stop: the tracing is on
				started = true;
				then();
			}
		});
	return writes;
}

void traceFromExec(Proc &p, const std::function<bool(long nr, const uint64_t *args)> &entered,
		   std::string &refused)
{
	if (p.gate < 0) {
		ADD_FAILURE() << "harness: the run was not started to be traced";
		return;
	}
	bool seized = seize(p, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC, refused);
	// let go, it goes on to its exec; a run not seized ends before it
	if (seized && write(p.gate, "g", 1) != 1)
		ADD_FAILURE() << "harness: the traced run could not be let go: " << strerror(errno);
	close(p.gate);
	p.gate = -1;
	if (!seized)
		return;
	// the stop of its exec; a run whose exec failed has ended, for finish
	// to report
	int st;
	if (!nextStop(p, nowMs() + waitMs, st))
		return;
	if (st >> 8 != (SIGTRAP | PTRACE_EVENT_EXEC << 8)) {
		ADD_FAILURE() << "harness: the traced run did not stop at its exec, status " << st;
		return;
	}
	if (ptrace(PTRACE_SYSCALL, p.pid, 0, 0) != 0) {
		ADD_FAILURE() << "harness: ptrace cannot trace udprecv: " << strerror(errno);
		return;
	}
	drive(p, entered, [] {});
}

bool stop(const Proc &p)
{
	kill(p.pid, SIGSTOP);
	return waitUntil(p, [&p] { return state(p.pid) == 'T'; });
}

void signalCaller(const Proc &p, int sig)
{
	kill(-p.shell, sig);
}

Result finish(Proc &p)
{
	Result r;
	if (p.pid <= 0 || p.pidfd < 0) {
		r.status = "not started";
		return r;
	}
	struct pollfd pfd = {p.pidfd, POLLIN, 0};
	if (poll(&pfd, 1, waitMs) != 1) {
		r.status = "timeout";
		timedOut = true;
	}
	int st = p.reap();
	if (!p.left.empty())
		ADD_FAILURE() << "processes outlived the run, and its stand-in shell killed them: "
			      << p.left;
	if (r.status.empty())
		r.status = WIFEXITED(st) ? exited(WEXITSTATUS(st)) : killedBy(WTERMSIG(st));
	long end = nowMs() + 2000;
	r.out = slurp(p.out, end);
	r.err = slurp(p.err, end);
	if (p.file >= 0) { // what the file holds is the run's stdout
		r.out.clear();
		char buf[4096];
		ssize_t n;
		for (off_t at = 0; (n = pread(p.file, buf, sizeof(buf), at)) > 0; at += n)
			r.out.append(buf, n);
	}
	p.end();
	return r;
}

void sendTo(const char *addr, const std::string &payload)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in to = portAddress(addr);
	if (sendto(fd, payload.data(), payload.size(), 0, (struct sockaddr *)&to, sizeof(to)) !=
	    (ssize_t)payload.size())
		ADD_FAILURE() << "harness: sendto " << addr << ": " << strerror(errno);
	if (fd >= 0)
		close(fd);
}

Result receive(const std::vector<std::string> &datagrams, const Options &opt)
{
	Proc p = spawn(opt);
	if (waitBound(p))
		for (const std::string &d : datagrams)
			sendTo("127.0.0.1", d);
	return finish(p);
}

std::string errorText(int err)
{
	for (const auto *t = libcTexts; t->text; t++)
		if (t->err == err)
			return t->text;
	return strerror(err);
}

bool operator==(const Result &a, const Result &b)
{
	return a.out == b.out && a.err == b.err && a.status == b.status;
}

void PrintTo(const Result &r, std::ostream *os)
{
	*os << "{stdout " << testing::PrintToString(r.out) << ", stderr "
	    << testing::PrintToString(r.err) << ", " << r.status << "}";
}

std::string exited(int code)
{
	return "exit " + std::to_string(code);
}

std::string killedBy(int sig)
{
	return "signal " + std::to_string(sig);
}
