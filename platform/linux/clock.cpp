// The layer's clock, and the waits that run on it. Time here is simulated: it moves when Sleep
// is asked for time, and when a wait of select or recv has nothing left that could end it
// sooner. The other machines a test plays (a network peer: a thread of the test process) take
// part as actors: while one acts, a wait waits for it for real; once every actor waits, for
// its socket or for a time on the clock, nothing will come before the earliest of those times,
// and the clock moves there at once. So a peer that never answers costs a wait its whole
// time-out on the clock and none of it for real.
#include "internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace skplat {
namespace detail {
namespace {

enum ActorState { kActing, kOnFd, kUntil };

struct Actor {
    ActorState state = kActing;
    int fd = -1;                  // kOnFd: the descriptor it waits to read
    unsigned long long until = 0;   // kUntil: the time on the clock it waits for
};

struct Clock {
    std::mutex m;
    std::condition_variable moved;   // the clock moved, or an actor was woken
    unsigned long long now = 0;      // ms since the reset
    std::map<int, Actor> actors;
    int next = 1;
    int wake[2] = {-1, -1};          // a pipe: a change of an actor's state wakes a waiting call
};

Clock& clock() {
    static Clock c;
    return c;
}

// Tells a wait that is under way that an actor's state changed. Called with the lock held.
void poke(Clock& c) {
    if (c.wake[1] < 0 && ::pipe2(c.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    char b = 1;
    (void)!::write(c.wake[1], &b, 1);
}

bool readable_now(int fd) {
    ::pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Whether an actor may still do something before the clock moves: it acts, or the socket it
// waits for can be read (it is about to wake).
bool any_acting(const Clock& c) {
    for (const auto& a : c.actors)
        if (a.second.state == kActing || (a.second.state == kOnFd && readable_now(a.second.fd))) return true;
    return false;
}

// Whether a signal that the caller's mask lets through waits to be delivered.
bool signal_pending(const sigset_t& callers) {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int s = 1; s < NSIG; ++s)
        if (::sigismember(&pending, s) == 1 && ::sigismember(&callers, s) != 1) return true;
    return false;
}

} // namespace

unsigned long long clock_now() {
    std::lock_guard<std::mutex> g(clock().m);
    return clock().now;
}

void clock_advance(unsigned long long ms) {
    Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    c.now += ms;
    for (auto& a : c.actors)
        if (a.second.state == kUntil && a.second.until <= c.now) a.second.state = kActing;
    c.moved.notify_all();
}

void reset_clock() {
    Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    c.now = 0;
    for (auto& a : c.actors)   // a pause begun before the reset ends with it
        if (a.second.state == kUntil) a.second.state = kActing;
    c.moved.notify_all();
}

int wait_ready(std::vector<::pollfd>& polls, long long timeout_ms) {
    Clock& c = clock();
    // Signals wait while the state is looked at, and are let in only by the real wait below,
    // so that one that comes meanwhile still cuts the wait short.
    sigset_t all, callers;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &callers);
    int rc;
    std::unique_lock<std::mutex> lock(c.m);
    const unsigned long long deadline = timeout_ms < 0 ? ULLONG_MAX : c.now + (unsigned long long)timeout_ms;
    if (c.wake[0] < 0 && ::pipe2(c.wake, O_CLOEXEC | O_NONBLOCK) != 0) c.wake[0] = c.wake[1] = -1;
    for (;;) {
        rc = ::poll(polls.data(), polls.size(), 0);
        if (rc != 0) break;
        bool interrupted = signal_pending(callers);
        if (!interrupted && !any_acting(c)) {
            unsigned long long next = ULLONG_MAX;
            for (const auto& a : c.actors)
                if (a.second.state == kUntil && a.second.until < next) next = a.second.until;
            if (next <= deadline && next != ULLONG_MAX) {
                // The earliest pause ends before the wait would: the clock moves there, and
                // the actors whose time has come act again.
                if (next > c.now) c.now = next;
                for (auto& a : c.actors)
                    if (a.second.state == kUntil && a.second.until <= c.now) a.second.state = kActing;
                c.moved.notify_all();
                continue;
            }
            if (deadline != ULLONG_MAX) {   // nothing will come in time
                c.now = deadline;
                c.moved.notify_all();
                break;
            }
            // No time-out and nothing to come: the wait blocks for real, as it would.
        }
        // For real: until a socket is ready, an actor changes, or a signal comes.
        std::vector<::pollfd> all_polls = polls;
        all_polls.push_back({c.wake[0], POLLIN, 0});
        lock.unlock();
        int n = ::ppoll(all_polls.data(), all_polls.size(), nullptr, &callers);
        int e = errno;
        lock.lock();
        char drain[64];
        while (c.wake[0] >= 0 && ::read(c.wake[0], drain, sizeof drain) > 0) {
        }
        if (n < 0) {
            rc = -1;
            errno = e;
            break;
        }
    }
    int e = errno;
    lock.unlock();
    ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    errno = e;
    return rc;
}

} // namespace detail
} // namespace skplat

namespace sim {
using skplat::detail::clock;

unsigned long long clock_ms() { return skplat::detail::clock_now(); }

int actor_begin() {
    skplat::detail::Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    int id = c.next++;
    c.actors[id] = skplat::detail::Actor();
    return id;
}

void actor_end(int actor) {
    skplat::detail::Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    c.actors.erase(actor);
    skplat::detail::poke(c);
}

void actor_waits_for(int actor, int fd) {
    skplat::detail::Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    auto it = c.actors.find(actor);
    if (it == c.actors.end()) return;
    it->second.state = skplat::detail::kOnFd;
    it->second.fd = fd;
    skplat::detail::poke(c);
}

void actor_acts(int actor) {
    skplat::detail::Clock& c = clock();
    std::lock_guard<std::mutex> g(c.m);
    auto it = c.actors.find(actor);
    if (it != c.actors.end()) it->second.state = skplat::detail::kActing;
}

void actor_pause(int actor, unsigned long ms, const std::atomic<bool>& cancel) {
    skplat::detail::Clock& c = clock();
    std::unique_lock<std::mutex> lock(c.m);
    auto it = c.actors.find(actor);
    if (it == c.actors.end()) return;
    it->second.state = skplat::detail::kUntil;
    it->second.until = c.now + ms;
    skplat::detail::poke(c);
    while (!cancel) {
        it = c.actors.find(actor);
        if (it == c.actors.end() || it->second.state != skplat::detail::kUntil) return;
        c.moved.wait_for(lock, std::chrono::milliseconds(20));
    }
    it = c.actors.find(actor);
    if (it != c.actors.end()) it->second.state = skplat::detail::kActing;
}

} // namespace sim
