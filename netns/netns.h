// Network namespaces for the tests and the benchmark.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include <string>
#include <vector>

// What the tests and the benchmark expect of udprecv: the UDP port it
// listens on, the label before the datagram's text, and the bytes of a
// datagram that it keeps. They are their own copies, from
// netns/CMakeLists.txt, and never the program's, so that a program changed
// in one of them fails them.
const int udpPort = UDPRECV_TEST_PORT;
const char *const udpLabel = UDPRECV_TEST_LABEL;
const size_t udpLimit = UDPRECV_TEST_LIMIT;

// What came of entering a new network namespace. missing says which
// privilege or kernel feature is missing, and how to get it: the caller
// skips. failed says which step of the set-up broke once the namespace
// was made: the caller fails.
struct Netns {
	std::string missing;
	std::string failed;
	bool ok() const
	{
		return missing.empty() && failed.empty();
	}
	std::string why() const
	{
		return missing + failed;
	}
};

// Moves the calling thread into a new network namespace with lo up: as
// root directly, otherwise inside a new user namespace.
Netns enterNetns();

// Where no namespace can be made, the process's own may serve, one case at
// a time, as when a build runs in a network namespace of its own: returns
// an empty string if its only interface is lo, which is up, or else why not.
std::string sharableNetns();

// udpPort as /proc/net/udp writes it: four hex digits.
std::string procPort();

// Takes the lock at path, which every test that binds udpPort in a shared
// namespace takes, waiting at most 100 s. Returns its descriptor, or -1 with
// why set.
int lockPort(const char *path, std::string &why);

// The sockets of the network namespace whose /proc tables are in net
// (/proc/net, /proc/PID/net) that hold udpPort, each as its table and its
// local address, as the table writes it: "udp 00000000:2328" is IPv4's
// 0.0.0.0, a "udp6" one an IPv6 or dual-stack socket. failed says why a
// table could not be read.
std::vector<std::string> portHolders(const std::string &net, std::string &failed);

// An empty string if no socket of the calling thread's namespace holds
// udpPort, on any address; otherwise what holds it.
std::string portFree();

// Runs argv with the calling thread's namespaces, output discarded;
// returns its exit status, or -1 if it could not run.
int run(const std::vector<std::string> &argv);

// True if a socket in pid's network namespace has udpPort bound on 0.0.0.0.
bool portBound(int pid);

// The address of udpPort on the IPv4 address ip.
struct sockaddr_in portAddress(const char *ip);

// Executes argv, found on PATH where its name has no slash, with env as
// its whole environment (NAME=VALUE) or, without one, the caller's; or
// says why it cannot and calls _exit(127). A file that is not an
// executable of this machine (a foreign binary with no emulator) is
// reported so, never run as a shell script.
[[noreturn]] void execArgv(const std::vector<std::string> &argv,
			   const std::vector<std::string> *env = nullptr);
