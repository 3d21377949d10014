// Black-box tests: every case runs the udprecv under test in a network
// namespace of its own and checks stdout, stderr and the exit status.
#include "harness.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/net.h>
#include <locale.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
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
	return {label + text + "\n", "", exited(0)};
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

Options withStderrClosed(Options opt)
{
	opt.err = Stderr::Closed;
	return opt;
}

// Whether glibc's loader said that it could not load a library, for the
// reason given.
bool loaderFailed(const Result &r, const std::string &why, const std::string &program = underTest())
{
	const std::string head = program + ": error while loading shared libraries: ",
			  tail = ": " + why;
	size_t lib = r.err.size() - std::min(r.err.size(), tail.size());
	return r.err.compare(0, head.size(), head) == 0 && lib > head.size() &&
	       r.err.compare(lib, std::string::npos, tail) == 0;
}

// Lines of 7 bytes and a newline.
std::string lines(size_t n)
{
	std::string s = pattern(n);
	for (size_t i = 7; i < n; i += 8)
		s[i] = '\n';
	return s;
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
		{"one byte under the limit",
		 {pattern(limit - 1)},
		 plain,
		 printed(pattern(limit - 1))},
		{"the limit, whole", {pattern(limit)}, plain, printed(pattern(limit))},
		{"one byte over the limit, cut",
		 {pattern(limit + 1)},
		 plain,
		 printed(pattern(limit))},
		{"4096 bytes, cut", {pattern(4096)}, plain, printed(pattern(limit))},
		{"65507 bytes, cut", {pattern(65507)}, plain, printed(pattern(limit))},
		{"only the first of two", {"first", "second"}, plain, printed("first")},
		{"short after long", {pattern(2000), "x"}, plain, printed(pattern(limit))},
	});
}

// What it is given but the datagram changes nothing: arguments, the
// environment, a closed stdin or stderr.
TEST_F(Udprecv, IgnoresItsArgumentsEnvironmentAndStdin)
{
	auto with = [](std::vector<std::string> args, std::vector<std::string> env) {
		Options opt;
		opt.args = std::move(args);
		opt.env = std::move(env);
		return opt;
	};
	Options noStdin;
	noStdin.in = Stdin::Closed;
	// names that a receiver might be tempted to read, with values that
	// would show it: another port than the tests' own, whatever that is
	const std::string other = std::to_string(udpPort + 1);
	std::vector<std::string> crowded;
	for (const char *name : {"PORT", "UDPRECV_PORT", "UDP_PORT", "LISTEN_PORT"})
		crowded.push_back(std::string(name) + "=" + other);
	std::istringstream names("HOST=127.0.0.2 ADDRESS=127.0.0.2 UDPRECV_LIMIT=2 LIMIT=2 DEBUG=1 "
				 "UDPRECV_DEBUG=1 VERBOSE=1 QUIET=1 NO_COLOR=1 LANG=fr_FR.UTF-8 "
				 "LC_ALL=fr_FR.UTF-8 LC_MESSAGES=fr_FR.UTF-8 LANGUAGE=fr "
				 "POSIXLY_CORRECT=1 TZ=Europe/Paris HOME=/nonexistent TERM=dumb "
				 "PATH=/nonexistent LOGNAME=nobody USER=nobody SHELL=/bin/false");
	for (std::string v; names >> v;)
		crowded.push_back(v);
	expectRows({
		{"--help", {"hello"}, with({"--help"}, {}), printed("hello")},
		{"--version", {"hello"}, with({"--version"}, {}), printed("hello")},
		{"a port", {"hello"}, with({other}, {}), printed("hello")},
		{"options and operands",
		 {"hello"},
		 with({"-p", other, "-l", "127.0.0.2", "-n", "2", "--", "x"}, {}),
		 printed("hello")},
		{"an empty argument", {"hello"}, with({""}, {}), printed("hello")},
		{"a crowded environment", {"hello"}, with({}, crowded), printed("hello")},
		{"stdin closed", {"hello"}, noStdin, printed("hello")},
		{"stderr closed", {"hello"}, withStderrClosed(plain), printed("hello")},
	});
}

// The default build's loader reads LD_PRELOAD, and goes on without a
// library that it cannot load; the static build reads nothing.
TEST_F(Udprecv, OnlyTheLoaderReadsTheEnvironment)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", and would read LD_PRELOAD itself");
	const std::string lib = "/nonexistent/libudprecv-test.so";
	Options opt;
	opt.env = {"LD_PRELOAD=" + lib};
	Result expected = printed("hello");
	if (dynamic())
		expected.err = "ERROR: ld.so: object '" + lib +
			       "' from LD_PRELOAD cannot be preloaded (cannot open shared object "
			       "file): ignored.\n";
	expectRows({{"LD_PRELOAD of no file", {"hello"}, opt, expected}});
}

// A datagram that comes before the bind finds no socket on the port and is
// lost. The run is held at the entry of its bind, its socket made, while
// the early datagram is sent; the later one is sent at its next call, once
// the bind is done.
TEST_F(Udprecv, LosesWhatCameBeforeItsBind)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", whose system calls would be traced");
	Options opt;
	opt.traced = true;
	Proc p = spawn(opt);
	ASSERT_GT(p.pid, 0) << "harness: could not start udprecv: " << strerror(errno);
	bool early = false, late = false;
	std::string refused;
	traceFromExec(
		p,
		[&](long nr, const uint64_t *) {
			if (nr == SYS_bind && !early) {
				sendTo("127.0.0.1", "too early");
				early = true;
			} else if (early && !late) {
				sendTo("127.0.0.1", "in time");
				late = true;
			}
			return !late;
		},
		refused);
	if (!refused.empty())
		UDPRECV_SKIP(refused);
	EXPECT_TRUE(early && late) << "no bind, or no call after it, was seen";
	EXPECT_EQ(finish(p), printed("in time"));
}

// pid's sockets: the inode of each, by its descriptor.
std::map<int, std::string> sockets(pid_t pid)
{
	std::map<int, std::string> inodes;
	std::string dir = "/proc/" + std::to_string(pid) + "/fd";
	if (DIR *d = opendir(dir.c_str())) {
		while (struct dirent *e = readdir(d)) {
			char link[64];
			ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof(link) - 1);
			if (n > 8 && strncmp(link, "socket:[", 8) == 0)
				inodes[atoi(e->d_name)] = std::string(link + 8, n - 9);
		}
		closedir(d);
	}
	return inodes;
}

