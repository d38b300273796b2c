// The ends of the error lines that the tests expect, one home for every table: "OSError <code>: ",
// the Linux stand-in's text for the code with its CR LF made a blank and a line feed, and the
// line's own line feed.
#pragma once

#include <string>

// What os_error_text gives for code: "OSError 2: No file was found under that name. \n".
std::string os_error_text_of(unsigned code);

// The end of an error line for code, after "<message>: ": os_error_text_of(code) and "\n".
std::string os_error(unsigned code);
