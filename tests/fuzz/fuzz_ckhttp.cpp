// IsHttpRunning's reading of the reply: the input is what a loopback peer answers to the
// request, and the result must be what a plain reading of those bytes says. The peer is an
// actor on the layer's clock (sim.h): the probe's quiet second, in which it never speaks,
// passes on that clock at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "model.h"
#include "setupkit.h"

namespace {

using namespace fuzzmodel;

const std::string kRequest("GET / HTTP/1.0\n\n\0", 17);

// 1 when the first word of the reply's first 99 bytes (up to a NUL; the word ends at the
// first space) begins with "HTTP/"; 0 otherwise, and when no space comes.
int ModelReply(const std::string& reply) {
    std::string seen = reply.substr(0, 99);
    seen = seen.substr(0, seen.find('\0'));
    size_t space = seen.find(' ');
    if (space == std::string::npos) return 0;
    return seen.compare(0, 5, "HTTP/") == 0 && space >= 5 ? 1 : 0;
}

// The process's listening socket on a free port of 127.0.0.1.
int Listener(unsigned short* port) {
    static int fd = -1;
    static unsigned short bound = 0;
    if (fd == -1) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd == -1 || ::bind(fd, (sockaddr*)&sa, sizeof sa) != 0 || ::listen(fd, 4) != 0) Mismatch("no listener");
        socklen_t len = sizeof sa;
        ::getsockname(fd, (sockaddr*)&sa, &len);
        bound = ntohs(sa.sin_port);
    }
    *port = bound;
    return fd;
}

// Readable within ms of real time; meanwhile the peer waits, as the layer's clock sees it.
bool Readable(int actor, int fd, int ms) {
    sim::actor_waits_for(actor, fd);
    pollfd p = {fd, POLLIN, 0};
    bool ready = ::poll(&p, 1, ms) == 1;
    sim::actor_acts(actor);
    return ready;
}

// The peer: takes one connection, reads the request, answers with the reply in one send,
// ends its sending, and waits (boundedly) for the probe to close before it closes too.
void Play(int actor, int listener, const std::string& reply, std::string* request) {
    if (!Readable(actor, listener, 5000)) return;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd == -1) return;
    char buf[256];
    while (request->size() < kRequest.size() && Readable(actor, fd, 5000)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request->append(buf, (size_t)n);
    }
    if (!reply.empty()) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);   // an empty reply is the peer closing at once
    while (Readable(actor, fd, 5000)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request->append(buf, (size_t)n);
    }
    ::close(fd);
}

void Peer(int actor, int listener, const std::string& reply, std::string* request) {
    Play(actor, listener, reply, request);
    sim::actor_end(actor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    unsigned short port = 0;
    int listener = Listener(&port);
    std::string request;
    sim::reset();
    sim::set_logging(false);
    std::thread peer(Peer, sim::actor_begin(), listener, reply, &request);
    int got = IsHttpRunning("127.0.0.1", port);
    peer.join();
    int expected = ModelReply(reply);
    Expect(request == kRequest, "request \"" + Printable(request) + "\"");
    Expect(got == expected, "IsHttpRunning " + std::to_string(got) + ", model " + std::to_string(expected) +
                                " for \"" + Printable(reply) + "\"");
    ExpectNothingOutstanding();
    return 0;
}
