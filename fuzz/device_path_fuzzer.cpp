// The device store with any device path: whatever it accepts stays inside the store's folder.
// Beside the store lies a folder it must never reach, and links inside the store point there.
#include "device_api.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path base;
fs::path store;
fs::path outside;

void make_store()
{
    fs::remove_all(store);
    fs::create_directories(store / "Temp" / "Sub");
    std::ofstream(store / "Temp" / "file.txt") << "inside";
    fs::create_directory_symlink(outside, store / "Temp" / "dirlink");
    fs::create_symlink(outside / "secret.txt", store / "filelink");
    fs::create_directory_symlink("../outside", store / "uplink");
}

void check_outside()
{
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(base)) {
        (void)entry;
        ++entries;
    }
    std::ifstream in(outside / "secret.txt");
    std::stringstream secret;
    secret << in.rdbuf();
    if (entries != 2 || fs::directory_iterator(outside) == fs::directory_iterator() ||
        std::next(fs::directory_iterator(outside)) != fs::directory_iterator() ||
        secret.str() != "outside")
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In TMPDIR (or /tmp), and removed when the fuzzer ends.
    const char* temp = std::getenv("TMPDIR");
    std::string name = std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") +
                       "/device-path-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    base = name;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    });
    store = base / "store";
    outside = base / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "secret.txt") << "outside";
    make_store();
    setenv("CE_DEVICE_ROOT", store.c_str(), 1);
    if (device_api.CeRapiInit() != S_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static unsigned runs = 0;
    if (++runs % 512 == 0)
        make_store();
    FuzzInput input(data, size);
    std::uint8_t operation = input.byte();
    std::vector<std::uint8_t> bytes = input.rest();
    std::u16string path;
    for (std::size_t i = 0; i + 1 < bytes.size() && path.size() < 2 * MAX_PATH; i += 2)
        path += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    const WCHAR* units = path.c_str();  // terminated, as every caller's path is

    switch (operation % 5) {
    case 0:
        device_api.CeGetFileAttributes(units);
        break;
    case 1:
        device_api.CeCreateDirectory(units, nullptr);
        break;
    case 2:
    case 3: {
        bool write = operation % 5 == 2;
        HANDLE file = device_api.CeCreateFile(units, write ? GENERIC_WRITE : GENERIC_READ, 0,
                                              nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char block[16] = "written";
            DWORD done = 0;
            if (write)
                device_api.CeWriteFile(file, block, 7, &done, nullptr);
            else
                device_api.CeReadFile(file, block, sizeof block, &done, nullptr);
            device_api.CeCloseHandle(file);
        }
        break;
    }
    case 4:
        device_api.CeDeleteFile(units);
        break;
    }
    check_outside();
    return 0;
}