// Its sockets, told by their inodes from the others of the namespace: one,
// on 0.0.0.0 and the port, and none of IPv6.
TEST_F(Udprecv, ListensOnTheWildcardAddressIPv4Only)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	std::string proc = "/proc/" + std::to_string(p.pid);
	std::set<std::string> inodes;
	for (const auto &s : sockets(p.pid))
		inodes.insert(s.second);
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
	EXPECT_EQ(listening, "udp 00000000:" + procPort() + " ");
	sendTo("127.0.0.1", "x");
	EXPECT_EQ(finish(p), printed("x"));
}

// Its socket, taken from it while it waits, has every option as a new
// socket has it: no address reuse, no broadcast, no time-out, no buffer
// size of its own, and it blocks.
TEST_F(Udprecv, SetsNoSocketOption)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	std::map<int, std::string> fds = sockets(p.pid);
	ASSERT_EQ(fds.size(), 1U);
	Fd theirs((int)syscall(SYS_pidfd_getfd, p.pidfd, fds.begin()->first, 0));
	if (theirs < 0 && errno == ENOSYS)
		UDPRECV_SKIP("pidfd_getfd(2) is missing: Linux 5.6 or later has it");
	ASSERT_GE(theirs, 0) << "harness: pidfd_getfd: " << strerror(errno);
	Fd fresh(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	const struct {
		const char *name;
		int level, option;
	} options[] = {
		{"SO_REUSEADDR", SOL_SOCKET, SO_REUSEADDR},
		{"SO_REUSEPORT", SOL_SOCKET, SO_REUSEPORT},
		{"SO_BROADCAST", SOL_SOCKET, SO_BROADCAST},
		{"SO_RCVTIMEO", SOL_SOCKET, SO_RCVTIMEO},
		{"SO_SNDTIMEO", SOL_SOCKET, SO_SNDTIMEO},
		{"SO_RCVBUF", SOL_SOCKET, SO_RCVBUF},
		{"SO_SNDBUF", SOL_SOCKET, SO_SNDBUF},
		{"SO_RCVLOWAT", SOL_SOCKET, SO_RCVLOWAT},
		{"SO_PRIORITY", SOL_SOCKET, SO_PRIORITY},
		{"SO_TIMESTAMP", SOL_SOCKET, SO_TIMESTAMP},
		{"SO_MARK", SOL_SOCKET, SO_MARK},
		{"IP_TOS", IPPROTO_IP, IP_TOS},
		{"IP_TTL", IPPROTO_IP, IP_TTL},
		{"IP_PKTINFO", IPPROTO_IP, IP_PKTINFO},
		{"IP_RECVERR", IPPROTO_IP, IP_RECVERR},
		{"IP_FREEBIND", IPPROTO_IP, IP_FREEBIND},
		{"IP_TRANSPARENT", IPPROTO_IP, IP_TRANSPARENT},
	};
	for (const auto &o : options) {
		SCOPED_TRACE(o.name);
		// what getsockopt gives, or its error where it gives none (as
		// qemu-user for some)
		auto read = [&o](int fd) {
			char v[64] = {0};
			socklen_t n = sizeof(v);
			return getsockopt(fd, o.level, o.option, v, &n) == 0
				       ? testing::PrintToString(std::string(v, n))
				       : std::string("error: ") + strerror(errno);
		};
		EXPECT_EQ(read(theirs), read(fresh));
	}
	// the status flags belong to the open file, which the copy shares
	EXPECT_EQ(fcntl(theirs, F_GETFL) & O_NONBLOCK, 0);
	sendTo("127.0.0.1", "x");
	EXPECT_EQ(finish(p), printed("x"));
}

// A datagram from another host, over a veth pair, to the address of a
// non-loopback interface.
TEST_F(Udprecv, ReceivesOnEveryLocalAddress)
{
	if (shared())
		UDPRECV_SKIP("another local address needs an interface of the test's own, which "
			     "the build's namespace must not be given");
	int made = run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
	if (made == 127)
		UDPRECV_SKIP("ip(8) is not installed (Debian package iproute2)");
	if (made != 0 && access("/sys/module/veth", F_OK) != 0)
		UDPRECV_SKIP("the veth driver is not loaded (as root: modprobe veth), or the "
			     "kernel has none (CONFIG_VETH)");
	ASSERT_EQ(made, 0) << "harness: ip link add … type veth failed";
	ASSERT_EQ(run({"ip", "addr", "add", "198.18.0.1/24", "dev", "v0"}), 0)
		<< "harness: ip addr add failed";
	ASSERT_EQ(run({"ip", "link", "set", "v0", "up"}), 0) << "harness: ip link set up failed";

	// The pipes' ends and the peer are let go of on every path out, a
	// failed assertion's too.
	struct Held {
		int ready[2] = {-1, -1}, go[2] = {-1, -1};
		pid_t peer = -1;
		~Held()
		{
			for (int fd : {ready[0], ready[1], go[0], go[1]})
				if (fd >= 0)
					close(fd);
			if (peer > 0) {
				kill(peer, SIGKILL);
				waitpid(peer, nullptr, 0);
			}
		}
	} held;
	int *ready = held.ready, *go = held.go;
	ASSERT_EQ(pipe(ready), 0) << "harness: " << strerror(errno);
	ASSERT_EQ(pipe(go), 0) << "harness: " << strerror(errno);
	pid_t peer = held.peer = fork();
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
	ready[1] = go[0] = -1;
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1) << "harness: the peer did not start";
	ASSERT_EQ(run({"ip", "link", "set", "v1", "netns", std::to_string(peer)}), 0)
		<< "harness: ip link set netns failed";

	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	ASSERT_EQ(write(go[1], "g", 1), 1);
	int st;
	ASSERT_EQ(waitpid(peer, &st, 0), peer);
	held.peer = -1;
	EXPECT_EQ(st, 0) << "harness: the peer could not send from its host";
	EXPECT_EQ(finish(p), printed("over the wire"));
}

