// A scripted loopback peer for the HTTP probe: a thread of the test process that listens on a
// free port of 127.0.0.1, plays its script on the one connection it takes, then keeps every
// byte it receives until the probe closes.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim.h"

namespace peer {

inline const std::string kRequest("GET / HTTP/1.0\n\n\0", 17);

struct Step {
    enum Kind { Take, Send, Pause, Close, Signal } kind;
    std::string data;   // Send: the bytes
    int ms = 0;         // Pause: how long
};
inline Step Take() { return {Step::Take, "", 0}; }
inline Step Send(const std::string& s) { return {Step::Send, s, 0}; }
inline Step Pause(int ms) { return {Step::Pause, "", ms}; }
inline Step Close() { return {Step::Close, "", 0}; }
inline Step Signal() { return {Step::Signal, "", 0}; }

// A loopback peer that plays a script. It is an actor on the layer's clock (sim.h): its
// pauses pass on that clock, and while it waits for the probe the probe's waits may move the
// clock on. Every wait of its own is bounded in real time, and the destructor stops and joins
// it whatever the test did.
class Peer {
public:
    explicit Peer(std::vector<Step> script)
        : script_(std::move(script)), target_(pthread_self()), actor_(sim::actor_begin()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, (sockaddr*)&sa, sizeof sa) != 0 || ::listen(listener_, 4) != 0) ADD_FAILURE();
        socklen_t len = sizeof sa;
        ::getsockname(listener_, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer() {
        stop_ = true;
        done_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        sim::actor_end(actor_);
    }
    // Waits for the peer to end (it ends once the probe has closed) and returns what it got.
    // The probe is done by then: what remains of the script's pauses passes at once.
    std::string Received() {
        Join();
        return received_;
    }
    bool Connected() {
        Join();
        return connected_;
    }
    unsigned short port = 0;

private:
    void Join() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Readable within ms of real time, in slices that watch the stop flag; false on stop or
    // time-out. Meanwhile the peer waits, as the layer's clock sees it.
    bool Readable(int fd, int ms) {
        sim::actor_waits_for(actor_, fd);
        bool ready = false;
        for (int waited = 0; waited < ms && !ready && !stop_; waited += 50) {
            pollfd p = {fd, POLLIN, 0};
            ready = ::poll(&p, 1, 50) > 0;
        }
        sim::actor_acts(actor_);
        return ready;
    }
    // Reads what has arrived; false once the connection has ended.
    bool ReadSome(int fd) {
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        received_.append(buf, (size_t)n);
        return true;
    }
    void Run() {
        Play();
        sim::actor_end(actor_);
    }
    void Play() {
        if (!Readable(listener_, 20000)) return;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        connected_ = true;
        for (const Step& s : script_) {
            switch (s.kind) {
            case Step::Take:
                while (received_.size() < kRequest.size() && Readable(fd, 10000) && ReadSome(fd)) {
                }
                break;
            case Step::Send:
                ::send(fd, s.data.data(), s.data.size(), MSG_NOSIGNAL);
                break;
            case Step::Pause:
                sim::actor_pause(actor_, (unsigned long)s.ms, done_);
                break;
            case Step::Close:
                ::close(fd);
                return;
            case Step::Signal:
                pthread_kill(target_, SIGALRM);
                break;
            }
        }
        // Everything else until the probe closes (it waits at most 46 seconds).
        while (Readable(fd, 60000) && ReadSome(fd)) {
        }
        ::close(fd);
    }

    std::vector<Step> script_;
    pthread_t target_;
    int listener_ = -1;
    std::thread thread_;
    int actor_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};   // the test is done with the probe
    std::string received_;
    bool connected_ = false;
};

} // namespace peer
