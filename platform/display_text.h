#pragma once
// Text from outside the program (device and package names, USB strings) made safe to show.
#include <string>

namespace isp {

// UTF-8 for display: the one reading of text from outside the program, used alike by the console,
// the window, the JSON outputs and the audit log, so that all of them show the same bytes the
// same way. Valid UTF-8 stays as it is (USB strings and file names are UTF-8); any other byte is
// read as Latin-1. Control characters (C0, DEL, C1) and format characters (bidirectional
// controls such as U+202E, zero-width characters, the soft hyphen, line separators) are shown
// byte by byte as "\xNN", so that they can neither steer a terminal nor reorder what is shown;
// with keepNewlines, "\r\n" and "\n" become a line break. The result is left as it is by a
// second pass.
std::string DisplayText(const std::string& bytes, bool keepNewlines = false);

}  // namespace isp
