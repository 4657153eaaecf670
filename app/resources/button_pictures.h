#pragma once
// The pictures of the command buttons: "IA_open", "IA_prog", "IA_stop", "IA_info" (active) and
// "II_open" ... "II_info" (inactive), each a 31 x 31 picture in XPM form.
#include <string>

namespace isp {

// The XPM text of the named picture; nullptr when there is none.
const char* ButtonPicture(const std::string& name);

}  // namespace isp
