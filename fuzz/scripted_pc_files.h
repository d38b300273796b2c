// The PC side's file calls, scripted from the fuzzer's input, so that no real file is touched.
#pragma once

#include "win32.h"

#include <cstdint>

struct PcScript {
    DWORD attributes;
    DWORD attributes_error;
    bool source_open_fails;
    bool dest_open_fails;
    DWORD open_error;
    std::uint64_t source_size;
    std::int64_t read_fails_at;
    std::int64_t write_fails_at;
    std::int64_t short_write_at;
    DWORD io_error;
    bool delete_fails;
    DWORD delete_error;
};

extern PcScript pc_script;
void reset_scripted_pc();
