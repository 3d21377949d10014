// Runs the udprecv under test as a user would, each run inside a network
// namespace of the test's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netns.h"

enum class Stdout { Pipe, Null, Full, Closed, Given };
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
// that cannot work here.
std::string privilegedCopies(std::string &why);
const char *const capableName = "udprecv-capable";
const char *const setuidName = "udprecv-setuid";
// Removes the directory and what the run left in it.
void removeCopy(const std::string &dir);
// The value of an auxiliary vector entry of a running process, or -1.
long auxv(pid_t pid, unsigned long type);

// Why no seccomp filter can be installed here, or nullptr.
const char *noSeccomp();
// Why the binary under test is not what the kernel runs (an emulator or a
// checker runs it), or nullptr.
const char *notDirect();

struct Proc {
	pid_t pid = -1;
	int pidfd = -1;
	int out = -1;
	int err = -1;
};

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
// Waits, at most 10 s, until a socket in the process's network namespace
// has 0.0.0.0:9000 bound. False if it ended first or the time ran out.
bool waitBound(const Proc &p);
// Waits, at most 10 s, for the process to end; kills it after that.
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
		std::string why = enterNetns();
		if (why.empty())
			return;
		std::string notShared = sharableNetns();
		if (!notShared.empty())
			GTEST_SKIP()
				<< why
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
		if (lock >= 0)
			close(lock);
	}
	// Whether the test runs in the build's own namespace, shared.
	bool shared() const
	{
		return lock >= 0;
	}
	// A fresh namespace, for each row of a table; in the build's own, the
	// port free again.
	void fresh()
	{
		if (shared())
			ASSERT_EQ(port9000Free(), "");
		else
			ASSERT_EQ(enterNetns(), "");
	}
	// Runs each row in a namespace of its own.
	void expectRows(const std::vector<Row> &rows)
	{
		for (const Row &r : rows) {
			SCOPED_TRACE(r.name);
			fresh();
			EXPECT_EQ(receive(r.sent, r.opt), r.expected);
		}
	}

private:
	int lock = -1;
};
