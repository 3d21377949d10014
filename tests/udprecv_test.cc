// Black-box tests: every case runs the udprecv under test in a network
// namespace of its own and checks stdout, stderr and the exit status.
#include "harness.h"

#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class Udprecv : public InNetns {};

struct Case {
	const char *name;
	std::vector<std::string> sent;
	std::string out;
};

// Bytes with no zero among them, different from one position to the next.
std::string pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('!' + i % 94);
	return s;
}

std::string line(const std::string &text)
{
	return "Server : " + text + "\n";
}

TEST_F(Udprecv, PrintsTheFirstDatagramAsOneLine)
{
	const Case cases[] = {
		{"hello", {"hello"}, "Server : hello\n"},
		{"empty datagram", {""}, "Server : \n"},
		{"trailing newline", {"hello\n"}, "Server : hello\n\n"},
		{"zero byte ends the text", {std::string("ab\0cd", 5)}, "Server : ab\n"},
		{"leading zero byte", {std::string("\0abc", 4)}, "Server : \n"},
		{"UTF-8 unchanged",
		 {"h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x93\xa1"},
		 "Server : h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x93\xa1\n"},
		{"control bytes raw",
		 {"a\tb\rc\x1b[0m\x7f\xff"},
		 "Server : a\tb\rc\x1b[0m\x7f\xff\n"},
		{"1023 bytes", {pattern(1023)}, line(pattern(1023))},
		{"1024 bytes whole", {pattern(1024)}, line(pattern(1024))},
		{"1025 bytes cut to 1024", {pattern(1025)}, line(pattern(1024))},
		{"4096 bytes cut to 1024", {pattern(4096)}, line(pattern(1024))},
		{"65507 bytes cut to 1024", {pattern(65507)}, line(pattern(1024))},
		{"only the first of two", {"first", "second"}, "Server : first\n"},
		{"short after long", {pattern(2000), "x"}, line(pattern(1024))},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		fresh();
		EXPECT_EQ(receive(c.sent), (Result{c.out, "", exited(0)}));
	}
}

TEST_F(Udprecv, ListensOnWildcardPort9000IPv4Only)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	std::string dir = "/proc/" + std::to_string(p.pid) + "/net/";
	std::ifstream udp(dir + "udp"), udp6(dir + "udp6");
	std::string l, listening, v6;
	while (std::getline(udp, l))
		if (l.find(':') < l.find("local_address"))
			listening += l.substr(l.find(':') + 2, 13) + " ";
	while (std::getline(udp6, l))
		if (l.find(":2328 ") != std::string::npos)
			v6 += l;
	EXPECT_EQ(listening, "00000000:2328 ");
	EXPECT_EQ(v6, "");
	sendTo("127.0.0.1", "x");
	EXPECT_EQ(finish(p), (Result{"Server : x\n", "", exited(0)}));
}

// A datagram from another host, over a veth pair, to the address of a
// non-loopback interface.
TEST_F(Udprecv, ReceivesOnEveryLocalAddress)
{
	if (run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) != 0)
		GTEST_SKIP() << "cannot make a veth pair with ip(8)";
	ASSERT_EQ(run({"ip", "addr", "add", "198.18.0.1/24", "dev", "v0"}), 0);
	ASSERT_EQ(run({"ip", "link", "set", "v0", "up"}), 0);

	int ready[2], go[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(go), 0);
	pid_t peer = fork();
	if (peer == 0) {
		close(ready[0]);
		close(go[1]);
		char c;
		bool ok = enterNetns().empty() && write(ready[1], "r", 1) == 1 &&
			  read(go[0], &c, 1) == 1 &&
			  run({"ip", "addr", "add", "198.18.0.2/24", "dev", "v1"}) == 0 &&
			  run({"ip", "link", "set", "v1", "up"}) == 0;
		if (ok)
			sendTo("198.18.0.1", "over the wire");
		_exit(ok ? 0 : 1);
	}
	// Each end is held by one process only, so that either one's end
	// ends the other's wait.
	close(ready[1]);
	close(go[0]);
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	ASSERT_EQ(run({"ip", "link", "set", "v1", "netns", std::to_string(peer)}), 0);

	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	ASSERT_EQ(write(go[1], "g", 1), 1);
	int st;
	ASSERT_EQ(waitpid(peer, &st, 0), peer);
	EXPECT_EQ(st, 0);
	EXPECT_EQ(finish(p), (Result{"Server : over the wire\n", "", exited(0)}));
}

TEST_F(Udprecv, FailsToBindAHeldPort)
{
	for (const char *held : {"0.0.0.0", "127.0.0.1"}) {
		SCOPED_TRACE(held);
		fresh();
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in a = port9000(held);
		ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0);
		Result r = receive({"never read"});
		close(fd);
		EXPECT_EQ(r,
			  (Result{"", "bind failed: " + errorText(EADDRINUSE) + "\n", exited(1)}));
	}
}

