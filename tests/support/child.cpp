// Child processes, files and folders for the tests.
#include "child.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every test file and folder of this process lies in one folder of its own, which goes when
// the process ends: normally, or by an interrupt (Ctrl+C during the 2 GiB copy would otherwise
// leave its source behind). Children forked from here leave it alone.
char own_folder[PATH_MAX];
pid_t owner = 0;

void remove_own_folder()
{
    if (getpid() != owner)
        return;
    // Only async-signal-safe calls: this also runs in a signal handler.
    pid_t remover = fork();
    if (remover == 0) {
        execl("/bin/rm", "rm", "-rf", own_folder, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (remover > 0)
        waitpid(remover, nullptr, 0);
}

void on_stop_signal(int signal)
{
    remove_own_folder();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

const std::string& own_temp_folder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                           "/devtools-tests-XXXXXX";
        if (name.size() >= sizeof own_folder || mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::memcpy(own_folder, name.c_str(), name.size() + 1);
        owner = getpid();
        std::atexit(remove_own_folder);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction former;
            sigaction(signal, nullptr, &former);
            if (former.sa_handler == SIG_DFL)
                std::signal(signal, on_stop_signal);
        }
        return name;
    }();
    return folder;
}

// A template for mkstemp and mkdtemp in this process's own temporary folder.
std::string temp_template(const char* stem)
{
    return own_temp_folder() + "/" + stem + "-XXXXXX";
}

int temp_output(std::string* path)
{
    std::string name = temp_template("tool-output");
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    *path = name;
    return fd;
}

}  // namespace

void take_ending(Outcome* outcome, int wait_status)
{
    outcome->signal = wait_status != -1 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (wait_status == -1)
        outcome->status = -1;
    else if (WIFEXITED(wait_status))
        outcome->status = WEXITSTATUS(wait_status);
    else
        outcome->status = 128 + outcome->signal;
}

Outcome run_child(const std::function<int()>& body, bool merged_streams)
{
    std::string out_path;
    std::string err_path;
    int out_fd = temp_output(&out_path);
    int err_fd = merged_streams ? -1 : temp_output(&err_path);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);  // a group of its own, which the bound below ends whole
        dup2(out_fd, 1);
        dup2(merged_streams ? out_fd : err_fd, 2);
        std::exit(body());
    }
    Outcome outcome;
    int status = 0;
    // A child that has not ended within a minute (a program it started that waits for ever,
    // under Wine say) is ended with every process of its group, and its status is -1.
    bool ended = false;
    for (int waited = 0; waited < 60 * 200 && !ended; ++waited) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended)
            usleep(5000);
    }
    if (!ended) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
    }
    take_ending(&outcome, ended ? status : -1);
    close(out_fd);
    outcome.out = read_file(out_path);
    unlink(out_path.c_str());
    if (!merged_streams) {
        close(err_fd);
        outcome.err = read_file(err_path);
        unlink(err_path.c_str());
    }
    if (!ended)
        outcome.err += "(the child did not end within 60 s, and was ended)\n";
    return outcome;
}

Args::Args(std::vector<std::string> words) : words_(std::move(words))
{
    for (std::string& word : words_)
        pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
}

namespace {

// The bits of a "SigPnd:" or "ShdPnd:" line of /proc/PID/status.
unsigned long long pending_bits(const std::string& status, const char* key)
{
    std::size_t at = status.find(key);
    return at == std::string::npos ? 0
                                   : std::stoull(status.substr(at + std::strlen(key)), nullptr, 16);
}

}  // namespace

bool signal_taken(pid_t pid, int signal)
{
    unsigned long long bit = 1ULL << (signal - 1);
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    for (int waited = 0; waited < 5000; ++waited) {
        std::string status = read_file(path);
        if (status.empty())
            return true;  // the child is gone: nothing is pending there any more
        if (((pending_bits(status, "SigPnd:") | pending_bits(status, "ShdPnd:")) & bit) == 0)
            return true;
        usleep(1000);
    }
    return false;
}

namespace {

std::string link_of(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

std::string named_by(int fd)
{
    return link_of("/proc/self/fd/" + std::to_string(fd));
}

bool inside_system_call(pid_t pid, long number, const std::string& file)
{
    std::string proc = "/proc/" + std::to_string(pid);
    for (int waited = 0; waited < 5000; ++waited) {
        // The state, after the command's closing parenthesis: S, a sleep that waits.
        std::string stat = read_file(proc + "/stat");
        std::size_t close = stat.rfind(')');
        bool sleeping = close != std::string::npos && stat.compare(close, 3, ") S") == 0;
        std::istringstream fields(read_file(proc + "/syscall"));
        long call = -1;
        std::string first;
        fields >> call >> first;
        if (sleeping && call == number &&
            (file.empty() ||
             (!first.empty() &&
              link_of(proc + "/fd/" + std::to_string(std::stol(first, nullptr, 16))) == file)))
            return true;
        usleep(1000);
    }
    return false;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string read_to_end(int fd)
{
    std::string bytes;
    char block[4096];
    ssize_t count;
    while ((count = read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(count));
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool file_exists(const std::string& path)
{
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
}

std::string folder_listing(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += name + "/";
    return listing;
}

TempFolder::TempFolder()
{
    std::string name = temp_template("devtools-test");
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = name;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(pattern_byte(i));
    return bytes;
}
