/*
 * Gives a test a network in which udpPort can be its own, tells who holds that port, and starts
 * programs there. enterNetns makes a new namespace; sharableNetns, lockPort and portFree serve
 * where one has to be shared and the port taken in turns. portFree and portBound both read the
 * kernel's socket tables through portHolders and so depend on the text form of its entries. run
 * forks and hands over to execArgv, which does not return. Failures come back as text, made from
 * errno before a later call such as close() can change it.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char **environ;

namespace {

std::string errnoText(const char *what)
{
	return std::string(what) + ": " + strerror(errno);
}

void writeFile(const char *path, const std::string &s)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	if (write(fd, s.data(), s.size()) < 0) {
		// the namespace works without the map; ip(8) may not
	}
	close(fd);
}

// Reads at most 64 bytes and drops the newline. A file that cannot be read gives an empty string,
// which never equals "0", so noUserns then passes on to its more general answers.
std::string readLine(const char *path)
{
	std::string s;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return s;
	char buf[64];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	if (n > 0)
		s.assign(buf, n);
	return s.substr(0, s.find('\n'));
}

// Why an unprivileged user could not make a user namespace, in words that
// say what to do about it.
std::string noUserns(int err)
{
	const char *limit = "/proc/sys/user/max_user_namespaces";
	const char *clone = "/proc/sys/kernel/unprivileged_userns_clone";
	std::string max = readLine(limit);
	if (err == ENOSPC && max == "0")
		return std::string("user namespaces are disabled (") + limit +
		       " is 0): run as root, or enable them";
	if (err == EPERM && readLine(clone) == "0")
		return std::string("unprivileged user namespaces are disabled (") + clone +
		       " is 0): run as root, or enable them";
	if (err == ENOSPC)
		return std::string("no more user namespaces can be made (") + strerror(err) + "; " +
		       limit + " is " + max +
		       ", or they nest as deep as the kernel allows): run as root";
	if (err == EINVAL) // as under qemu-user, which runs threads of its own
		return "a process of several threads cannot make a user namespace: run as root";
	return std::string("no user namespace could be made (") + strerror(err) +
	       "): run as root, or enable unprivileged user namespaces";
}

struct ifreq loRequest()
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	return ifr;
}

// Gets or sets lo's flags; returns an empty string, or why that failed.
std::string loIoctl(unsigned long request, struct ifreq &ifr)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return errnoText("socket");
	int rc = ioctl(fd, request, &ifr);
	// The text is made before close(), which may set errno itself.
	std::string why = rc == 0 ? ""
				  : errnoText(request == SIOCSIFFLAGS ? "bringing lo up"
								      : "reading lo's flags");
	close(fd);
	return why;
}

} // namespace

Netns enterNetns()
{
	Netns ns;
	if (unshare(CLONE_NEWNET) != 0) {
		// Only EPERM, a lack of privilege, can be cured by a user namespace; with another error a
		// second try would not help.
		if (errno != EPERM) {
			// EINVAL: a kernel without CONFIG_NET_NS; ENOSPC: the limit
			ns.missing = errnoText("unshare(CLONE_NEWNET)") +
				     ": the kernel makes no network namespace here (CONFIG_NET_NS, "
				     "/proc/sys/user/max_net_namespaces)";
			return ns;
		}
		// Read before unshare: inside the new user namespace, until the maps are written, both ids
		// read as the kernel's overflow id.
		uid_t uid = geteuid();
		gid_t gid = getegid();
		if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
			ns.missing = noUserns(errno);
			return ns;
		}
		// The order matters: the kernel refuses an unprivileged write to gid_map until setgroups
		// is denied. Each map holds a single id: for uid 1000, "0 1000 1" makes 0 inside stand for
		// 1000 outside.
		writeFile("/proc/self/setgroups", "deny");
		writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
		writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
	}
	struct ifreq ifr = loRequest();
	ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
	ns.failed = loIoctl(SIOCSIFFLAGS, ifr);
	return ns;
}

std::string sharableNetns()
{
	std::string others;
	struct if_nameindex *ifs = if_nameindex();
	for (struct if_nameindex *i = ifs; i && i->if_index; i++)
		if (strcmp(i->if_name, "lo") != 0)
			others += std::string(others.empty() ? "" : " ") + i->if_name;
	if_freenameindex(ifs);
	if (!others.empty())
		return "its network namespace has interfaces other than lo (" + others + ")";
	struct ifreq ifr = loRequest();
	if (loIoctl(SIOCGIFFLAGS, ifr) != "" || !(ifr.ifr_flags & IFF_UP))
		return "lo is down in its network namespace";
	return "";
}

int lockPort(const char *path, std::string &why)
{
	// The lock belongs to this open descriptor and ends when it is closed, so the caller keeps it
	// open while it uses the port. O_CLOEXEC keeps an executed program from holding the lock on.
	int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0) {
		why = errnoText(path);
		return -1;
	}
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
	// Tried without blocking, as a blocking flock could not observe the deadline.
	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > end) {
			why = errnoText(("locking " + std::string(path)).c_str());
			close(fd);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return fd;
}

std::string procPort()
{
	char hex[8];
	snprintf(hex, sizeof(hex), "%04X", udpPort);
	return hex;
}

std::vector<std::string> portHolders(const std::string &net, std::string &failed)
{
	std::vector<std::string> held;
	for (const char *table : {"udp", "udp6"}) {
		std::string path = net + "/" + table;
		FILE *f = fopen(path.c_str(), "r");
		if (!f) {
			// portFree reports this failure rather than a free port. portBound ignores it and
			// judges by what was found, so with udp read first, a missing udp6 table does not hide
			// an IPv4 socket.
			failed = errnoText(path.c_str());
			return held;
		}
		char line[256];
		while (fgets(line, sizeof(line), f)) {
			char local[64];
			const char *colon;
			// Skips the slot number and takes the local address: "0: 00000000:2328 ..." gives
			// "00000000:2328", whose part after the last colon is compared. The heading's second
			// word has no colon, so it drops out.
			if (sscanf(line, "%*s %63s", local) == 1 && (colon = strrchr(local, ':')) &&
			    colon + 1 == procPort())
				held.push_back(std::string(table) + " " + local);
		}
		fclose(f);
	}
	return held;
}

std::string portFree()
{
	std::string failed, held;
	for (const std::string &h : portHolders("/proc/net", failed))
		held += (held.empty() ? "/proc/net/" : ", /proc/net/") + h;
	if (!failed.empty())
		return failed;
	return held.empty() ? "" : "UDP port " + std::to_string(udpPort) + " is held: " + held;
}

int run(const std::vector<std::string> &argv)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 1);
		dup2(null, 2);
		execArgv(argv);
	}
	int st;
	// A command that could not be executed shows as 127, from execArgv; -1 stands for a failed
	// fork or wait, or an end by a signal.
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

bool portBound(int pid)
{
	std::string failed;
	std::vector<std::string> held =
		portHolders("/proc/" + std::to_string(pid) + "/net", failed);
	return std::find(held.begin(), held.end(), "udp 00000000:" + procPort()) != held.end();
}

struct sockaddr_in portAddress(const char *ip)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(udpPort);
	inet_pton(AF_INET, ip, &a.sin_addr);
	return a;
}

void execArgv(const std::vector<std::string> &argv, const std::vector<std::string> *env)
{
	std::vector<char *> v, e;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	if (env) {
		for (const std::string &a : *env)
			e.push_back(const_cast<char *>(a.c_str()));
		e.push_back(nullptr);
	}
	char *const *envp = env ? e.data() : environ;
	std::vector<std::string> paths;
	if (argv[0].find('/') != std::string::npos) {
		paths.push_back(argv[0]);
	} else {
		const char *path = getenv("PATH");
		std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
		// An empty entry means the current directory, and <= lets a trailing colon yield one:
		// "/bin:" gives "/bin", then at is 5, the length, and the empty rest becomes ".".
		for (size_t at = 0; at <= dirs.size();) {
			size_t colon = std::min(dirs.find(':', at), dirs.size());
			std::string dir = dirs.substr(at, colon - at);
			paths.push_back((dir.empty() ? "." : dir) + "/" + argv[0]);
			at = colon + 1;
		}
	}
	// Keeps the more telling error: where one directory gives EACCES and the next ENOENT, the
	// message is about the permission.
	int err = ENOENT;
	for (const std::string &p : paths) {
		execve(p.c_str(), v.data(), envp);
		if (errno != ENOENT && errno != ENOTDIR)
			err = errno;
		if (errno == ENOEXEC) {
			fprintf(stderr,
				"%s: %s: not an executable of this machine; a binary of another "
				"architecture runs through an emulator (UDPRECV_EMULATOR)\n",
				p.c_str(), strerror(errno));
			_exit(127);
		}
	}
	fprintf(stderr, "%s: %s\n", argv[0].c_str(), strerror(err));
	// _exit, not exit: a child forked by run must not run its parent's exit handlers or flush its
	// copied stdio buffers.
	_exit(127);
}