// It reads no locale: where LANG, LC_ALL and LC_MESSAGES name a French one
// that the C library could speak, its messages keep the C library's own
// words. The harness builds that locale itself, with localedef.
TEST_F(Udprecv, KeepsItsMessagesInTheCLocale)
{
	if (!glibc())
		UDPRECV_SKIP("the binary's C library is not glibc, and has no translations of its "
			     "messages: a feature that the C library lacks");
	if (access("/usr/share/i18n/locales/fr_FR", R_OK) != 0 ||
	    access("/usr/share/i18n/charmaps/UTF-8.gz", R_OK) != 0 ||
	    access("/usr/share/locale/fr/LC_MESSAGES/libc.mo", R_OK) != 0)
		UDPRECV_SKIP("the French locale's sources or the C library's French messages are "
			     "not installed (Debian package locales)");
	// The locale is made once for the build's tests, in a directory of its
	// own, and kept there (a run that finds it there takes it): made in a
	// directory beside, then renamed into place.
	const std::string dir = UDPRECV_LOCALE_DIR;
	if (access((dir + "/fr_FR.UTF-8/LC_MESSAGES").c_str(), F_OK) != 0) {
		std::string made = dir + ".XXXXXX";
		ASSERT_TRUE(mkdtemp(&made[0]))
			<< "harness: no directory for the locale: " << strerror(errno);
		struct Removed {
			std::string dir;
			~Removed()
			{
				if (!dir.empty())
					run({"rm", "-rf", dir});
			}
		} removed{made};
		const char *order =
			__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";
		// the character map unpacked first: localedef would leave its gzip
		// to the test, the subreaper
		ASSERT_EQ(run({"sh", "-c", "gzip -dc /usr/share/i18n/charmaps/UTF-8.gz >\"$0\"",
			       made + "/UTF-8"}),
			  0)
			<< "harness: the character map UTF-8 could not be unpacked";
		int status = run({"localedef", "-i", "fr_FR", "-f", made + "/UTF-8", order,
				  made + "/fr_FR.UTF-8"});
		if (status == 127)
			UDPRECV_SKIP("localedef is not installed (Debian package libc-bin)");
		ASSERT_EQ(status, 0) << "harness: localedef could not make fr_FR.UTF-8 in " << made;
		// another run's, renamed into place first, serves as well
		if (rename(made.c_str(), dir.c_str()) == 0)
			removed.dir.clear();
		ASSERT_EQ(access((dir + "/fr_FR.UTF-8/LC_MESSAGES").c_str(), F_OK), 0)
			<< "harness: no locale in " << dir;
	}
	// The harness's own proof that the locale translates the message, in a
	// child of its own: glibc keeps what newlocale allocates for LOCPATH.
	int said[2];
	ASSERT_EQ(pipe2(said, O_CLOEXEC), 0) << "harness: " << strerror(errno);
	Fd heard(said[0]), told(said[1]);
	pid_t proof = fork();
	if (proof == 0) {
		setenv("LOCPATH", dir.c_str(), 1);
		locale_t fr = newlocale(LC_ALL_MASK, "fr_FR.UTF-8", (locale_t)0);
		const char *text = fr ? strerror_l(EADDRINUSE, fr) : "";
		_exit(write(told, text, strlen(text)) < 0);
	}
	ASSERT_GT(proof, 0) << "harness: fork: " << strerror(errno);
	close(told.fd);
	told.fd = -1;
	std::string french;
	char buf[256];
	ssize_t n;
	while ((n = read(heard, buf, sizeof(buf))) > 0)
		french.append(buf, n);
	waitpid(proof, nullptr, 0);
	ASSERT_NE(french, "") << "harness: the C library does not take the locale it made";
	ASSERT_NE(french, errorText(EADDRINUSE)) << "harness: fr_FR.UTF-8 translates nothing";

	Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	struct sockaddr_in a = portAddress("0.0.0.0");
	ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0)
		<< "harness: the port could not be held: " << strerror(errno);
	Options opt;
	opt.env = {"LANG=fr_FR.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=fr_FR.UTF-8",
		   "LOCPATH=" + dir};
	Result r = receive({"never read"}, opt);
	EXPECT_EQ(r, callFailed("bind", EADDRINUSE)) << "in French it would say: " << french;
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
			Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
			int on = 1;
			struct sockaddr_in a = portAddress(held);
			ASSERT_TRUE(!opt.option ||
				    setsockopt(fd, SOL_SOCKET, opt.option, &on, sizeof(on)) == 0);
			ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0)
				<< "harness: the port could not be held: " << strerror(errno);
			Result r = receive({"never read"});
			EXPECT_EQ(r, callFailed("bind", EADDRINUSE));
		}
}

TEST_F(Udprecv, ReportsFailedSystemCalls)
{
	if (const char *why = noSeccomp())
		UDPRECV_SKIP(why);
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
		// An error that only close reports, as a network file system's
		// deferred write error: the line went out whole, and the run
		// fails all the same.
		{"close of stdout",
		 {"hello"},
		 denying(Call::Close1, EIO),
		 {label + "hello\n", callFailed("write", EIO).err, exited(1)}},
		// the message on stdout stays; the one for stderr is lost, and
		// the status stays
		{"socket, stderr closed",
		 {},
		 withStderrClosed(denying(Call::Socket, EACCES)),
		 failed(socketFailed, "")},
		{"bind, stderr closed",
		 {},
		 withStderrClosed(denying(Call::Bind, EACCES)),
		 failed("", "")},
		{"recvfrom, stderr closed",
		 {},
		 withStderrClosed(denying(Call::Recvfrom, EIO)),
		 failed("", "")},
	});
}

// The binary's program headers, read from its file, whatever its class
// and byte order: the layout that the kernel and the start-up were given.
struct Image {
	bool pie = false;    // ET_DYN: loaded where the kernel chooses
	uintptr_t first = 0; // the address of the segment at file offset 0
	uintptr_t data = 0;  // of the first writable segment
	bool relro = false;  // a PT_GNU_RELRO
	uintptr_t relroAt = 0, relroSize = 0;
};

bool readImage(const char *path, Image &im)
{
	std::ifstream in(path, std::ios::binary);
	std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (f.size() < 64 || f.compare(0, 4, ELFMAG) != 0)
		return false;
	const bool wide = f[EI_CLASS] == ELFCLASS64, big = f[EI_DATA] == ELFDATA2MSB;
	bool ok = true;
	// the field of n bytes at offset at
	auto field = [&](size_t at, size_t n) {
		uint64_t v = 0;
		if (at + n > f.size()) {
			ok = false;
			return v;
		}
		for (size_t i = 0; i < n; i++)
			v |= (uint64_t)(unsigned char)f[at + (big ? n - 1 - i : i)] << (8 * i);
		return v;
	};
	const size_t word = wide ? 8 : 4;
	im.pie = field(16, 2) == ET_DYN;
	const uint64_t phoff = field(wide ? 32 : 28, word), phentsize = field(wide ? 54 : 42, 2),
		       phnum = field(wide ? 56 : 44, 2);
	for (uint64_t i = 0; i < phnum && ok; i++) {
		const size_t ph = phoff + i * phentsize;
		// p_type; p_flags, p_offset, p_vaddr and p_memsz, where each
		// class has them
		const uint64_t type = field(ph, 4), flags = field(ph + (wide ? 4 : 24), 4),
			       offset = field(ph + (wide ? 8 : 4), word),
			       vaddr = field(ph + (wide ? 16 : 8), word),
			       memsz = field(ph + (wide ? 40 : 20), word);
		if (type == PT_LOAD && offset == 0)
			im.first = vaddr;
		if (type == PT_LOAD && (flags & PF_W) && !im.data)
			im.data = vaddr;
		if (type == PT_GNU_RELRO) {
			im.relro = true;
			im.relroAt = vaddr;
			im.relroSize = memsz;
		}
	}
	return ok;
}

