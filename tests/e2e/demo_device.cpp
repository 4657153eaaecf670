// isp-demo-device: starts isp-devsim as the demo device of a family with the standard entry.
// The device must know the entry string the program sends; this tool takes it from the program's
// default access constants so that no script has to carry it.
//
//   isp-demo-device DEVSIM TYPE [devsim options...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "families/access_constants.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: isp-demo-device DEVSIM TYPE [isp-devsim options...]\n", stderr);
        return 2;
    }
    const std::string type = argv[2];
    struct Family {
        const char* type;
        const char* baud;
        const char* word;
    };
    static const Family kFamilies[] = {{"1", "4800", "0xFFB2"}, {"58", "4800", "0xFFB2"}};
    const Family* family = nullptr;
    for (const Family& f : kFamilies)
        if (type == f.type) family = &f;
    if (!family) {
        std::fprintf(stderr, "isp-demo-device: no demo profile for type %s\n", type.c_str());
        return 2;
    }
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const isp::Bytes& entry = isp::AccessBytes(settings, isp::access::Entry(type));
    std::string hex;
    for (uint8_t b : entry) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    std::vector<std::string> args = {argv[1],         "--type",         type,
                                     "--entry-baud",  family->baud,     "--wait-baud",
                                     family->baud,    "--entry-hex",    hex,
                                     "--entry-word",  family->word,     "--require-wakeup"};
    for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(argv[1], cargs.data());
    std::perror("isp-demo-device: exec");
    return 127;
}
