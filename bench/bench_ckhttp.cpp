// How long one probe of a live local HTTP server takes: the connection, the second of
// listening before the request, the request and the reply. Wall time per probe.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "setupkit.h"
#include "sim.h"

namespace {

// Answers every connection on a loopback port like an HTTP server, until stopped.
struct HttpPeer {
    int listener = -1;
    unsigned short port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    HttpPeer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, (sockaddr*)&sa, sizeof sa);
        ::listen(listener, 8);
        socklen_t len = sizeof sa;
        ::getsockname(listener, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this] { Run(); });
    }
    ~HttpPeer() {
        stop = true;
        thread.join();
        ::close(listener);
    }
    void Run() {
        while (!stop) {
            pollfd p = {listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            char buf[64];
            pollfd q = {fd, POLLIN, 0};
            if (::poll(&q, 1, 5000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
                const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }
};

void BM_ProbeLiveHttpServer(benchmark::State& state) {
    HttpPeer peer;
    sim::reset();
    sim::set_logging(false);
    for (auto _ : state) {
        if (IsHttpRunning("127.0.0.1", peer.port) != 1) state.SkipWithError("the probe did not answer 1");
    }
}
BENCHMARK(BM_ProbeLiveHttpServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