// The RELRO range at the load address base, rounded as glibc rounds it:
// both ends down to the page.
std::pair<uintptr_t, uintptr_t> relroPages(const Image &im, uintptr_t base)
{
	const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
	return {(base + im.relroAt) & ~(page - 1),
		(base + im.relroAt + im.relroSize) & ~(page - 1)};
}

struct Mapping {
	uintptr_t start, end;
	std::string perms, path;
	unsigned long offset;
};

std::vector<Mapping> mappings(pid_t pid)
{
	std::vector<Mapping> all;
	std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		Mapping m;
		char dash;
		std::string dev, inode;
		l >> std::hex >> m.start >> dash >> m.end >> m.perms >> m.offset >> dev >> inode;
		std::getline(l >> std::ws, m.path);
		all.push_back(m);
	}
	return all;
}

// While it waits, no mapping of its own is both writable and executable,
// its stack is not executable, its RELRO range is read-only, and a PIE
// loads at another address each run. Checked on the process as the
// kernel keeps it, not on the headers that ask for it.
TEST_F(Udprecv, WaitsWithItsMemoryProtected)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", and /proc would show the mappings of what runs it");
	if (!hardened())
		UDPRECV_SKIP(
			"UDPRECV_HARDENING is OFF: none of the project's protections is expected");
	Image im;
	ASSERT_TRUE(readImage(underTest(), im)) << "harness: " << underTest() << " is no ELF file";
	uintptr_t loaded[2] = {0, 0};
	bool found[2] = {false, false};
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE("run " + std::to_string(run + 1));
		ASSERT_NO_FATAL_FAILURE(fresh());
		Proc p = spawn();
		ASSERT_TRUE(waitBound(p));
		char exe[PATH_MAX];
		ssize_t n = readlink(("/proc/" + std::to_string(p.pid) + "/exe").c_str(), exe,
				     sizeof(exe) - 1);
		ASSERT_GT(n, 0) << "harness: readlink of its /proc/PID/exe: " << strerror(errno);
		const std::string self(exe, (size_t)n);
		const std::vector<Mapping> maps = mappings(p.pid);
		bool stack = false;
		for (const Mapping &m : maps) {
			EXPECT_FALSE(m.perms[1] == 'w' && m.perms[2] == 'x')
				<< "writable and executable: " << std::hex << m.start << "-"
				<< m.end << " " << m.path;
			if (m.path == "[stack]") {
				stack = true;
				EXPECT_EQ(m.perms[2], '-') << "an executable stack: " << m.perms;
			}
			if (m.path == self && m.offset == 0 && !found[run]) {
				found[run] = true;
				loaded[run] = im.pie ? m.start - im.first : 0;
			}
		}
		EXPECT_TRUE(stack) << "harness: no [stack] in its maps";
		ASSERT_TRUE(found[run]) << "harness: no mapping of " << self << " at offset 0";
		if (im.relro) {
			const std::pair<uintptr_t, uintptr_t> range = relroPages(im, loaded[run]);
			const uintptr_t start = range.first, end = range.second;
			EXPECT_LT(start, end) << "its RELRO range covers no whole page: none of it "
						 "can be read-only";
			for (uintptr_t a = start; a < end;) {
				auto m = std::find_if(maps.begin(), maps.end(),
						      [a](const Mapping &x) {
							      return x.start <= a && a < x.end;
						      });
				if (m == maps.end()) {
					ADD_FAILURE() << "its RELRO range is not mapped at "
						      << std::hex << a;
					break;
				}
				EXPECT_EQ(m->perms.substr(0, 3), "r--")
					<< "its RELRO range " << std::hex << start << "-" << end
					<< " lies in " << m->start << "-" << m->end << " "
					<< m->perms;
				a = m->end;
			}
		}
		sendTo("127.0.0.1", "hello");
		EXPECT_EQ(finish(p), printed("hello"));
	}
	if (!im.pie)
		return; // a plain static binary loads where it was linked
	std::string level;
	std::ifstream("/proc/sys/kernel/randomize_va_space") >> level;
	if (level == "0")
		UDPRECV_SKIP(
			"randomize_va_space is 0: the kernel loads every run at the same address");
	if (personality(0xffffffff) & ADDR_NO_RANDOMIZE)
		UDPRECV_SKIP("the harness runs with ADDR_NO_RANDOMIZE (setarch -R): every run "
			     "loads at the same address");
	EXPECT_NE(loaded[0], loaded[1]) << "two runs loaded at the same address";
}

// Whether the system call nr with args is the socket call direct, made
// directly or through socketcall as call.
bool isSocketCall(long nr, const uint64_t *args, long direct, long call)
{
#ifdef SYS_socketcall
	if (nr == SYS_socketcall)
		return (long)args[0] == call;
#else
	(void)args;
	(void)call;
#endif
	return nr == direct;
}

bool isReceive(long nr, const uint64_t *args)
{
	return isSocketCall(nr, args, SYS_recvfrom, SYS_RECVFROM) ||
	       isSocketCall(nr, args, SYS_recvmsg, SYS_RECVMSG);
}

