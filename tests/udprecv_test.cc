// Black-box tests: every case runs the udprecv under test in a network
// namespace of its own and checks stdout, stderr and the exit status.
#include "harness.h"

#include <dirent.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Udprecv : public InNetns {};

// Bytes with no zero among them, different from one position to the next.
std::string pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('!' + i % 94);
	return s;
}

// What a run that printed text did.
Result printed(const std::string &text)
{
	return {"Server : " + text + "\n", "", exited(0)};
}

// What a run that failed did.
Result failed(const std::string &out, const std::string &err)
{
	return {out, err, exited(1)};
}

// What a run did whose call failed with err.
Result callFailed(const std::string &call, int err)
{
	return failed("", call + " failed: " + errorText(err) + "\n");
}

// udprecv as it runs by default, with stdout on a pipe
const Options plain;

Options denying(Call call, int err)
{
	Options opt;
	opt.deny = call;
	opt.denyErrno = err;
	return opt;
}

Options withStdout(Stdout out)
{
	Options opt;
	opt.out = out;
	return opt;
}

TEST_F(Udprecv, PrintsTheFirstDatagramAsOneLine)
{
	const std::string utf8 = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x93\xa1";
	const std::string control = "a\tb\rc\x1b[0m\x7f\xff";
	expectRows({
		{"hello", {"hello"}, plain, printed("hello")},
		{"empty datagram", {""}, plain, printed("")},
		{"trailing newline", {"hello\n"}, plain, printed("hello\n")},
		{"zero byte ends the text", {std::string("ab\0cd", 5)}, plain, printed("ab")},
		{"leading zero byte", {std::string("\0abc", 4)}, plain, printed("")},
		{"UTF-8 unchanged", {utf8}, plain, printed(utf8)},
		{"control bytes raw", {control}, plain, printed(control)},
		{"1023 bytes", {pattern(1023)}, plain, printed(pattern(1023))},
		{"1024 bytes whole", {pattern(1024)}, plain, printed(pattern(1024))},
		{"1025 bytes cut to 1024", {pattern(1025)}, plain, printed(pattern(1024))},
		{"4096 bytes cut to 1024", {pattern(4096)}, plain, printed(pattern(1024))},
		{"65507 bytes cut to 1024", {pattern(65507)}, plain, printed(pattern(1024))},
		{"only the first of two", {"first", "second"}, plain, printed("first")},
		{"short after long", {pattern(2000), "x"}, plain, printed(pattern(1024))},
	});
}

// Its sockets, told by their inodes from the others of the namespace: one,
// on 0.0.0.0:9000, and none of IPv6.
TEST_F(Udprecv, ListensOnWildcardPort9000IPv4Only)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	std::string proc = "/proc/" + std::to_string(p.pid);
	std::set<std::string> inodes;
	if (DIR *d = opendir((proc + "/fd").c_str())) {
		while (struct dirent *e = readdir(d)) {
			char link[64];
			ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof(link) - 1);
			if (n > 8 && strncmp(link, "socket:[", 8) == 0)
				inodes.insert(std::string(link + 8, n - 9));
		}
		closedir(d);
	}
	std::string listening;
	for (const char *table : {"udp", "udp6"}) {
		std::ifstream in(proc + "/net/" + table);
		std::string l, local, field;
		std::getline(in, l); // the header
		while (std::getline(in, l)) {
			std::istringstream fields(l);
			fields >> field >> local;
			for (int i = 0; i < 8; i++)
				fields >> field; // the inode is the tenth
			if (inodes.count(field))
				listening += std::string(table) + " " + local + " ";
		}
	}
	EXPECT_EQ(listening, "udp 00000000:2328 ");
	sendTo("127.0.0.1", "x");
	EXPECT_EQ(finish(p), printed("x"));
}

