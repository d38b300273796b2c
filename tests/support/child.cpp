// Child processes, files and folders for the tests.
#include "child.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A template for mkstemp and mkdtemp in the temporary folder: TMPDIR, or /tmp.
std::string temp_template(const char* stem)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/" + stem +
           "-XXXXXX";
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

} // namespace

Outcome run_child(const std::function<int()>& body, bool merged_streams)
{
    std::string out_path;
    std::string err_path;
    int out_fd = temp_output(&out_path);
    int err_fd = merged_streams ? -1 : temp_output(&err_path);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out_fd, 1);
        dup2(merged_streams ? out_fd : err_fd, 2);
        std::exit(body());
    }
    Outcome outcome;
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(out_fd);
    outcome.out = read_file(out_path);
    unlink(out_path.c_str());
    if (!merged_streams) {
        close(err_fd);
        outcome.err = read_file(err_path);
        unlink(err_path.c_str());
    }
    return outcome;
}

Args::Args(std::vector<std::string> words) : words_(std::move(words))
{
    for (std::string& word : words_)
        pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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
