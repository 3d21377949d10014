// What a hostile network can do: floods and random datagrams. Whatever
// arrives, udprecv prints exactly one datagram, cut as its rules say, and
// exits 0.
#include "harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Hostile : public InNetns {};

// The line udprecv must print for a datagram: the label, the bytes before
// the first zero byte, at most limit of them, and a newline.
std::string expectedLine(const std::string &datagram)
{
	std::string text = datagram.substr(0, limit);
	return label + text.substr(0, text.find('\0')) + "\n";
}

// Datagram number seq of sender thread t: it starts with a tag that names
// it, so that the printed line tells which one was taken.
std::string floodDatagram(unsigned t, unsigned seq)
{
	std::mt19937 rng(t * 1000003u + seq);
	static const size_t sizes[] = {0, 1, 100, limit - 1, limit, limit + 1, 4000, 65507};
	size_t size = rng() % 4 ? rng() % 1500 : sizes[rng() % 8];
	std::string d = "<" + std::to_string(t) + ":" + std::to_string(seq) + ">";
	d.resize(std::max(size, d.size()));
	for (size_t i = d.find('>') + 1; i < d.size(); i++)
		d[i] = rng() % 50 ? (char)('a' + rng() % 26) : '\0';
	return d;
}

TEST_F(Hostile, FloodYieldsExactlyOneOfTheDatagramsSent)
{
	const unsigned senders = 4;
	const long least = 100000, most = 4000000; // datagrams in all
	const double seconds = 30;
	std::atomic<long> sent{0};
	std::atomic<long> sentBy[senders] = {}; // each sender's, as its datagrams' numbers count
	std::atomic<bool> done{false};
	auto start = std::chrono::steady_clock::now();
	auto elapsed = [start] {
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
			.count();
	};

	std::vector<std::thread> threads;
	for (unsigned t = 0; t < senders; t++)
		threads.emplace_back([&, t] {
			int fd = socket(AF_INET, SOCK_DGRAM, 0);
			struct sockaddr_in to = portAddress("127.0.0.1");
			for (unsigned seq = 0; !done && sent < most && elapsed() < seconds; seq++) {
				std::string d = floodDatagram(t, seq);
				sendto(fd, d.data(), d.size(), 0, (struct sockaddr *)&to,
				       sizeof(to));
				sentBy[t]++;
				sent++;
			}
			close(fd);
		});

	while (sent < 1000 && elapsed() < seconds)
		std::this_thread::yield();
	// what each sender had sent when udprecv started
	long before[senders];
	for (unsigned t = 0; t < senders; t++)
		before[t] = sentBy[t];
	Proc p = spawn();
	Result r = finish(p);
	while (sent < least && elapsed() < seconds)
		std::this_thread::yield();
	done = true;
	for (std::thread &t : threads)
		t.join();

	// a flood too thin is the senders' shortfall, not udprecv's
	ASSERT_GE(sent, least) << "harness: the senders sent " << sent << " datagrams in "
			       << seconds << " s, fewer than the flood needs";
	// the tag tells which datagram was taken: one that its sender had sent,
	// after udprecv started, while the flood went on
	unsigned t = senders, seq = 0;
	if (r.out.compare(0, label.size(), label) != 0 ||
	    sscanf(r.out.c_str() + label.size(), "<%u:%u>", &t, &seq) != 2 || t >= senders) {
		ADD_FAILURE() << "not a datagram that was sent: " << testing::PrintToString(r);
	} else {
		EXPECT_GE((long)seq, before[t]) << "a datagram sent before udprecv started";
		EXPECT_LT((long)seq, (long)sentBy[t])
			<< "a datagram that sender " << t << " never sent";
		EXPECT_EQ(r, (Result{expectedLine(floodDatagram(t, seq)), "", exited(0)}));
	}
}

TEST_F(Hostile, RandomDatagramsPrintAsTheRulesSay)
{
	const int cases = 400;
	unsigned seed = std::random_device()();
	if (const char *s = getenv("UDPRECV_SEED"))
		seed = (unsigned)strtoul(s, nullptr, 10);
	SCOPED_TRACE("UDPRECV_SEED=" + std::to_string(seed));
	std::mt19937 rng(seed);

	static const size_t edges[] = {0, 1, limit - 1, limit, limit + 1, 65507};
	static const unsigned zeroOneIn[] = {0, 2, 10, 100, 1000};
	for (int i = 0; i < cases; i++) {
		size_t size;
		if (i < 6)
			size = edges[i];
		else if (rng() % 2)
			size = rng() % 2049;
		else
			size = rng() % 65508;
		unsigned zeros = zeroOneIn[rng() % 5];
		std::string d(size, '\0');
		for (char &c : d)
			c = zeros && rng() % zeros == 0 ? '\0' : (char)(1 + rng() % 255);

		SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(size) + " bytes");
		ASSERT_EQ(receive({d}), (Result{expectedLine(d), "", exited(0)}));
	}
}

} // namespace
