// Runs the udprecv under test as a user would, each run inside a network
// namespace of the test's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netns.h"

#include <sys/resource.h>

// What the tests expect of udprecv's output: their own copies, never read
// from the program, so that a program changed in one of them fails them.
// The port, the label and the limit come from netns.h.
const std::string label = udpLabel;                            // before the datagram's text
const size_t limit = udpLimit;                                 // the bytes of a datagram kept
const std::string socketFailed = "échec création du socket\n"; // on stdout

enum class Stdin { Null, Closed, Pipe /* at its end: nothing writes to it */ };
enum class Stdout {
	Pipe,
	Null,
	NullReadWrite,
	ZeroReadWrite, // a character device other than /dev/null, 1<>/dev/zero
	Full,
	Closed,
	Given,
	BrokenPipe, // a pipe whose reader has gone
	File,       // a file, which the run's Result reads back as its stdout
};
enum class Stderr { Pipe, Closed };
// The calls that a seccomp filter can make fail: udprecv's socket calls,
// the probes of its stdout (fstat and fcntl of descriptor 1, stat of a
// path), and mprotect, by which the start-up makes RELRO read-only.
enum class Call { None, Socket, Bind, Recvfrom, Fstat1, Stat, Fcntl1, Close1, Mprotect };

struct Limit {
	int resource; // RLIMIT_*
	rlim_t value; // both the soft and the hard limit
};

struct Options {
	Stdin in = Stdin::Null;
	Stdout out = Stdout::Pipe;
	int outFd = -1;    // stdout's descriptor for Stdout::Given
	size_t filled = 0; // bytes already in the file of Stdout::File
	Stderr err = Stderr::Pipe;
	Call deny = Call::None; // made to fail with denyErrno by a seccomp filter
	int denyErrno = 0;
	std::vector<Limit> limits;
	std::vector<std::string> args; // after the program's name
	// The emulator's own options, where one runs the binary (qemu-user's
	// -strace): after its words, before the binary.
	std::vector<std::string> emulatorArgs;
	// The run's whole environment, NAME=VALUE: empty unless the case sets it.
	std::vector<std::string> env;
	// PID 1 of a new PID namespace, as a container's entrypoint
	bool init = false;
	// Traced from its exec on by the test that spawns it (traceFromExec)
	bool traced = false;
	// What it inherits from its caller, beyond the defaults that the
	// stand-in shell gives every run (each disposition at its default, an
	// empty mask, no alarm, the shell's own process group): signals
	// ignored, as a script's background job has SIGINT and SIGQUIT, or
	// blocked; an alarm (ITIMER_REAL) set before its exec, in ms; and a
	// process group of its own, as job control gives a job.
	std::vector<int> ignored;
	std::vector<int> blocked;
	int alarmMs = 0;
	bool ownGroup = false;
	// A privileged copy from privilegedCopies, run as nobody: the kernel
	// runs it with AT_SECURE. A filter that denies a call goes in as root,
	// before the drop, without no_new_privs, which would keep AT_SECURE off.
	std::string privileged;
};

// A new directory, owned by nobody, holding two copies of udprecv: one
// with a file capability, one set-user-ID root. Empty, with why set, where
// that cannot work here; empty, with a failure added, where making them
// broke.
std::string privilegedCopies(std::string &why);
const char *const capableName = "udprecv-capable";
const char *const setuidName = "udprecv-setuid";
// Removes the directory and what the run left in it.
void removeCopy(const std::string &dir);
// The value of an auxiliary vector entry of a running process, or -1.
long auxv(pid_t pid, unsigned long type);

// Whether the binary under test is linked dynamically.
bool dynamic();
// Whether the binary under test is built against glibc.
bool glibc();
// Whether the project's hardening is expected of the binary under test:
// of any binary given, and of this build's unless UDPRECV_HARDENING is OFF.
bool hardened();
// Whether UDPRECV_SKIPS=fail asks that a skip fail the test instead.
bool skipsFail();
// Why no seccomp filter can be installed here, or nullptr.
const char *noSeccomp();
// Whether an emulator (qemu-user) runs the binary under test.
bool emulated();
// Why the binary under test is not what the kernel runs (an emulator or a
// checker runs it), or nullptr.
const char *notDirect();

