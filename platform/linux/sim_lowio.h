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

// Files opened from now on by this path (as it was given to _open) report `bytes` as their
// size (GetFileSize), whatever they hold: a file of 4 GiB and more without the
// bytes on the disk. Reads still read the file's real bytes.
void pretend_size(const std::string& path, unsigned long long bytes);

// Runs `action` within the nth Sleep from now (1 = the next one), e.g. to end a process that
// holds a lock.
void on_sleep(int nth, std::function<void()> action);
// The milliseconds that Sleep was asked for since the reset.
unsigned long long slept_ms();

// Whether a flush (_commit, FlushFileBuffers, a move with MOVEFILE_WRITE_THROUGH) also asks
// the real disk to write the bytes out (fsync). Off after a reset: no test can lose the
// machine's power, the power-loss model (durable.cpp) keeps what each flush made safe, and a
// real fsync only costs time, most of a sweep's under a loaded disk. A benchmark turns it on
// to pay what the product pays.
void real_flush(bool on);

// Whether a Sleep after a lock was refused because another handle holds it also waits in real
// time (a tenth of the time asked for), so that a holder in another process or thread gets on
// meanwhile. On after a reset; a test whose holder never lets go of its own accord (it holds
// until the test ends it, within a Sleep) turns it off: the waits are then on the layer's
// clock alone.
void real_lock_waits(bool on);

// From now on GetProcAddress finds no call of that name, as on a system that lacks it
// (GetSecurityInfo and OpenProcessToken on the 95 family, GetFinalPathNameByHandleW before
// Vista).
void lack_call(const std::string& name);

// The process stops dead at the kth file operation from now (1 = the next one; 0: none):
// _exit(kDiedExit) as the call begins, with nothing closed, flushed or put back, the files
// as written so far. File operations: the run-time's low-level file calls (_open, _wopen,
// _read, _write, _lseek, _chsize, _commit, _close, _unlink, _wunlink) and
// GetFileSize, LockFile, UnlockFile, and the handle calls CreateFileA/W, ReadFile, WriteFile,
// SetEndOfFile, FlushFileBuffers, CloseHandle, DeleteFileW, MoveFileA/W, MoveFileExW. With
// `torn`, a _write or WriteFile that is the kth puts the first half of its bytes before the
// end (a write that a power loss cuts).
constexpr int kDiedExit = 77;
void die_at_file_op(long k, bool torn = false);

// Power losses. The system keeps a file's new bytes in memory until they are flushed
// (_commit); a loss of power takes what was not, whenever the system had not yet written it
// of its own accord. From track_power_loss on, the layer keeps for each file changed since its
// last flush (a pending file) what it held then; a file made since its last flush goes at a
// loss (its name reaches the disk with its first flush: the layer has no flush of a folder),
// and a removal or a move is on the disk at once. Cleared by sim::reset().
void track_power_loss();
// The power fails now: every pending file gets back the bytes of its last flush, or goes when
// it was made since, but for those whose bit in `keep` is set, which keep their changes as
// the system had written them out (bit 0: the file pending longest, bit 1 the next...).
// Nothing is pending afterwards.
void lose_power(unsigned keep = 0);
// The process stops dead as die_at_file_op has it, at the kth file operation from now, and
// the power fails with it (lose_power(keep)); the tracking begins now.
void power_loss_at_file_op(long k, unsigned keep = 0);

} // namespace sim