// A datagram from another host, over a veth pair, to the address of a
// non-loopback interface.
TEST_F(Udprecv, ReceivesOnEveryLocalAddress)
{
	if (shared())
		GTEST_SKIP()
			<< "another local address needs an interface of the test's own, which the "
			   "build's namespace must not be given";
	int made = run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
	if (made == 127)
		GTEST_SKIP() << "ip(8) is not installed (Debian package iproute2)";
	if (made != 0 && access("/sys/module/veth", F_OK) != 0)
		GTEST_SKIP() << "the veth driver is not loaded (as root: modprobe veth), or the "
				"kernel has none (CONFIG_VETH)";
	ASSERT_EQ(made, 0) << "ip link add … type veth failed";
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
		bool ok = enterNetns().ok() && write(ready[1], "r", 1) == 1 &&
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
	EXPECT_EQ(finish(p), printed("over the wire"));
}

// Held on the wildcard or on one address, by a socket that would share
// the port with one that asks for it too.
TEST_F(Udprecv, FailsToBindAHeldPort)
{
	const struct {
		const char *name;
		int option;
	} sharing[] = {
		{"no option", 0}, {"SO_REUSEADDR", SO_REUSEADDR}, {"SO_REUSEPORT", SO_REUSEPORT}};
	for (const char *held : {"0.0.0.0", "127.0.0.1"})
		for (const auto &opt : sharing) {
			SCOPED_TRACE(std::string(held) + ", " + opt.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			int on = 1;
			struct sockaddr_in a = port9000(held);
			ASSERT_TRUE(!opt.option ||
				    setsockopt(fd, SOL_SOCKET, opt.option, &on, sizeof(on)) == 0);
			ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0);
			Result r = receive({"never read"});
			close(fd);
			EXPECT_EQ(r, callFailed("bind", EADDRINUSE));
		}
}

TEST_F(Udprecv, ReportsFailedSystemCalls)
{
	if (const char *why = noSeccomp())
		GTEST_SKIP() << why;
	const std::string socketFailed = "échec création du socket\n";
	expectRows({
		{"socket", {}, denying(Call::Socket, EACCES), failed(socketFailed, "")},
		{"socket, other error",
		 {},
		 denying(Call::Socket, EMFILE),
		 failed(socketFailed, "")},
		{"bind", {}, denying(Call::Bind, EADDRNOTAVAIL), callFailed("bind", EADDRNOTAVAIL)},
		{"bind, no access", {}, denying(Call::Bind, EACCES), callFailed("bind", EACCES)},
		{"recvfrom", {}, denying(Call::Recvfrom, EIO), callFailed("recvfrom", EIO)},
		{"recvfrom, out of memory",
		 {},
		 denying(Call::Recvfrom, ENOMEM),
		 callFailed("recvfrom", ENOMEM)},
	});
}

TEST_F(Udprecv, ReportsALostResultLine)
{
	expectRows({
		{"stdout on /dev/full",
		 {"hello"},
		 withStdout(Stdout::Full),
		 callFailed("write", ENOSPC)},
		// With stdout closed the socket takes descriptor 1, and writing
		// the line to it fails for want of a peer.
		{"stdout closed",
		 {"hello"},
		 withStdout(Stdout::Closed),
		 callFailed("write", EDESTADDRREQ)},
	});
}

// The line leaves in one write, whatever the C library's own buffer
// size: stdout a connected datagram socket gets it as one datagram.
TEST_F(Udprecv, WritesTheLineInOneWrite)
{
	for (size_t n : {1015, 1016, 1024}) {
		SCOPED_TRACE(std::to_string(n) + " bytes");
		ASSERT_NO_FATAL_FAILURE(fresh());
		struct sockaddr_in a = port9000("127.0.0.1");
		a.sin_port = 0;
		socklen_t len = sizeof(a);
		int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		ASSERT_EQ(bind(rx, (struct sockaddr *)&a, sizeof(a)), 0);
		ASSERT_EQ(getsockname(rx, (struct sockaddr *)&a, &len), 0);
		ASSERT_EQ(connect(tx, (struct sockaddr *)&a, sizeof(a)), 0);
		Options opt;
		opt.out = Stdout::Given;
		opt.outFd = tx;
		EXPECT_EQ(receive({pattern(n)}, opt), (Result{"", "", exited(0)}));
		std::vector<std::string> got;
		char d[65536];
		ssize_t k;
		while ((k = recv(rx, d, sizeof(d), MSG_DONTWAIT)) >= 0)
			got.emplace_back(d, k);
		EXPECT_EQ(got, std::vector<std::string>{"Server : " + pattern(n) + "\n"});
		close(rx);
		close(tx);
	}
}

