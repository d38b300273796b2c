// The UTF-16 command line in the ANSI code page, for the Windows entry (wide_entry.cpp); the
// process (process.cpp) keeps the arguments, and which were inexact for argument_is_inexact.
#pragma once

// The narrow arguments of wide_arguments[0 .. *argc - 1], ended by a null pointer. A count the
// process cannot hold becomes 0.
char** narrow_arguments(int* argc, wchar_t** wide_arguments);
