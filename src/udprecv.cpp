// udprecv: wait for one UDP datagram on port 9000 and print it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif

// The C headers, not <cstdio> and the others: they are the C library's
// own, whichever C library the program is built against.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int port = 9000;
static const int limit = 1024;
// What comes before the datagram's text on the line.
#define LABEL "Server : "

int sock;
char buffer[limit + 1]; // room for the zero after a full datagram
struct sockaddr_in socketClient;

void initSocket()
{
	socketClient.sin_family = AF_INET;
	socketClient.sin_port = htons(port);
	socketClient.sin_addr.s_addr = INADDR_ANY;
}

// For a program run with privileges (AT_SECURE), the C library opens a
// closed standard descriptor on a device before main. glibc opens stdout
// read-only, and the line cannot be written. musl opens /dev/null for
// reading and writing, and the line would vanish there with no error, so
// we treat that stdout as closed. When a probe below fails, we cannot
// tell whether stdout is that device, so we count it as lost too.
static bool stdoutLost()
{
#ifdef HAVE_GETAUXVAL
	struct stat out;
	struct stat null;
	int mode;

	if (getauxval(AT_SECURE) == 0) {
		return false;
	}
	if (fstat(1, &out) != 0) {
		return true;
	}
	if (!S_ISCHR(out.st_mode)) {
		return false;
	}
	if (stat("/dev/null", &null) != 0) {
		return true;
	}
	if (out.st_rdev != null.st_rdev) {
		return false;
	}
	mode = fcntl(1, F_GETFL);
	return mode == -1 || (mode & O_ACCMODE) == O_RDWR;
#else
	return false;
#endif
}

int main()
{
	socklen_t len;
	ssize_t n;
	// stdout's buffer: the label, a full datagram and the newline, and the
	// bytes that musl keeps at the start of the buffer for ungetc. It is on
	// the stack: a static one would add a page to what the kernel maps
	// before we can bind. stdout is closed before main returns, so the
	// buffer outlives stdio's last use of it.
	char line[sizeof(LABEL) + limit + 16];

	sock = socket(AF_INET, SOCK_DGRAM, 0);
	if (sock == -1) {
		puts("échec création du socket");
		exit(1);
	}
	memset(&socketClient, 0, sizeof(socketClient));
	initSocket();
	if (bind(sock, (struct sockaddr *)&socketClient, sizeof(socketClient)) < 0) {
		perror("bind failed");
		exit(1);
	}
	// Get the output ready before the datagram comes. Our own buffer holds
	// the longest line, whatever the C library's default size, so the C
	// library hands the line to the kernel in one write: one datagram on a
	// socket, whole on a pipe. Full buffering spares the C library its
	// probe for a terminal. The C library does some work the first time it
	// formats a line; we format one now, into no buffer, so that this work
	// is done before the datagram comes and not after.
	(void)setvbuf(stdout, line, _IOFBF, sizeof(line));
	(void)snprintf(NULL, 0, LABEL "%s\n", buffer);
	len = sizeof(socketClient);
	n = recvfrom(sock, buffer, limit, 0, (struct sockaddr *)&socketClient, &len);
	if (n < 0) {
		perror("recvfrom failed");
		exit(1);
	}
	buffer[n] = '\0';
	if (stdoutLost()) {
		errno = EBADF;
		perror("write failed");
		exit(1);
	}
	// Closing stdout flushes it, and reports what close() alone can tell,
	// such as a deferred write error on a network file system.
	if (printf(LABEL "%s\n", buffer) < 0 || fclose(stdout) == EOF) {
		perror("write failed");
		exit(1);
	}
	close(sock);
	return 0;
}
