// The scripted device binding of DeviceApi, linked into the tool tests in place of RAPI.
#include "scripted_device.h"

#include "child.h"
#include "utf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

ScriptedDevice* shared = nullptr;

HANDLE const DEVICE_FILE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x5000));

// The path as the call log keeps it, in UTF-8, cut at capacity; a lone surrogate keeps the
// three-byte form of its code point, so that the log shows it.
void to_utf8(LPCWSTR units, char* out, std::size_t capacity)
{
    std::size_t length = 0;
    while (length < MAX_PATH && units[length] != 0)
        ++length;
    std::size_t used = 0;
    for (std::size_t i = 0; i < length;) {
        char bytes[4];
        std::size_t n = utf::encode_utf8(utf::decode_utf16(units, length, &i), bytes);
        if (used + n >= capacity)
            break;
        std::memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = '\0';
}

// The next entry of a call log, cleared, with its op and its place among all calls; past the
// log's end, a scratch entry, while the count goes on.
template <std::size_t N>
DeviceCall* next_entry(DeviceCall (&log)[N], std::size_t* count, Op op)
{
    static DeviceCall overflow;
    DeviceCall* call = *count < N ? &log[*count] : &overflow;
    ++*count;
    std::memset(call, 0, sizeof *call);
    call->op = op;
    call->sequence = scripted_device().next_sequence++;
    return call;
}

DeviceCall* record(Op op, LPCWSTR path = nullptr)
{
    ScriptedDevice& device = scripted_device();
    DeviceCall* call = next_entry(device.calls, &device.call_count, op);
    if (path != nullptr) {
        std::size_t length = 0;
        while (length < MAX_PATH && path[length] != 0)
            ++length;
        if (length == MAX_PATH)
            device.path_unterminated = true;
        to_utf8(path, call->path, sizeof call->path);
    }
    return call;
}

BOOL fail(DWORD code)
{
    scripted_device().last_error = code;
    return FALSE;
}

HRESULT WINAPI scripted_CeRapiInit()
{
    record(Op::RapiInit);
    if (scripted_device().script.init_seconds > 0)
        sleep(scripted_device().script.init_seconds);
    return scripted_device().script.init_result;
}

// A paused call waits until the test resumes it, 5 s at most.
void wait_until_resumed()
{
    ScriptedDevice& device = scripted_device();
    device.paused = true;
    for (int waited = 0; !device.resumed && waited < 500; ++waited)
        usleep(10000);
    device.paused = false;
}

void pause_if_scripted(Op op)
{
    if (scripted_device().script.paused_op == op)
        wait_until_resumed();
}

HRESULT WINAPI scripted_CeRapiUninit()
{
    record(Op::RapiUninit);
    pause_if_scripted(Op::RapiUninit);
    return S_OK;
}

DWORD WINAPI scripted_CeGetLastError()
{
    record(Op::GetLastError);
    return scripted_device().last_error;
}

DWORD WINAPI scripted_CeGetFileAttributes(LPCWSTR path)
{
    record(Op::GetFileAttributes, path);
    const DeviceScript& script = scripted_device().script;
    if (script.attributes == INVALID_FILE_ATTRIBUTES)
        fail(script.attributes_error);
    return script.attributes;
}

HANDLE WINAPI scripted_CeCreateFile(LPCWSTR path, DWORD access, DWORD share_mode,
                                    LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    DeviceCall* call = record(Op::CreateFile, path);
    call->access = access;
    call->disposition = disposition;
    pause_if_scripted(Op::CreateFile);
    const DeviceScript& script = scripted_device().script;
    if (share_mode != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (script.open_fails) {
        fail(script.open_error);
        return INVALID_HANDLE_VALUE;
    }
    return DEVICE_FILE;
}

BOOL WINAPI scripted_CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    ScriptedDevice& device = scripted_device();
    record(Op::ReadFile)->size = size;
    std::int64_t block = device.reads++;
    *done = 0;
    if (file != DEVICE_FILE)
        return fail(ERROR_INVALID_HANDLE);
    if (block == device.script.read_paused_at)
        wait_until_resumed();
    if (block == device.script.read_fails_at)
        return fail(device.script.read_error);
    std::uint64_t left = device.script.source_size - device.read_position;
    DWORD count = left < size ? static_cast<DWORD>(left) : size;
    if (device.script.read_chunk != 0 && count > device.script.read_chunk)
        count = device.script.read_chunk;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (DWORD i = 0; i < count; ++i)
        bytes[i] = pattern_byte(device.read_position + i);
    device.read_position += count;
    *done = count;
    return TRUE;
}

BOOL WINAPI scripted_CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                                 LPOVERLAPPED)
{
    ScriptedDevice& device = scripted_device();
    record(Op::WriteFile)->size = size;
    std::int64_t block = device.writes++;
    *done = 0;
    if (file != DEVICE_FILE)
        return fail(ERROR_INVALID_HANDLE);
    if (block == device.script.write_paused_at)
        wait_until_resumed();
    if (block == device.script.write_fails_at)
        return fail(device.script.write_error);
    DWORD count = block == device.script.short_write_at && size > 0 ? size - 1 : size;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (DWORD i = 0; i < count; ++i) {
        if (bytes[i] != pattern_byte(device.bytes_written + i))
            device.written_is_pattern = false;
    }
    device.bytes_written += count;
    *done = count;
    return TRUE;
}

