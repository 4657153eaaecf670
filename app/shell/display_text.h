#pragma once
// Text from outside the program (device and package names, USB strings) made safe to show.
#include <string>

namespace isp {

// UTF-8 for display. Valid UTF-8 stays as it is; any other byte is read as Latin-1. Control
// characters (C0, DEL, C1) are shown as "\xNN" so that they cannot steer a terminal; with
// keepNewlines, "\r\n" and "\n" become a line break.
std::string DisplayText(const std::string& bytes, bool keepNewlines = false);

}  // namespace isp
