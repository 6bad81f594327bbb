// What a power loss leaves of the files: the system keeps a file's new bytes in memory until
// they are flushed (_commit), and a loss of power takes what was not. While the tests ask for
// it, the layer keeps for each file changed since its last flush the bytes it held then, or
// that it was made since; a loss puts those bytes back, or removes the file. A new file's name
// is taken to reach the disk with its first flush (the layer has no flush of a folder); a
// removal or a move is taken to be on the disk at once.
#include "internal.h"
#include "sim_lowio.h"   // sim::track_power_loss, sim::lose_power

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace skplat {
namespace detail {
namespace {

typedef std::pair<dev_t, ino_t> FileId;

// A file changed since its last flush: what a loss of power leaves of it.
struct Pending {
    std::string path;     // where it lies
    bool existed = true;  // false: made since its last flush, a loss removes it
    std::string bytes;    // what it held at its last flush
    long order = 0;       // when it became pending, among the others
};

struct Durable {
    bool tracking = false;
    long next = 0;
    std::map<int, std::string> names;   // the descriptors open, with their paths
    std::map<FileId, Pending> pending;
};

Durable& durable() {
    static Durable d;
    return d;
}

bool id_of_fd(int fd, FileId* id) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *id = FileId(st.st_dev, st.st_ino);
    return true;
}

bool id_of_path(const std::string& path, FileId* id) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *id = FileId(st.st_dev, st.st_ino);
    return true;
}

// The file's bytes as they are, read through its own descriptor or its name.
bool bytes_of(int fd, std::string* out) {
    out->clear();
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, (size_t)n);
        at += n;
    }
}

// Puts the file `id` back as its last flush left it, where it still lies under its name.
void put_back(const FileId& id, const Pending& p) {
    FileId now;
    if (!id_of_path(p.path, &now) || now != id) return;
    if (!p.existed) {
        ::unlink(p.path.c_str());
        return;
    }
    int fd = ::open(p.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < p.bytes.size()) {
        ssize_t w = ::pwrite(fd, p.bytes.data() + done, p.bytes.size() - done, (off_t)done);
        if (w <= 0) break;
        done += (size_t)w;
    }
    (void)!::ftruncate(fd, (off_t)p.bytes.size());
    ::close(fd);
}

} // namespace

void durable_open(int fd, const char* path, bool made) {
    Durable& d = durable();
    if (!d.tracking) return;
    d.names[fd] = path;
    FileId id;
    if (made && id_of_fd(fd, &id) && d.pending.count(id) == 0) {
        Pending p;
        p.path = path;
        p.existed = false;
        p.order = d.next++;
        d.pending[id] = p;
    }
}

bool durable_tracking() { return durable().tracking; }

void durable_change_path(const char* path) {
    Durable& d = durable();
    FileId id;
    if (!d.tracking || !id_of_path(path, &id) || d.pending.count(id) != 0) return;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Pending p;
    p.path = path;
    p.order = d.next++;
    if (bytes_of(fd, &p.bytes)) d.pending[id] = p;
    ::close(fd);
}

void durable_change(int fd) {
    Durable& d = durable();
    FileId id;
    if (!d.tracking || !id_of_fd(fd, &id) || d.pending.count(id) != 0) return;
    Pending p;
    auto name = d.names.find(fd);
    if (name != d.names.end()) {
        p.path = name->second;
    } else {   // opened by a call that does not say: the system knows its path
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) return;
        p.path.assign(target, (size_t)n);
    }
    p.order = d.next++;
    if (bytes_of(fd, &p.bytes)) d.pending[id] = p;
}

void durable_flush(int fd) {
    Durable& d = durable();
    FileId id;
    if (d.tracking && id_of_fd(fd, &id)) d.pending.erase(id);
}

void durable_close(int fd) {
    if (durable().tracking) durable().names.erase(fd);
}

void durable_moved(const char* to) {
    Durable& d = durable();
    FileId id;
    if (!d.tracking || !id_of_path(to, &id)) return;
    auto p = d.pending.find(id);
    if (p != d.pending.end()) p->second.path = to;
    for (auto& n : d.names) {
        FileId open;
        if (id_of_fd(n.first, &open) && open == id) n.second = to;
    }
}

void durable_removed(unsigned long long dev, unsigned long long ino) {
    if (durable().tracking) durable().pending.erase(FileId((dev_t)dev, (ino_t)ino));
}

void lose_power(unsigned keep) {
    Durable& d = durable();
    std::vector<const std::pair<const FileId, Pending>*> files;
    for (const auto& p : d.pending) files.push_back(&p);
    std::sort(files.begin(), files.end(), [](auto a, auto b) { return a->second.order < b->second.order; });
    for (size_t i = 0; i < files.size(); ++i)
        if (i >= 32 || !(keep & (1u << i))) put_back(files[i]->first, files[i]->second);
    d.pending.clear();
}

void reset_durable() { durable() = Durable(); }

} // namespace detail
} // namespace skplat

namespace sim {

void track_power_loss() { skplat::detail::durable().tracking = true; }

void lose_power(unsigned keep) { skplat::detail::lose_power(keep); }

} // namespace sim