// Its start-up makes the RELRO range read-only, over the rounded range,
// before the socket: as the kernel sees its system calls, or where
// qemu-user runs it, as qemu's own trace of them shows, with the load
// address that qemu's log of the layout gives (the start of its data,
// as a dynamic binary's entry there is its loader's).
TEST_F(Udprecv, ProtectsItsRelroBeforeItsSocket)
{
	if (getenv("UDPRECV_WRAP"))
		UDPRECV_SKIP(
			"UDPRECV_WRAP runs the binary itself, whose system calls would be traced");
	if (!hardened())
		UDPRECV_SKIP(
			"UDPRECV_HARDENING is OFF: none of the project's protections is expected");
	Image im;
	ASSERT_TRUE(readImage(underTest(), im)) << "harness: " << underTest() << " is no ELF file";
	struct Protect {
		uintptr_t at, size;
		long prot;
	};
	std::vector<Protect> before; // the mprotect calls before the socket
	bool socketSeen = false;
	uintptr_t base = 0;
	if (emulated()) {
		// qemu-user gives its guest the host's page size.
		std::string log = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
				  std::string("/udprecv-qemu-XXXXXX");
		Fd made(mkstemp(log.data()));
		ASSERT_GE(made.fd, 0) << "harness: mkstemp: " << strerror(errno);
		struct Unlink {
			std::string path;
			~Unlink()
			{
				unlink(path.c_str());
			}
		} gone{log};
		Options opt;
		opt.emulatorArgs = {"-d", "page", "-strace", "-D", log};
		Proc p = spawn(opt);
		ASSERT_TRUE(waitBound(p));
		sendTo("127.0.0.1", "hello");
		EXPECT_EQ(finish(p), printed("hello"));
		std::ifstream in(log);
		std::string line;
		std::smatch m;
		// qemu names a socketcall's socket SOCKET
		const std::regex data("^start_data +0x([0-9a-f]+)"),
			mprotect("^[0-9]+ mprotect\\(0x([0-9a-f]+),([0-9]+),([A-Z_|]+)\\)"),
			socket("^[0-9]+ (socket|SOCKET)\\(");
		bool dataSeen = false;
		while (std::getline(in, line) && !socketSeen) {
			if (std::regex_search(line, m, data)) {
				base = im.pie ? std::stoull(m[1], nullptr, 16) - im.data : 0;
				dataSeen = true;
			} else if (std::regex_search(line, m, mprotect))
				before.push_back({(uintptr_t)std::stoull(m[1], nullptr, 16),
						  (uintptr_t)std::stoull(m[2]),
						  m[3] == "PROT_READ" ? PROT_READ : -1});
			else if (std::regex_search(line, socket))
				socketSeen = true;
		}
		ASSERT_TRUE(dataSeen) << "harness: qemu's log (-d page) gives no start_data";
	} else {
		Options opt;
		opt.traced = true;
		Proc p = spawn(opt);
		ASSERT_GT(p.pid, 0) << "harness: could not start udprecv: " << strerror(errno);
		std::string refused;
		traceFromExec(
			p,
			[&](long nr, const uint64_t *args) {
				if (nr == SYS_mprotect)
					before.push_back({(uintptr_t)args[0], (uintptr_t)args[1],
							  (long)args[2]});
				socketSeen = isSocketCall(nr, args, SYS_socket, SYS_SOCKET);
				return !socketSeen;
			},
			refused);
		if (!refused.empty())
			UDPRECV_SKIP(refused);
		ASSERT_TRUE(waitBound(p));
		char exe[PATH_MAX];
		ssize_t n = readlink(("/proc/" + std::to_string(p.pid) + "/exe").c_str(), exe,
				     sizeof(exe) - 1);
		ASSERT_GT(n, 0) << "harness: readlink of its /proc/PID/exe: " << strerror(errno);
		for (const Mapping &m : mappings(p.pid))
			if (m.path == std::string(exe, (size_t)n) && m.offset == 0) {
				base = im.pie ? m.start - im.first : 0;
				break;
			}
		sendTo("127.0.0.1", "hello");
		EXPECT_EQ(finish(p), printed("hello"));
	}
	ASSERT_TRUE(socketSeen) << "no socket call was seen";
	if (!im.relro)
		return; // nothing asks for it: -z norelro in the build's flags
	const std::pair<uintptr_t, uintptr_t> range = relroPages(im, base);
	const uintptr_t start = range.first, end = range.second;
	ASSERT_LT(start, end)
		<< "its RELRO range covers no whole page: none of it can be read-only";
	EXPECT_TRUE(std::any_of(before.begin(), before.end(),
				[&](const Protect &c) {
					return c.at == start && c.size == end - start &&
					       c.prot == PROT_READ;
				}))
		<< "no mprotect(0x" << std::hex << start << ", " << std::dec << end - start
		<< ", PROT_READ) before the socket, among " << before.size() << " mprotect calls";
}

// Where its RELRO range cannot be made read-only, it ends before its
// socket with status 127 and its start-up's message: glibc's loader's, or
// the release build's own start-up's. A static binary with no RELRO
// range has nothing to protect, and runs.
TEST_F(Udprecv, EndsWhenItsRelroCannotBeProtected)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", and its own mprotect calls would be refused");
	if (const char *why = noSeccomp())
		UDPRECV_SKIP(why);
	if (!hardened())
		UDPRECV_SKIP(
			"UDPRECV_HARDENING is OFF: none of the project's protections is expected");
	Image im;
	ASSERT_TRUE(readImage(underTest(), im)) << "harness: " << underTest() << " is no ELF file";
	const std::string why =
		"cannot apply additional memory protection after relocation: " + errorText(EPERM) +
		"\n";
	Result r = receive({"hello"}, denying(Call::Mprotect, EPERM));
	const std::pair<uintptr_t, uintptr_t> range = relroPages(im, 0);
	const uintptr_t start = range.first, end = range.second;
	if (!dynamic() && start == end) {
		EXPECT_EQ(r, printed("hello"));
		return;
	}
	if (dynamic())
		EXPECT_TRUE(loaderFailed(r, why)) << "not glibc's loader's message: " << r.err;
	else
		EXPECT_EQ(r.err, underTest() + std::string(": ") + why);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, exited(127));
}

// A line that cannot be written is a failure, or a signal ends the run as
// it ends other tools; it is never a success.
TEST_F(Udprecv, ReportsALostResultLine)
{
	Options closedInOut = withStdout(Stdout::Closed);
	closedInOut.in = Stdin::Closed;
	Options fileAt4 = withStdout(Stdout::File);
	fileAt4.limits = {{RLIMIT_FSIZE, 4}};
	Options fileFull = withStdout(Stdout::File);
	fileFull.filled = 16;
	fileFull.limits = {{RLIMIT_FSIZE, 16}};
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
		// With stdin closed too, the socket takes descriptor 0.
		{"stdin and stdout closed", {"hello"}, closedInOut, callFailed("write", EBADF)},
		{"stdout and stderr closed",
		 {"hello"},
		 withStderrClosed(withStdout(Stdout::Closed)),
		 failed("", "")},
		{"stdout a pipe with no reader",
		 {"hello"},
		 withStdout(Stdout::BrokenPipe),
		 {"", "", killedBy(SIGPIPE)}},
		{"stdout a file with room for 4 bytes",
		 {"hello"},
		 fileAt4,
		 {label.substr(0, 4), "", killedBy(SIGXFSZ)}},
		{"stdout a file already at its limit",
		 {"hello"},
		 fileFull,
		 {std::string(16, 'x'), "", killedBy(SIGXFSZ)}},
		// Run with no privileges, a /dev/null open for reading and
		// writing is the user's own, and takes the line.
		{"stdout on 1<>/dev/null",
		 {"hello"},
		 withStdout(Stdout::NullReadWrite),
		 {"", "", exited(0)}},
	});
}

