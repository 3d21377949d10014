// Runs the udprecv under test as a user would, each run inside a network
// namespace of the test's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netns.h"

enum class Stdout { Pipe, Null, NullReadWrite, Full, Closed, Given };
enum class Call { None, Socket, Bind, Recvfrom };

struct Options {
	Stdout out = Stdout::Pipe;
	int outFd = -1;         // stdout's descriptor for Stdout::Given
	Call deny = Call::None; // made to fail with denyErrno by a seccomp filter
	int denyErrno = 0;
	int fdLimit = 0; // RLIMIT_NOFILE, where not 0
	// A privileged copy from privilegedCopies, run as nobody: the kernel
	// runs it with AT_SECURE.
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
// Why no seccomp filter can be installed here, or nullptr.
const char *noSeccomp();
// Why the binary under test is not what the kernel runs (an emulator or a
// checker runs it), or nullptr.
const char *notDirect();

// The udprecv under test: UDPRECV_BINARY from the environment, where that
// is set (as the mutation check sets it), or the one the build named.
const char *underTest();

// A started run, the leader of a process group of its own. Whatever ends
// it, the destructor kills the group and reaps the leader.
struct Proc {
	pid_t pid = -1;
	int pidfd = -1;
	int out = -1;
	int err = -1;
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
	// Kills the group and reaps the leader; returns its wait status, or
	// 0 if there was none to reap.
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
// Waits, at most UDPRECV_WAIT seconds, until a socket in the process's network namespace
// has 0.0.0.0:9000 bound. False if it ended first or the time ran out.
bool waitBound(const Proc &p);
// Waits, at most UDPRECV_WAIT seconds, for the process to end; kills it
// after that.
Result finish(Proc &p);

// Sends one datagram to addr:9000 from a socket of the calling thread's
// namespace.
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

// A test that runs in a network namespace of its own, skipped with the
// reason where none can be made. Where none can be made but the build runs
// in a namespace that only has lo, the test runs in that one instead, under
// a lock that every test binding port 9000 there takes.
class InNetns : public testing::Test {
protected:
	void SetUp() override
	{
		startTest();
		Netns ns = enterNetns();
		ASSERT_EQ(ns.failed, "") << "the harness could not set up its namespace";
		if (ns.ok())
			return;
		std::string notShared = sharableNetns();
		if (!notShared.empty())
			GTEST_SKIP()
				<< ns.missing
				<< "; nor can the tests share the build's namespace: " << notShared;
		std::string lockFailed;
		lock = lockPort9000(UDPRECV_PORT_LOCK, lockFailed);
		ASSERT_GE(lock, 0) << lockFailed;
		// Under the lock, a receiver of these tests that is left, or a
		// program that is not theirs, would take the datagrams.
		ASSERT_EQ(port9000Free(), "");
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
			ASSERT_EQ(port9000Free(), "");
		else
			ASSERT_EQ(enterNetns().why(), "");
	}
	// Runs each row in a namespace of its own.
	void expectRows(const std::vector<Row> &rows)
	{
		for (const Row &r : rows) {
			SCOPED_TRACE(r.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			EXPECT_EQ(receive(r.sent, r.opt), r.expected);
		}
	}

private:
	int lock = -1;
};
