// The Windows entry of each tool: the arguments as the user typed them, from the UTF-16
// command line, in the ANSI code page without "best fit". The C runtime's narrow arguments
// come with best fit: "Łódź" would arrive as "Lodz" and a full-width "＼" as a real
// backslash, so a name could become another name or a path of several. An argument that the
// ANSI code page cannot hold exactly is noted here and refused where its path is taken
// (take_argument_path), after the usage checks, as an overlong one is. The program's name is
// converted as the narrow C runtime would convert it, best fit allowed: it is only shown, never
// refused. TOOL_MAIN names the tool's main routine (devcopy_main, devmkdir_main).
#include "process.h"
#include "report.h"
#include "win32.h"

#include <cstddef>

int TOOL_MAIN(int argc, char** argv);

// Wildcards stay as typed: the runtime expands none.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Room for the longest command line Windows passes (32767 units), each unit two bytes at the
// most in a double-byte code page, each word ended by a NUL.
const std::size_t ARGUMENT_BYTES = 2 * 32768 + 32768;
const std::size_t MOST_WORDS = 16384 + 1;
char argument_bytes[ARGUMENT_BYTES];
char* arguments[MOST_WORDS + 1];
bool inexact[MOST_WORDS];
int argument_count = 0;

// Converts one word into bytes[*used ...]; false if a character had no exact form. A UTF-8
// ANSI code page takes neither the no-best-fit flag nor the default character: there only a
// lone surrogate fails.
bool convert(const wchar_t* word, std::size_t* used, bool best_fit)
{
    char* out = argument_bytes + *used;
    int room = static_cast<int>(ARGUMENT_BYTES - *used);
    BOOL defaulted = FALSE;
    int length;
    if (best_fit) {
        length = WideCharToMultiByte(CP_ACP, 0, word, -1, out, room, nullptr, nullptr);
    } else if (GetACP() == CP_UTF8) {
        length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, -1, out, room, nullptr,
                                     nullptr);
        if (length == 0) {
            length = WideCharToMultiByte(CP_UTF8, 0, word, -1, out, room, nullptr, nullptr);
            defaulted = TRUE;
        }
    } else {
        length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, word, -1, out, room, nullptr,
                                     &defaulted);
    }
    if (length <= 0) {  // no room left: cannot happen for a command line Windows accepts
        out[0] = '\0';
        length = 1;
        defaulted = TRUE;
    }
    *used += static_cast<std::size_t>(length);
    return !defaulted;
}

}  // namespace

bool argument_is_inexact(int index)
{
    return index > 0 && index < argument_count && inexact[index];
}

int wmain(int argc, wchar_t** wide_arguments)
{
    if (argc < 0 || static_cast<std::size_t>(argc) > MOST_WORDS)
        argc = 0;
    std::size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        arguments[i] = argument_bytes + used;
        inexact[i] = !convert(wide_arguments[i], &used, i == 0) && i > 0;
    }
    arguments[argc] = nullptr;
    argument_count = argc;
    return TOOL_MAIN(argc, arguments);
}