BOOL WINAPI scripted_CeCloseHandle(HANDLE file)
{
    record(Op::CloseHandle);
    if (file != DEVICE_FILE)
        return fail(ERROR_INVALID_HANDLE);
    const DeviceScript& script = scripted_device().script;
    return script.close_fails ? fail(script.close_error) : TRUE;
}

BOOL WINAPI scripted_CeDeleteFile(LPCWSTR path)
{
    record(Op::DeleteFile, path);
    const DeviceScript& script = scripted_device().script;
    return script.delete_fails ? fail(script.delete_error) : TRUE;
}

BOOL WINAPI scripted_CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    record(Op::CreateDirectory, path);
    const DeviceScript& script = scripted_device().script;
    if (security != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    return script.create_directory_fails ? fail(script.create_directory_error) : TRUE;
}

}  // namespace

const DeviceApi device_api = {
    .CeRapiInit = scripted_CeRapiInit,
    .CeRapiUninit = scripted_CeRapiUninit,
    .CeGetLastError = scripted_CeGetLastError,
    .CeGetFileAttributes = scripted_CeGetFileAttributes,
    .CeCreateFile = scripted_CeCreateFile,
    .CeReadFile = scripted_CeReadFile,
    .CeWriteFile = scripted_CeWriteFile,
    .CeCloseHandle = scripted_CeCloseHandle,
    .CeDeleteFile = scripted_CeDeleteFile,
    .CeCreateDirectory = scripted_CeCreateDirectory,
};

ScriptedDevice& scripted_device()
{
    if (shared == nullptr) {
        void* memory = mmap(nullptr, sizeof(ScriptedDevice), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            std::abort();
        shared = static_cast<ScriptedDevice*>(memory);
        reset_scripted_device();
    }
    return *shared;
}

void reset_scripted_device()
{
    ScriptedDevice& device = scripted_device();
    device.script = DeviceScript{};
    device.last_error = ERROR_SUCCESS;
    device.call_count = 0;
    device.pc_call_count = 0;
    device.next_sequence = 0;
    device.read_position = 0;
    device.reads = 0;
    device.writes = 0;
    device.pc_writes = 0;
    device.pc_identifications = 0;
    device.bytes_written = 0;
    device.written_is_pattern = true;
    device.path_unterminated = false;
    device.paused = false;
    device.resumed = false;
}

const char* op_name(Op op)
{
    switch (op) {
    case Op::RapiInit:
        return "RapiInit";
    case Op::RapiUninit:
        return "RapiUninit";
    case Op::GetLastError:
        return "GetLastError";
    case Op::GetFileAttributes:
        return "GetFileAttributes";
    case Op::CreateFile:
        return "CreateFile";
    case Op::ReadFile:
        return "ReadFile";
    case Op::WriteFile:
        return "WriteFile";
    case Op::CloseHandle:
        return "CloseHandle";
    case Op::DeleteFile:
        return "DeleteFile";
    case Op::CreateDirectory:
        return "CreateDirectory";
    case Op::PcGetFileAttributes:
        return "pc:GetFileAttributes";
    case Op::PcCreateFile:
        return "pc:CreateFile";
    case Op::PcReadFile:
        return "pc:ReadFile";
    case Op::PcWriteFile:
        return "pc:WriteFile";
    case Op::PcCloseHandle:
        return "pc:CloseHandle";
    case Op::PcSetEndOfFile:
        return "pc:SetEndOfFile";
    case Op::PcGetFileInformation:
        return "pc:GetFileInformationByHandle";
    case Op::PcDeleteFile:
        return "pc:DeleteFile";
    }
    return "?";
}

namespace {

std::string trace_of(bool with_pc_calls)
{
    ScriptedDevice& device = scripted_device();
    std::size_t device_calls = std::min(device.call_count, std::size(device.calls));
    std::size_t pc_calls =
        with_pc_calls ? std::min(device.pc_call_count, std::size(device.pc_calls)) : 0;
    std::string trace;
    for (std::size_t d = 0, p = 0; d < device_calls || p < pc_calls;) {
        bool pc_next = p < pc_calls && (d == device_calls ||
                                        device.pc_calls[p].sequence < device.calls[d].sequence);
        if (!trace.empty())
            trace += ' ';
        trace += op_name(pc_next ? device.pc_calls[p++].op : device.calls[d++].op);
    }
    return trace;
}

}  // namespace

std::string device_trace()
{
    return trace_of(false);
}

std::string call_trace()
{
    return trace_of(true);
}

void record_pc_call(Op op, const char* path)
{
    ScriptedDevice& device = scripted_device();
    DeviceCall* call = next_entry(device.pc_calls, &device.pc_call_count, op);
    if (path != nullptr) {
        std::strncpy(call->path, path, sizeof call->path - 1);
        call->path[sizeof call->path - 1] = '\0';
    }
}
