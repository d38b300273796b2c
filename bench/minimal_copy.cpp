// The least a copy under devcopy's rules can do, the floor for its time: reads of 2048 bytes,
// each block written whole, a dot on standard output for each full block, with plain system
// calls and nothing else.
// Usage: minimal_copy SOURCE DESTINATION
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0)
        return 1;
    char block[2048];
    long long total = 0;
    for (;;) {
        ssize_t got = read(in, block, sizeof block);
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        for (ssize_t put = 0; put < got;) {
            ssize_t count = write(out, block + put, static_cast<size_t>(got - put));
            if (count < 0)
                return 1;
            put += count;
        }
        total += got;
        if (total % 2048 == 0 && write(1, ".", 1) != 1)
            return 1;
    }
    return close(out) == 0 ? 0 : 1;
}