// The line leaves in one write, whatever the C library's own buffer
// size: stdout a connected datagram socket gets it as one datagram.
TEST_F(Udprecv, WritesTheLineInOneWrite)
{
	std::vector<std::string> texts = {""};
	// the label, the text and the newline around the C library's buffer
	// sizes (musl's is 1024, with 8 bytes kept before it)
	for (size_t n : {(size_t)1, limit - label.size(), limit - label.size() + 1, limit}) {
		texts.push_back(pattern(n));
		texts.push_back(lines(n));
	}
	for (const std::string &text : texts) {
		SCOPED_TRACE(std::to_string(text.size()) + " bytes, " +
			     std::to_string(std::count(text.begin(), text.end(), '\n')) +
			     " newlines");
		ASSERT_NO_FATAL_FAILURE(fresh());
		struct sockaddr_in a = portAddress("127.0.0.1");
		a.sin_port = 0;
		socklen_t len = sizeof(a);
		Fd rx(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
		Fd tx(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
		ASSERT_TRUE(bind(rx, (struct sockaddr *)&a, sizeof(a)) == 0 &&
			    getsockname(rx, (struct sockaddr *)&a, &len) == 0 &&
			    connect(tx, (struct sockaddr *)&a, sizeof(a)) == 0)
			<< "harness: no connected pair of datagram sockets: " << strerror(errno);
		Options opt;
		opt.out = Stdout::Given;
		opt.outFd = tx;
		EXPECT_EQ(receive({text}, opt), (Result{"", "", exited(0)}));
		std::vector<std::string> got;
		char d[65536];
		ssize_t k;
		while ((k = recv(rx, d, sizeof(d), MSG_DONTWAIT)) >= 0)
			got.emplace_back(d, k);
		EXPECT_EQ(got, std::vector<std::string>{label + text + "\n"});
	}
}

// On a terminal too the line leaves in one write, where the C library's
// default there, a line buffer, would write a text with newlines in
// pieces. The terminal is raw, so that it passes the bytes as they are.
TEST_F(Udprecv, WritesTheLineInOneWriteOnATerminal)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", whose writes would be counted");
	struct Ends {
		int master = -1, slave = -1;
		~Ends()
		{
			for (int fd : {master, slave})
				if (fd >= 0)
					close(fd);
		}
	} ends;
	ends.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (ends.master < 0)
		UDPRECV_SKIP(
			"no pseudo-terminal can be had here: posix_openpt: " << strerror(errno));
	ASSERT_TRUE(grantpt(ends.master) == 0 && unlockpt(ends.master) == 0)
		<< "harness: the pseudo-terminal cannot be unlocked: " << strerror(errno);
	ends.slave = open(ptsname(ends.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(ends.slave, 0) << "harness: the pseudo-terminal cannot be opened: "
				 << strerror(errno);
	struct termios t;
	ASSERT_EQ(tcgetattr(ends.slave, &t), 0) << "harness: " << strerror(errno);
	cfmakeraw(&t);
	ASSERT_EQ(tcsetattr(ends.slave, TCSANOW, &t), 0) << "harness: " << strerror(errno);
	ASSERT_EQ(isatty(ends.slave), 1) << "harness: the pseudo-terminal is no terminal";

	const std::string text = "one\ntwo\nthree";
	Options opt;
	opt.out = Stdout::Given;
	opt.outFd = ends.slave;
	Proc p = spawn(opt);
	ASSERT_TRUE(waitBound(p));
	ASSERT_TRUE(waitAsleep(p));
	std::string refused;
	int writes = countWrites(
		p, 1, [&text] { sendTo("127.0.0.1", text); }, refused);
	if (!refused.empty())
		UDPRECV_SKIP(refused);
	EXPECT_EQ(finish(p), (Result{"", "", exited(0)}));
	std::string got;
	char buf[4096];
	ssize_t n;
	ASSERT_EQ(fcntl(ends.master, F_SETFL, O_NONBLOCK), 0) << "harness: " << strerror(errno);
	while ((n = read(ends.master, buf, sizeof(buf))) > 0)
		got.append(buf, n);
	EXPECT_EQ(got, label + text + "\n");
	EXPECT_EQ(writes, 1) << "writes of the line to the terminal";
}

// With no descriptor left for it, the socket cannot be made. A dynamic
// binary does not get that far: glibc's loader cannot open a library.
TEST_F(Udprecv, FailsWithNoDescriptorLeft)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", with descriptors of its own");
	Options opt;
	opt.limits = {{RLIMIT_NOFILE, 3}};
	Result r = receive({}, opt);
	if (dynamic()) {
		// "BINARY: error while loading shared libraries: LIB: cannot open
		// shared object file: Error 24", where LIB is the first it needs
		EXPECT_TRUE(loaderFailed(r, "cannot open shared object file: Error " +
						    std::to_string(EMFILE) + "\n"))
			<< "not glibc's loader on EMFILE: " << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, exited(127));
	} else {
		EXPECT_EQ(r, failed(socketFailed, ""));
	}
}

