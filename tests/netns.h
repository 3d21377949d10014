// Network namespaces for the tests and the benchmark.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// Moves the calling thread into a new network namespace with lo up: as
// root directly, otherwise inside a new user namespace. Returns an empty
// string, or why no namespace could be made.
std::string enterNetns();

// Runs argv with the calling thread's namespaces, output discarded;
// returns its exit status, or -1 if it could not run.
int run(const std::vector<std::string> &argv);

// True if a socket in pid's network namespace has 0.0.0.0:9000 bound.
bool port9000Bound(int pid);

// The address of UDP port 9000 on the IPv4 address ip.
struct sockaddr_in port9000(const char *ip);

// execvp(argv), or _exit(127).
[[noreturn]] void execArgv(const std::vector<std::string> &argv);
