// The command line: arguments separated by NUL bytes, as a script may pass them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    (void)isp::ParseCommandLine(args);
    for (const auto& a : args) {
        (void)isp::ParseInteger(a);
        (void)isp::IsFullAuto(a);
    }
    return 0;
}