// With too little memory or stack for the C library to start it, it dies
// before main; a dynamic binary's loader says so first where it can.
TEST_F(Udprecv, DiesBeforeMainWithTooLittleToStart)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", with limits of its own");
	auto limited = [](int resource, rlim_t value) {
		Options opt;
		opt.limits = {{resource, value}};
		return opt;
	};
	const Result segv = {"", "", killedBy(SIGSEGV)};
	expectRows({{"RLIMIT_AS of 128 KiB", {}, limited(RLIMIT_AS, 128 << 10), segv}});
	// A static binary needs so little stack that whether it fits in what
	// the kernel maps first depends on where the stack lands at random.
	if (!dynamic())
		return;
	expectRows({{"RLIMIT_STACK of 4 KiB", {}, limited(RLIMIT_STACK, 4 << 10), segv}});
	ASSERT_NO_FATAL_FAILURE(fresh());
	// "BINARY: error while loading shared libraries: LIB: failed to map
	// segment from shared object"
	Result r = receive({}, limited(RLIMIT_AS, 1 << 20));
	EXPECT_TRUE(loaderFailed(r, "failed to map segment from shared object\n")) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, exited(127));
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
		UDPRECV_SKIP(why);
	const Result lost = callFailed("write", EBADF);
	// Where the C library cannot give a closed descriptor a device, it
	// ends the process before main (musl's a_crash, glibc's
	// ABORT_INSTRUCTION: SIGSEGV on x86).
	const Result beforeMain = {"", "", killedBy(SIGSEGV)};
	struct {
		const char *name;
		Stdout out;
		Call deny; // made to fail with EPERM
		rlim_t fdLimit;
		Result expected;
		Result onGlibc; // where glibc differs, for the reason given
		Stdin in = Stdin::Null;
	} cases[] = {
		{"stdout on a pipe", Stdout::Pipe, Call::None, 0, printed("hello"), {}},
		{"stdout on /dev/null", Stdout::Null, Call::None, 0, {"", "", exited(0)}, {}},
		{"stdout on /dev/null, read-write", Stdout::NullReadWrite, Call::None, 0, lost, {}},
		// only the device that the C library opens costs the line
		{"stdout on /dev/zero, read-write",
		 Stdout::ZeroReadWrite,
		 Call::None,
		 0,
		 {"", "", exited(0)},
		 {}},
		// the probes look at stdout, whatever stdin is
		{"stdout on /dev/null, read-write, stdin a pipe",
		 Stdout::NullReadWrite,
		 Call::None,
		 0,
		 lost,
		 {},
		 Stdin::Pipe},
		{"stdout on a pipe, stdin a pipe",
		 Stdout::Pipe,
		 Call::None,
		 0,
		 printed("hello"),
		 {},
		 Stdin::Pipe},
		{"stdout on /dev/null, read-write, stdin closed",
		 Stdout::NullReadWrite,
		 Call::None,
		 0,
		 lost,
		 {},
		 Stdin::Closed},
		{"stdout on a pipe, stdin closed",
		 Stdout::Pipe,
		 Call::None,
		 0,
		 printed("hello"),
		 {},
		 Stdin::Closed},
		{"stdout closed", Stdout::Closed, Call::None, 0, lost, {}},
		{"stdout closed, no descriptor free",
		 Stdout::Closed,
		 Call::None,
		 1,
		 beforeMain,
		 {}},
		// A probe of stdout that fails cannot tell the C library's device
		// from the user's own.
		{"stdout on /dev/null, read-write, fstat failing",
		 Stdout::NullReadWrite,
		 Call::Fstat1,
		 0,
		 lost,
		 {}},
		{"stdout on /dev/null, read-write, stat failing",
		 Stdout::NullReadWrite,
		 Call::Stat,
		 0,
		 lost,
		 {}},
		{"stdout on /dev/null, read-write, fcntl failing",
		 Stdout::NullReadWrite,
		 Call::Fcntl1,
		 0,
		 lost,
		 {}},
		// glibc checks with fstat the device it opened
		{"stdout closed, fstat failing", Stdout::Closed, Call::Fstat1, 0, lost, beforeMain},
		{"stdout closed, stat failing", Stdout::Closed, Call::Stat, 0, lost, {}},
		{"stdout closed, fcntl failing", Stdout::Closed, Call::Fcntl1, 0, lost, {}},
	};
	for (const char *copy : {capableName, setuidName})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(copy) + ", " + c.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			const Result &expected =
				glibc() && !c.onGlibc.status.empty() ? c.onGlibc : c.expected;
			Options opt;
			opt.in = c.in;
			opt.out = c.out;
			opt.deny = c.deny;
			opt.denyErrno = EPERM;
			if (c.fdLimit)
				opt.limits = {{RLIMIT_NOFILE, c.fdLimit}};
			opt.privileged = dir + "/" + copy;
			Proc p = spawn(opt);
			if (expected.status != beforeMain.status) {
				EXPECT_TRUE(waitBound(p));
				EXPECT_EQ(auxv(p.pid, AT_SECURE), 1);
				sendTo("127.0.0.1", "hello");
			}
			EXPECT_EQ(finish(p), expected);
		}
	// All three standard descriptors open, and none free: musl's start-up
	// poll of them fails, and musl faults; glibc's loader cannot open the C
	// library.
	for (const char *copy : {capableName, setuidName}) {
		SCOPED_TRACE(std::string(copy) + ", all standard descriptors open, none free");
		ASSERT_NO_FATAL_FAILURE(fresh());
		Options opt;
		opt.limits = {{RLIMIT_NOFILE, 2}};
		opt.privileged = dir + "/" + copy;
		Proc p = spawn(opt);
		Result r = finish(p);
		if (dynamic()) {
			EXPECT_TRUE(loaderFailed(r,
						 "cannot open shared object file: Error " +
							 std::to_string(EMFILE) + "\n",
						 opt.privileged))
				<< "not glibc's loader on EMFILE: " << r.err;
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.status, exited(127));
		} else {
			EXPECT_EQ(r, beforeMain);
		}
	}
}

// A signal that ends a process by default ends it while it waits, sent
// to it, to its caller's process group, as a terminal's Control-C reaches
// a script and what the script runs, or to a group of its own, as job
// control gives a job: it stays in the group it was started in.
TEST_F(Udprecv, EndsByASignalWhileWaiting)
{
	enum class To { Process, CallersGroup, OwnGroup };
	const struct {
		const char *name;
		To to;
	} targets[] = {
		{"to the process", To::Process},
		{"to its caller's process group", To::CallersGroup},
		{"to the process group of its own that it was started in", To::OwnGroup},
	};
	// SIGQUIT dumps core by default; the harness allows no core file
	for (const auto &t : targets)
		for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
			SCOPED_TRACE(std::string(strsignal(sig)) + ", " + t.name);
			ASSERT_NO_FATAL_FAILURE(fresh());
			Options opt;
			opt.ownGroup = t.to == To::OwnGroup;
			Proc p = spawn(opt);
			ASSERT_TRUE(waitBound(p));
			if (t.to == To::Process)
				kill(p.pid, sig);
			else if (t.to == To::CallersGroup)
				signalCaller(p, sig);
			else
				kill(-p.pid, sig);
			Result r = finish(p);
			// qemu-user may say so when a signal dumps the core of what it runs
			if (emulated() && sig == SIGQUIT &&
			    r.err == "qemu: uncaught target signal " + std::to_string(sig) + " (" +
					     strsignal(sig) + ") - core dumped\n")
				r.err.clear();
			EXPECT_EQ(r, (Result{"", "", killedBy(sig)}));
		}
}