// Why an emulator or a checker that runs the binary under test would take
// the options for its own (a limit, a closed stderr, an ignored signal), or
// nullptr.
const char *notHonoured(const Options &opt);

// The udprecv under test: UDPRECV_BINARY from the environment, where that
// is set (as the mutation check sets it), or the one the build named.
const char *underTest();

// A descriptor of a case's own, closed on every path out of the case, a
// failed assertion's too.
struct Fd {
	int fd;
	explicit Fd(int f = -1) : fd(f)
	{
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	~Fd()
	{
		if (fd >= 0)
			close(fd);
	}
	operator int() const
	{
		return fd;
	}
};

// A started run. It runs as a shell runs a command: the harness starts a
// stand-in shell of its own, which leads a new process group, becomes the
// subreaper of what the run leaves, keeps the harness's bound on the run,
// and starts udprecv in its group, or in a group of its own where the
// case asks. Whatever ends it, the destructor has the stand-in end the
// run and reaps it.
struct Proc {
	pid_t pid = -1;   // udprecv's process
	pid_t shell = -1; // the stand-in, whose process group is the caller's
	int pidfd = -1;   // udprecv's
	int out = -1;
	int err = -1;
	int file = -1;    // the file of Stdout::File
	int report = -1;  // what the stand-in says: udprecv's wait status, what it left
	int control = -1; // its close tells the stand-in to end the run
	int gate = -1;    // a traced run waits on it before its exec
	std::string left; // the processes that outlived udprecv, which the stand-in killed
	Proc() = default;
	Proc(const Proc &) = delete;
	Proc &operator=(const Proc &) = delete;
	Proc(Proc &&o) noexcept
	{
		*this = std::move(o);
	}
	Proc &operator=(Proc &&o) noexcept;
	~Proc()
	{
		end();
	}
	// Has the stand-in end the run, kill what it left and reap udprecv,
	// and reaps the stand-in; returns udprecv's wait status, or 0 if there
	// was none to reap.
	int reap();
	// reap(), then closes the descriptors.
	void end();
};

// Begins a test: the test process becomes the subreaper of what its runs
// leave, and no run has yet run out of time.
void startTest();
// Whether a run has run out of time since the test began: the test's other
// runs would wait as long, so fresh() ends the test.
bool ranOutOfTime();
// Kills and reaps every process that the test process still has as its
// child, or as an orphan of one of its children; returns what they were.
std::string killLeftovers();

// What a run of udprecv did, or is to do: stdout, stderr and how it ended.
// The tests compare whole Results, and a failure shows all three of both.
struct Result {
	std::string out;
	std::string err;
	std::string status; // "exit N", "signal N" or "timeout"
};
bool operator==(const Result &a, const Result &b);
void PrintTo(const Result &r, std::ostream *os); // for GoogleTest's messages

Proc spawn(const Options &opt = Options());
// Waits, at most UDPRECV_WAIT seconds, until a socket in the process's
// network namespace holds udpPort, on any address of IPv4 or IPv6, and
// notes one that is not IPv4's 0.0.0.0. False if it ended first or the
// time ran out.
bool waitBound(const Proc &p);
// Waits, at most UDPRECV_WAIT seconds, until the process sleeps (its state
// in /proc is S), as it does only in its receive once it has bound the port.
bool waitAsleep(const Proc &p);
// Stops the process and waits, at most UDPRECV_WAIT seconds, until it has
// stopped; false if it did not.
bool stop(const Proc &p);
// Sends sig to the process group of the run's caller, the stand-in shell,
// as a terminal's Control-C reaches a script and what it started; the
// stand-in blocks every signal, and outlives it.
void signalCaller(const Proc &p, int sig);
// Traces p from now until it closes descriptor fd or is about to exit,
// then lets it go: the count of its write(2) and writev(2) calls on fd.
// then() runs once the tracing is on. A failure of the harness's own says
// "harness:"; where the kernel refuses the tracing, -1, with refused
// saying why.
int countWrites(const Proc &p, int fd, const std::function<void()> &then, std::string &refused);
// Drives a run spawned with Options::traced from its exec on, and lets it
// go once entered(nr, args), run at the entry of each of its system calls,
// returns false, or once it is about to exit. A failure of the harness's
// own says "harness:"; where the kernel refuses the tracing, refused says
// why, and the run ends before its exec.
void traceFromExec(Proc &p, const std::function<bool(long nr, const uint64_t *args)> &entered,
		   std::string &refused);
// Waits, at most UDPRECV_WAIT seconds, for the process to end; kills it
// after that.
Result finish(Proc &p);

// Sends one datagram to udpPort of addr from a socket of the calling thread's
// namespace; a send that fails is the harness's failure.
void sendTo(const char *addr, const std::string &payload);

// The common case: start udprecv, send the datagrams once it listens,
// and collect what it did.
Result receive(const std::vector<std::string> &datagrams, const Options &opt = Options());

// The description of the error number err in the words of the C library
// of the binary under test.
std::string errorText(int err);

std::string exited(int code);
std::string killedBy(int sig);

// A row of a table: what is sent, how udprecv runs, and what it must do.
struct Row {
	const char *name;
	std::vector<std::string> sent;
	Options opt;
	Result expected;
};

// Skips the test with the reason why, which may be a chain of "<<" items,
// or fails it where UDPRECV_SKIPS=fail.
#define UDPRECV_SKIP(why)                                                                          \
	do {                                                                                       \
		if (skipsFail())                                                                   \
			FAIL() << "skipped, and UDPRECV_SKIPS=fail makes a skip fail: " << why;    \
		else                                                                               \
			GTEST_SKIP() << why;                                                       \
	} while (0)

// A test that runs in a network namespace of its own, skipped with the
// reason where none can be made. Where none can be made but the build runs
// in a namespace that only has lo, the test runs in that one instead, under
// a lock that every test binding udpPort there takes.
class InNetns : public testing::Test {
protected:
	void SetUp() override
	{
		startTest();
		Netns ns = enterNetns();
		ASSERT_EQ(ns.failed, "") << "harness: could not set up its namespace";
		if (ns.ok())
			return;
		std::string notShared = sharableNetns();
		if (!notShared.empty())
			UDPRECV_SKIP(ns.missing
				     << "; nor can the tests share the build's namespace: "
				     << notShared);
		std::string lockFailed;
		lock = lockPort(UDPRECV_PORT_LOCK, lockFailed);
		ASSERT_GE(lock, 0) << lockFailed;
		// Under the lock, a receiver of these tests that is left, or a
		// program that is not theirs, would take the datagrams.
		ASSERT_EQ(portFree(), "") << "harness: the build's namespace cannot be shared";
	}
	void TearDown() override
	{
		EXPECT_EQ(killLeftovers(), "") << "processes outlived their runs";
		if (lock >= 0)
			close(lock);
	}
	// Whether the test runs in the build's own namespace, shared.
	bool shared() const
	{
		return lock >= 0;
	}
	// A fresh namespace, for each row of a table; in the build's own, the
	// port free again. Call it as ASSERT_NO_FATAL_FAILURE(fresh()), so that
	// its failure ends the test.
	void fresh()
	{
		ASSERT_FALSE(ranOutOfTime())
			<< "a run ran out of time, and the next would wait as long: the test ends";
		if (shared())
			ASSERT_EQ(portFree(), "")
				<< "harness: the build's namespace cannot be shared";
		else
			ASSERT_EQ(enterNetns().why(), "") << "harness: no namespace for the row";
	}
	// Runs each row in a namespace of its own.
	void expectRows(const std::vector<Row> &rows)
	{
		for (const Row &r : rows) {
			if (const char *why = notHonoured(r.opt)) {
				std::cout << "row not run, as " << why << ": " << r.name << "\n";
				continue;
			}
			SCOPED_TRACE(r.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			EXPECT_EQ(receive(r.sent, r.opt), r.expected);
		}
	}

private:
	int lock = -1;
};
