// udprecv: wait for one UDP datagram on port 9000 and print it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int port = 9000;
static const int limit = 1024;

#if defined(UDPRECV_EARLY) && defined(__x86_64__)
// The program's entry binds the port before the C library's start-up,
// so that a datagram sent while that runs already finds the socket and
// waits in it for main. Nothing that runs there may need the C library,
// which is not yet set up (TLS, errno, relocations): raw system calls, and
// no code of the compiler's own for stack protection, profiling,
// instrumentation, split stacks or sanitizers, whatever the build's flags.
#define EARLY_BIND
#ifndef __has_attribute
#define __has_attribute(x) 0
#endif
#if __has_attribute(externally_visible)
#define EARLY_KEPT __attribute__((used, externally_visible)) // called from asm only
#else
#define EARLY_KEPT __attribute__((used))
#endif
#if __has_attribute(disable_sanitizer_instrumentation) // clang: ThreadSanitizer hooks each entry
#define EARLY_SANITIZE                                                                             \
	no_sanitize("address", "undefined", "thread", "safe-stack", "coverage"),                   \
		disable_sanitizer_instrumentation
#elif __has_attribute(no_sanitize_coverage)
#define EARLY_SANITIZE no_sanitize("address", "undefined", "thread"), no_sanitize_coverage
#else
#define EARLY_SANITIZE no_sanitize("address", "undefined", "thread")
#endif
#define EARLY                                                                                      \
	__attribute__((no_stack_protector, no_instrument_function, no_profile_instrument_function, \
		       no_split_stack, EARLY_SANITIZE))
// htons may be a header inline, instrumented like any function; the
// target is little-endian.
#undef htons
#define htons(x) __builtin_bswap16(x)
#else
#define EARLY
#endif

int sock;
char buffer[limit + 1]; // room for the zero after a full datagram
struct sockaddr_in socketClient;
static int bindError;  // what the bind failed with, or 0
static bool madeEarly; // set once the entry has made the socket and bound it

EARLY void initSocket();

void initSocket()
{
	socketClient.sin_family = AF_INET;
	socketClient.sin_port = htons(port);
	socketClient.sin_addr.s_addr = INADDR_ANY;
}

#ifdef EARLY_BIND
EARLY __attribute__((always_inline)) static inline long sys3(long nr, long a, long b, long c);
extern "C" EARLY EARLY_KEPT void udprecvEarly();

static inline long sys3(long nr, long a, long b, long c)
{
	long r;
	asm volatile("syscall"
		     : "=a"(r)
		     : "a"(nr), "D"(a), "S"(b), "d"(c)
		     : "rcx", "r11", "memory");
	return r;
}

// A socket that lands on descriptor 0, 1 or 2 is given back: a closed
// standard descriptor is the C library's to fill (it opens one on a safe
// device for a privileged program), so main makes the socket, after it.
void udprecvEarly()
{
	long s = sys3(SYS_socket, AF_INET, SOCK_DGRAM, 0);
	if (s < 0) {
		sock = -1; // main reports it
		madeEarly = true;
		return;
	}
	if (s <= 2) {
		sys3(SYS_close, s, 0, 0);
		return;
	}
	sock = (int)s;
	volatile char *p = (volatile char *)&socketClient; // no memset call
	for (unsigned i = 0; i < sizeof(socketClient); i++) {
		p[i] = 0;
	}
	initSocket();
	long r = sys3(SYS_bind, sock, (long)&socketClient, sizeof(socketClient));
	if (r < 0) {
		bindError = (int)-r;
	}
	madeEarly = true;
}

// Keeps %rsp and %rdx (the dynamic loader's finaliser) for _start.
asm(".text\n"
    ".globl udprecvEntry\n"
    ".type udprecvEntry, @function\n"
    "udprecvEntry:\n"
    "	mov %rdx, %rbx\n"
    "	call udprecvEarly\n"
    "	mov %rbx, %rdx\n"
    "	jmp _start\n"
    ".size udprecvEntry, . - udprecvEntry\n");
#endif

int main()
{
	socklen_t len;
	ssize_t n;

	if (!madeEarly) {
		sock = socket(AF_INET, SOCK_DGRAM, 0);
		memset(&socketClient, 0, sizeof(socketClient));
		initSocket();
		if (sock != -1 &&
		    bind(sock, (struct sockaddr *)&socketClient, sizeof(socketClient)) < 0) {
			bindError = errno;
		}
	}
	if (sock == -1) {
		puts("échec création du socket");
		exit(1);
	}
	if (bindError != 0) {
		errno = bindError;
		perror("bind failed");
		exit(1);
	}
	len = sizeof(socketClient);
	n = recvfrom(sock, buffer, limit, 0, (struct sockaddr *)&socketClient, &len);
	if (n < 0) {
		perror("recvfrom failed");
		exit(1);
	}
	buffer[n] = '\0';
	if (printf("Server : %s\n", buffer) < 0 || fflush(stdout) == EOF) {
		perror("write failed");
		exit(1);
	}
	close(sock);
	return 0;
}