// What its caller gives it stays so while it waits: a signal that the
// caller left ignored or blocked does not end it, sent to the caller's
// process group, and the datagram that comes after is printed; an alarm
// that the caller set before its exec ends it, as timeout -s ALRM does
// (a shell reports 142).
TEST_F(Udprecv, KeepsWhatItsCallerGivesIt)
{
	auto given = [](std::vector<int> ignored, std::vector<int> blocked, int alarmMs) {
		Options opt;
		opt.ignored = std::move(ignored);
		opt.blocked = std::move(blocked);
		opt.alarmMs = alarmMs;
		return opt;
	};
	const struct {
		const char *name;
		Options opt;
		std::vector<int> signals; // to its caller's group, once it waits
		std::vector<std::string> sent;
		Result expected;
	} rows[] = {
		{"a script's background job, SIGINT and SIGQUIT ignored",
		 given({SIGINT, SIGQUIT}, {}, 0),
		 {SIGINT, SIGQUIT},
		 {"still here"},
		 printed("still here")},
		{"SIGHUP ignored, as nohup(1) leaves it",
		 given({SIGHUP}, {}, 0),
		 {SIGHUP},
		 {"still here"},
		 printed("still here")},
		{"SIGTERM ignored",
		 given({SIGTERM}, {}, 0),
		 {SIGTERM},
		 {"still here"},
		 printed("still here")},
		{"SIGINT and SIGTERM blocked",
		 given({}, {SIGINT, SIGTERM}, 0),
		 {SIGINT, SIGTERM},
		 {"still here"},
		 printed("still here")},
		{"an alarm set before its exec",
		 given({}, {}, 300),
		 {},
		 {},
		 {"", "", killedBy(SIGALRM)}},
	};
	for (const auto &r : rows) {
		if (const char *why = notHonoured(r.opt)) {
			std::cout << "row not run, as " << why << ": " << r.name << "\n";
			continue;
		}
		SCOPED_TRACE(r.name);
		ASSERT_NO_FATAL_FAILURE(fresh());
		Proc p = spawn(r.opt);
		// a run that the alarm ended before it waited has ended the same
		if (waitBound(p) && waitAsleep(p)) {
			for (int sig : r.signals)
				signalCaller(p, sig);
			for (const std::string &d : r.sent)
				sendTo("127.0.0.1", d);
		}
		EXPECT_EQ(finish(p), r.expected);
	}
}

// It waits for its datagram with no time limit of its own: from its exec
// to its receive, traced, it arms no timer; the datagram, sent at the
// receive's entry, ends it as ever.
TEST_F(Udprecv, ArmsNoTimerOfItsOwn)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", whose system calls would be traced");
	const std::map<long, std::string> timers = {
#ifdef SYS_alarm
		{SYS_alarm, "alarm"},
#endif
		{SYS_setitimer, "setitimer"},
		{SYS_timer_create, "timer_create"},
	};
	Options opt;
	opt.traced = true;
	Proc p = spawn(opt);
	ASSERT_GT(p.pid, 0) << "harness: could not start udprecv: " << strerror(errno);
	std::vector<std::string> armed;
	bool waiting = false;
	std::string refused;
	traceFromExec(
		p,
		[&](long nr, const uint64_t *args) {
			auto t = timers.find(nr);
			if (t != timers.end())
				armed.push_back(t->second);
			if (isReceive(nr, args)) {
				waiting = true;
				sendTo("127.0.0.1", "x");
			}
			return !waiting && nr != SYS_exit_group;
		},
		refused);
	if (!refused.empty())
		UDPRECV_SKIP(refused);
	EXPECT_TRUE(waiting) << "no receive was seen";
	EXPECT_EQ(armed, std::vector<std::string>{}) << "timers armed before its receive";
	EXPECT_EQ(finish(p), printed("x"));
}

// It binds once, and a held port fails it at once: the port, held at its
// bind, is freed right after (at its next system call's entry, the run
// held there), and the run still fails, with no other bind.
TEST_F(Udprecv, BindsOnceAndFailsAtOnceOnAHeldPort)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", whose system calls would be traced");
	Fd holder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	struct sockaddr_in a = portAddress("0.0.0.0");
	ASSERT_EQ(bind(holder, (struct sockaddr *)&a, sizeof(a)), 0)
		<< "harness: the port could not be held: " << strerror(errno);
	Options opt;
	opt.traced = true;
	Proc p = spawn(opt);
	ASSERT_GT(p.pid, 0) << "harness: could not start udprecv: " << strerror(errno);
	int binds = 0;
	bool freed = false;
	std::string refused;
	traceFromExec(
		p,
		[&](long nr, const uint64_t *args) {
			if (binds > 0 && !freed) {
				close(holder.fd);
				holder.fd = -1;
				freed = true;
			}
			if (isSocketCall(nr, args, SYS_bind, SYS_BIND))
				binds++;
			return !isReceive(nr, args) && nr != SYS_exit_group;
		},
		refused);
	if (!refused.empty())
		UDPRECV_SKIP(refused);
	EXPECT_TRUE(freed) << "no bind, or no call after it, was seen";
	EXPECT_EQ(binds, 1) << "binds of the port";
	EXPECT_EQ(finish(p), callFailed("bind", EADDRINUSE));
}

// Run as PID 1 of a PID namespace, as a container's entrypoint, it is not
// ended by SIGTERM or SIGINT, which the kernel keeps from an init that has
// no handler for them, and it still takes the datagram.
TEST_F(Udprecv, AsPid1IgnoresSigtermAndSigint)
{
	if (const char *why = notDirect())
		UDPRECV_SKIP(why << ", and would be PID 1 itself");
	Options opt;
	opt.init = true;
	Proc p = spawn(opt);
	// clone's refusals of a PID namespace: no privilege, no kernel support,
	// or too deep a nesting; any other failure of spawn is the harness's
	const int why = errno;
	if (p.pid < 0 && p.out >= 0 &&
	    (why == EPERM || why == EINVAL || why == ENOSPC || why == EUSERS))
		UDPRECV_SKIP("no PID namespace can be made here: " << strerror(why));
	ASSERT_GT(p.pid, 0) << "harness: could not start udprecv: " << strerror(why);
	ASSERT_TRUE(waitBound(p));
	ASSERT_TRUE(waitAsleep(p));
	ASSERT_EQ(kill(p.pid, SIGTERM), 0);
	ASSERT_EQ(kill(p.pid, SIGINT), 0);
	sendTo("127.0.0.1", "still here");
	EXPECT_EQ(finish(p), printed("still here"));
}

// Stopped and continued in its wait (^Z, fg), it still takes the datagram.
// A receive with a time-out set would fail with EINTR on the continue.
TEST_F(Udprecv, ResumesItsWaitAfterAStop)
{
	Proc p = spawn();
	ASSERT_TRUE(waitBound(p));
	ASSERT_TRUE(waitAsleep(p)) << "it never waited in its receive";
	ASSERT_TRUE(stop(p)) << "it did not stop";
	kill(p.pid, SIGCONT);
	sendTo("127.0.0.1", "still here");
	EXPECT_EQ(finish(p), printed("still here"));
}

} // namespace
