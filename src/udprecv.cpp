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

int sock;
char buffer[limit + 1]; // room for the zero after a full datagram
struct sockaddr_in socketClient;
static int bindError; // what the bind failed with, or 0

#if defined(UDPRECV_EARLY) && defined(__x86_64__)
#define EARLY_BIND
#endif

#if defined(EARLY_BIND) && !defined(htons)
// glibc makes htons its inline byte swap only when optimising; code that
// runs before the C library's start-up may call none of its functions, so
// on little-endian x86-64 it is the swap itself.
#define htons(x) __builtin_bswap16(x)
#endif

void initSocket()
{
	socketClient.sin_family = AF_INET;
	socketClient.sin_port = htons(port);
	socketClient.sin_addr.s_addr = INADDR_ANY;
}

#ifdef EARLY_BIND
// The program's entry binds the port before the C library's start-up,
// so that a datagram sent while that runs already finds the socket and
// waits in it for main. Nothing here may need the C library: it is not
// yet set up (TLS, errno, relocations), hence raw system calls, no stack
// protector and no sanitizer checks.
#define EARLY __attribute__((no_stack_protector, no_sanitize("address", "undefined")))

EARLY __attribute__((always_inline)) static inline long sys3(long nr, long a, long b, long c)
{
	long r;
	asm volatile("syscall"
		     : "=a"(r)
		     : "a"(nr), "D"(a), "S"(b), "d"(c)
		     : "rcx", "r11", "memory");
	return r;
}

extern "C" EARLY void udprecvEarly()
{
	sock = (int)sys3(SYS_socket, AF_INET, SOCK_DGRAM, 0);
	if (sock < 0) {
		sock = -1;
		return;
	}
	volatile char *p = (volatile char *)&socketClient; // no memset call
	for (unsigned i = 0; i < sizeof(socketClient); i++) {
		p[i] = 0;
	}
	initSocket();
	long r = sys3(SYS_bind, sock, (long)&socketClient, sizeof(socketClient));
	if (r < 0) {
		bindError = (int)-r;
	}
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

#ifndef EARLY_BIND
	sock = socket(AF_INET, SOCK_DGRAM, 0);
	if (sock != -1) {
		memset(&socketClient, 0, sizeof(socketClient));
		initSocket();
		if (bind(sock, (struct sockaddr *)&socketClient, sizeof(socketClient)) < 0) {
			bindError = errno;
		}
	}
#endif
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
