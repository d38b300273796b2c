// Runs a piece of a tool in a child process and collects its exit status and output as bytes.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Outcome {
    int status = -1;      // the exit status, or 128 + the signal that ended the child
    int signal = 0;       // the signal that ended the child; 0 where it exited
    std::string command;  // the end-to-end kit's: the run's command line
    std::string out;      // standard output; with merged streams, both in the order written
    std::string err;
};

// How a child ended, as an Outcome keeps it, from its wait status, or from -1 for a child that
// did not end and was ended: status -1.
void take_ending(Outcome* outcome, int wait_status);

// body's result becomes the child's exit status through exit(), as main's return would. The
// child runs in a process group of its own, for a minute at most: then it and its group are
// ended, and the status is -1.
Outcome run_child(const std::function<int()>& body, bool merged_streams = false);

// A writable argv for a tool's main routine.
class Args {
public:
    explicit Args(std::vector<std::string> words);
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Waits, for 5 seconds at most, until signal sent to pid is no longer pending there: the child
// has taken it. A test sends a signal while the child is provably inside the call it must
// reach, and then waits for this outcome, never for a time.
bool signal_taken(pid_t pid, int signal);
// Waits, for 5 seconds at most, until pid sleeps inside the system call number (SYS_read,
// SYS_write, ... of <sys/syscall.h>; see /proc/PID/syscall), on a descriptor that names file
// (its /proc/PID/fd link: a path, or "pipe:[...]") when file is not empty.
bool inside_system_call(pid_t pid, long number, const std::string& file = "");
// What descriptor fd of this process names, as /proc/PID/fd shows it.
std::string named_by(int fd);

std::string read_file(const std::string& path);
// What a descriptor gives until its end (or an error), as bytes.
std::string read_to_end(int fd);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a folder, sorted, each followed by a slash.
std::string folder_listing(const std::string& path);

// A fresh folder, removed with all it holds at the end. It lies in a folder of this process's
// own in the temporary folder (TMPDIR, or /tmp), which goes when the process ends, also by
// SIGINT, SIGTERM or SIGHUP.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The bytes of the test pattern that scripted sources hold: byte i is pattern_byte(i).
inline unsigned char pattern_byte(unsigned long long i)
{
    return static_cast<unsigned char>((i * 131 + 7) % 251);
}
std::string pattern(std::size_t size);