TEST_F(Udprecv, ReportsFailedSystemCalls)
{
	if (const char *why = noSeccomp())
		GTEST_SKIP() << why;
	struct {
		const char *name;
		Call call;
		int err;
		std::string out, stderr_;
	} cases[] = {
		{"socket", Call::Socket, EACCES, "échec création du socket\n", ""},
		{"socket, other error", Call::Socket, EMFILE, "échec création du socket\n", ""},
		// the bind's own error, whichever path made the bind
		{"bind", Call::Bind, EADDRNOTAVAIL, "",
		 "bind failed: " + errorText(EADDRNOTAVAIL) + "\n"},
		{"bind, no access", Call::Bind, EACCES, "",
		 "bind failed: " + errorText(EACCES) + "\n"},
		{"recvfrom", Call::Recvfrom, EIO, "", "recvfrom failed: " + errorText(EIO) + "\n"},
		{"recvfrom, out of memory", Call::Recvfrom, ENOMEM, "",
		 "recvfrom failed: " + errorText(ENOMEM) + "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fresh();
		Options opt;
		opt.deny = c.call;
		opt.denyErrno = c.err;
		EXPECT_EQ(receive({}, opt), (Result{c.out, c.stderr_, exited(1)}));
	}
}

TEST_F(Udprecv, ReportsALostResultLine)
{
	struct {
		const char *name;
		Stdout out;
		std::string err;
	} cases[] = {
		{"stdout on /dev/full", Stdout::Full, "write failed: " + errorText(ENOSPC) + "\n"},
		// With stdout closed the socket takes descriptor 1, and writing
		// the line to it fails for want of a peer.
		{"stdout closed", Stdout::Closed,
		 "write failed: " + errorText(EDESTADDRREQ) + "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fresh();
		Options opt;
		opt.out = c.out;
		EXPECT_EQ(receive({"hello"}, opt), (Result{"", c.err, exited(1)}));
	}
}

// With no descriptor left for it, the socket cannot be made. A dynamic
// binary does not get that far: its loader cannot open the C library.
TEST_F(Udprecv, FailsWithNoDescriptorLeft)
{
	if (const char *why = notDirect())
		GTEST_SKIP() << why << ", with descriptors of its own";
	Options opt;
	opt.fdLimit = 3;
	Result r = receive({}, opt);
	if (UDPRECV_DYNAMIC) {
		EXPECT_NE(r.err, ""); // the loader's own words
		EXPECT_EQ(r, (Result{"", r.err, exited(127)}));
	} else {
		EXPECT_EQ(r, (Result{"échec création du socket\n", "", exited(1)}));
	}
}

// Run with AT_SECURE (for a file capability or set-user-ID), the C
// library opens a closed standard descriptor on a device before main, so
// that nothing of the program's own lands on it: the socket does not take
// descriptor 1, and a line that cannot reach stdout is a failure, whether
// that device takes writes or not. A /dev/null that the user chose takes
// the line.
TEST_F(Udprecv, KeepsTheStandardDescriptorsUnderAtSecure)
{
	std::string why;
	std::string dir = privilegedCopies(why);
	if (dir.empty())
		GTEST_SKIP() << why;
	struct {
		const char *name;
		Stdout out;
		Result expected;
	} cases[] = {
		{"stdout on a pipe", Stdout::Pipe, {"Server : hello\n", "", exited(0)}},
		{"stdout on /dev/null", Stdout::Null, {"", "", exited(0)}},
		{"stdout closed",
		 Stdout::Closed,
		 {"", "write failed: " + errorText(EBADF) + "\n", exited(1)}},
	};
	for (const char *copy : {capableName, setuidName})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(copy) + ", " + c.name);
			fresh();
			Options opt;
			opt.out = c.out;
			opt.privileged = dir + "/" + copy;
			Proc p = spawn(opt);
			EXPECT_TRUE(waitBound(p));
			EXPECT_EQ(auxv(p.pid, AT_SECURE), 1);
			sendTo("127.0.0.1", "hello");
			EXPECT_EQ(finish(p), c.expected);
		}
	removeCopy(dir);
}

TEST_F(Udprecv, EndsByASignalWhileWaiting)
{
	for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		fresh();
		Proc p = spawn();
		ASSERT_TRUE(waitBound(p));
		kill(p.pid, sig);
		EXPECT_EQ(finish(p), (Result{"", "", killedBy(sig)}));
	}
}

// Stopped and continued in its wait (^Z, fg), it still takes the datagram.
TEST_F(Udprecv, ResumesItsWaitAfterAStop)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	kill(p.pid, SIGSTOP);
	kill(p.pid, SIGCONT);
	sendTo("127.0.0.1", "still here");
	EXPECT_EQ(finish(p), (Result{"Server : still here\n", "", exited(0)}));
}

} // namespace
