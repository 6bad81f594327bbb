// Test control of the low-level files (lowio.cpp): a disk that fills up, and work done by
// "someone else" just before a file is opened. Cleared by sim::reset().
#pragma once

#include <functional>
#include <string>

namespace sim {

// From now on files may grow by at most `bytes` more bytes in all (bytes written over a
// file's old bytes take no more room; a file cut shorter gives its room back): a write that
// does not fit puts what fits and returns its count, or -1 with ENOSPC when none fit; a
// _chsize that does not fit fails with ENOSPC and leaves the file as it was. -1: no limit.
void set_disk_room(long bytes);

// Runs `action` with the path just before the nth _open from now (1 = the next one) does its
// work, e.g. to remove or replace the file that is about to be opened.
void before_open(int nth, std::function<void(const std::string& path)> action);

} // namespace sim
