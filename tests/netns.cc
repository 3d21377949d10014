/*
 * Isolates the calling thread's network and runs helper programs in it. A forked child inherits
 * its caller's namespaces, so commands meant for the new one go through run after enterNetns
 * succeeds. Setup failures come back as errno text, command failures as a status.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

} // namespace

std::string enterNetns()
{
	if (unshare(CLONE_NEWNET) != 0) {
		if (errno != EPERM)
			return errnoText("unshare(CLONE_NEWNET)");
		// Read before the unshare, since inside the new user namespace the ids stay unmapped until
		// the maps are written.
		uid_t uid = geteuid();
		gid_t gid = getegid();
		if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
			return errnoText("no network namespace, as root or in a user namespace");
		// Without privileges, the kernel refuses gid_map until setgroups is denied. Uid 1000 gives
		// the map "0 1000 1", root inside.
		writeFile("/proc/self/setgroups", "deny");
		writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
		writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
	}
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return errnoText("socket");
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
	int rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
	// Built before close, which could change errno.
	std::string why = rc == 0 ? "" : errnoText("bringing lo up");
	close(fd);
	return why;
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
	// Death by a signal gives -1; a program not found gives execArgv's 127.
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

struct sockaddr_in port9000(const char *ip)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(9000);
	inet_pton(AF_INET, ip, &a.sin_addr);
	return a;
}

void execArgv(const std::vector<std::string> &argv)
{
	std::vector<char *> v;
	for (const std::string &a : argv)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	execvp(v[0], v.data());
	// Unlike exit, this leaves stdio buffers inherited through fork unflushed.
	_exit(127);
}
