// udprecv: wait for one UDP datagram on port 9000 and print it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int port = 9000;
static const int limit = 1024;

int sock;
char buffer[limit + 1]; // room for the zero after a full datagram
struct sockaddr_in socketClient;

void initSocket()
{
	socketClient.sin_family = AF_INET;
	socketClient.sin_port = htons(port);
	socketClient.sin_addr.s_addr = INADDR_ANY;
}

int main()
{
	socklen_t len;
	ssize_t n;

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
