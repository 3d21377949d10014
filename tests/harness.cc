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
		std::swap(pidfd, o.pidfd);
		std::swap(out, o.out);
		std::swap(err, o.err);
		std::swap(file, o.file);
	}
	return *this;
}

int Proc::reap()
{
	int st = 0;
	if (pid > 0) {
		// What the leader left in its group goes with it; the zombie
		// leader keeps the group's number from being reused until the wait.
		kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	pid = -1;
	return st;
}

void Proc::end()
{
	reap();
	for (int fd : {pidfd, out, err, file})
		if (fd >= 0)
			close(fd);
	pid = pidfd = out = err = file = -1;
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
};

// The run's side of spawn: sets up the child and executes the command.
[[noreturn]] static void startChild(Child &c)
{
	// a group of its own, for the kill at its end, and killed with the
	// test if that dies first
	pid_t parent = getppid();
	if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
		_exit(126);
	// An exec that gains privileges clears the parent-death signal,
	// but the alarm stays: whatever happens to the test, no run
	// outlives three of its bounds.
	alarm((unsigned)(3 * waitMs / 1000));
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
	// Whatever ran the tests may have left signals ignored or blocked.
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	for (int s = 1; s < NSIG; s++)
		if (s != SIGKILL && s != SIGSTOP)
			signal(s, SIG_DFL);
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
	if (c.opt.traced && ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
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

Proc spawn(const Options &opt)
{
	Proc p;
	int out[2], err[2];
	std::vector<std::string> argv = command(opt);
	argv.insert(argv.end(), opt.args.begin(), opt.args.end());
	std::vector<std::string> env = opt.env;
	if (opt.out == Stdout::File) {
		p.file = memfd_create("stdout", MFD_CLOEXEC);
		if (p.file < 0 || write(p.file, std::string(opt.filled, 'x').data(), opt.filled) !=
					  (ssize_t)opt.filled)
			return p;
	}
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return p;
	Child c{opt, argv, env, out[1], err[1], p.file};
	p.pid = opt.init ? forkAsPid1() : fork();
	if (p.pid == 0)
		startChild(c);
	close(out[1]);
	close(err[1]);
	p.out = out[0];
	p.err = err[0];
	if (p.pid > 0) {
		setpgid(p.pid, p.pid); // before the kill of the group can come
		p.pidfd = (int)syscall(SYS_pidfd_open, p.pid, 0);
	}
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
		if (poll(&pfd, 1, 1) != 0) // it ended
			return false;
	} while (nowMs() < end);
	timedOut = true;
	return false;
}

bool waitBound(const Proc &p)
{
	return waitUntil(p, [&p] { return portBound(p.pid); });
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

int countWrites(const Proc &p, int fd, const std::function<void()> &then, std::string &refused)
{
	if (ptrace(PTRACE_SEIZE, p.pid, 0, PTRACE_O_TRACESYSGOOD) != 0) {
		if (errno == EPERM)
			refused = "ptrace(2) of the run is not allowed here "
				  "(kernel.yama.ptrace_scope, or "
				  "a seccomp filter of the caller's)";
		else
			ADD_FAILURE()
				<< "harness: ptrace cannot trace udprecv: " << strerror(errno);
		return -1;
	}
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

void traceFromExec(const Proc &p, const std::function<bool(long nr, const uint64_t *args)> &entered)
{
	// the stop of its exec, a SIGTRAP, which it is not given; a run whose
	// exec failed has ended, for finish to report
	int st;
	if (!nextStop(p, nowMs() + waitMs, st))
		return;
	if (WSTOPSIG(st) != SIGTRAP) {
		ADD_FAILURE() << "harness: the traced run did not stop at its exec, status " << st;
		return;
	}
	if (ptrace(PTRACE_SETOPTIONS, p.pid, 0, PTRACE_O_TRACESYSGOOD) != 0 ||
	    ptrace(PTRACE_SYSCALL, p.pid, 0, 0) != 0) {
		ADD_FAILURE() << "harness: ptrace cannot trace udprecv: " << strerror(errno);
		return;
	}
	drive(p, entered, [] {});
}

bool stop(const Proc &p)
{
	kill(p.pid, SIGSTOP);
	long end = nowMs() + waitMs;
	int st;
	do {
		pid_t w = waitpid(p.pid, &st, WUNTRACED | WNOHANG);
		if (w == p.pid)
			return WIFSTOPPED(st);
		if (w < 0)
			return false;
		struct pollfd none = {-1, 0, 0};
		poll(&none, 1, 1);
	} while (nowMs() < end);
	timedOut = true;
	return false;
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
		perror("sendto");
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
