// The message table of the tool tests: the stand-in's, under posix_FormatMessageA (see
// tests/CMakeLists.txt), and before it the rows that only tests need.
#include "messages.h"

DWORD posix_FormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, void*);

namespace {

struct TestMessage {
    DWORD code;
    const char* text;
};

const TestMessage test_messages[] = {
    // A code of the customer range (bit 29): a text longer than any report holds behind its
    // prefix.
    {0x20000001, "This text is longer than the place an error report has for it. "
                 "It goes on for a while, so that it cannot fit behind the prefix in a buffer "
                 "of five hundred and twelve bytes, not even with the shortest prefix there "
                 "is. A report must then show the prefix alone, and nothing may be written "
                 "past the end of the buffer that the caller gave. The rest of this text only "
                 "makes up the length: one, two, three, four, five, six, seven, eight, nine, "
                 "ten, eleven, twelve, thirteen, fourteen, fifteen, sixteen, seventeen.\r\n"},
    // A text outside ASCII, in the bytes of the locale, as a German system's would be.
    {0x20000002, "Das Ger\xC3\xA4t antwortet nicht.\r\n"},
};

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language, LPSTR buffer,
                     DWORD size, void* arguments)
{
    for (const TestMessage& message : test_messages) {
        if (message.code == message_id && (flags & FORMAT_MESSAGE_FROM_SYSTEM))
            return format_message_text(message.text, flags, buffer, size);
    }
    return posix_FormatMessageA(flags, source, message_id, language, buffer, size, arguments);
}
