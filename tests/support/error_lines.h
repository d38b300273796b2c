// The ends of the error lines that the tests expect, one home for every table: "OSError <code>: ",
// the Linux stand-in's text for the code with its CR LF made a blank and a line feed, and the
// line's own line feed.
#pragma once

#include <span>
#include <string>

// A code that the Linux stand-ins can give, with its words as the tests expect them: the
// stand-in's text without its CR LF.
struct StandInCode {
    unsigned code;
    const char* text;
};

// Every code that the Linux stand-ins can give (error_lines.cpp): the one table of them in the
// tests, which PcStandIn.EveryCodeTheStandInsCanSetIsListedWithItsText holds to what the
// stand-ins yield and to their message table.
extern const std::span<const StandInCode> STAND_IN_CODES;

// What os_error_text gives for code: "OSError 2: No file was found under that name. \n".
std::string os_error_text_of(unsigned code);

// The end of an error line for code, after "<message>: ": os_error_text_of(code) and "\n".
std::string os_error(unsigned code);
