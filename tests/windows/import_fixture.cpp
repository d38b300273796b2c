// An executable whose import table check_imports.py must refuse for one fault, chosen by its
// compile definition (the fixture's name in capitals); linked with no C runtime, so that it imports
// what this file calls alone. Unfaulted it imports devmkdir's RAPI calls, as the tools do, through
// the tools' import library.
extern "C" {
long __stdcall CeRapiInit();
long __stdcall CeRapiUninit();
unsigned long __stdcall CeGetLastError();
int __stdcall CeCreateDirectory(const wchar_t* path, void* security);
// Vista's first; its import keeps a program off XP, which is why the tools look it up.
int __stdcall CancelSynchronousIo(void* thread);
// From the compiler's thread library, a DLL that a build without -static would depend on.
__UINTPTR_TYPE__ pthread_self();
}

// The entry the linker looks for by default in a console program.
extern "C" int mainCRTStartup()
{
    unsigned long result = static_cast<unsigned long>(CeRapiInit());
#ifndef LACKS_RAPI_CALL
    result |= static_cast<unsigned long>(CeCreateDirectory(L"\\Temp", nullptr));
#endif
#ifdef VISTA_CALL
    result |= static_cast<unsigned long>(CancelSynchronousIo(nullptr));
#endif
#ifdef RUNTIME_DLL
    result |= static_cast<unsigned long>(pthread_self());
#endif
    result |= CeGetLastError();
    result |= static_cast<unsigned long>(CeRapiUninit());
    return static_cast<int>(result);
}