// With no descriptor left for it, the socket cannot be made. A dynamic
// binary does not get that far: glibc's loader cannot open a library.
TEST_F(Udprecv, FailsWithNoDescriptorLeft)
{
	if (const char *why = notDirect())
		GTEST_SKIP() << why << ", with descriptors of its own";
	Options opt;
	opt.fdLimit = 3;
	Result r = receive({}, opt);
	if (dynamic()) {
		// "BINARY: error while loading shared libraries: LIB: cannot open
		// shared object file: Error 24", where LIB is the first it needs
		const std::string head = std::string(underTest()) +
					 ": error while loading shared libraries: ",
				  tail = ": cannot open shared object file: Error " +
					 std::to_string(EMFILE) + "\n";
		size_t lib = r.err.size() - std::min(r.err.size(), tail.size());
		bool loader = r.err.compare(0, head.size(), head) == 0 && lib > head.size() &&
			      r.err.compare(lib, std::string::npos, tail) == 0;
		EXPECT_TRUE(loader) << "not glibc's loader on EMFILE: " << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, exited(127));
	} else {
		EXPECT_EQ(r, failed("échec création du socket\n", ""));
	}
}

// Run with AT_SECURE (for a file capability or set-user-ID), the C
// library opens a closed standard descriptor on a device before main, so
// that nothing of the program's own lands on it: the socket does not take
// descriptor 1, and a line that cannot reach stdout is a failure, whether
// that device takes writes or not. A /dev/null that the user opened for
// writing takes the line; one opened for reading and writing (1<>/dev/null)
// looks like the C library's own, and fails as a closed stdout does.
TEST_F(Udprecv, KeepsTheStandardDescriptorsUnderAtSecure)
{
	std::string why;
	struct Copies {
		std::string dir;
		~Copies()
		{
			if (!dir.empty())
				removeCopy(dir);
		}
	} copies{privilegedCopies(why)};
	const std::string &dir = copies.dir;
	ASSERT_FALSE(HasFailure());
	if (dir.empty())
		GTEST_SKIP() << why;
	struct {
		const char *name;
		Stdout out;
		Result expected;
	} cases[] = {
		{"stdout on a pipe", Stdout::Pipe, printed("hello")},
		{"stdout on /dev/null", Stdout::Null, {"", "", exited(0)}},
		{"stdout on /dev/null, read-write", Stdout::NullReadWrite,
		 callFailed("write", EBADF)},
		{"stdout closed", Stdout::Closed, callFailed("write", EBADF)},
	};
	for (const char *copy : {capableName, setuidName})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(copy) + ", " + c.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			Options opt;
			opt.out = c.out;
			opt.privileged = dir + "/" + copy;
			Proc p = spawn(opt);
			EXPECT_TRUE(waitBound(p));
			EXPECT_EQ(auxv(p.pid, AT_SECURE), 1);
			sendTo("127.0.0.1", "hello");
			EXPECT_EQ(finish(p), c.expected);
		}
}

TEST_F(Udprecv, EndsByASignalWhileWaiting)
{
	for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		ASSERT_NO_FATAL_FAILURE(fresh());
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
	EXPECT_EQ(finish(p), printed("still here"));
}

} // namespace
