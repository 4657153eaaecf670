#include "app/program_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace isp {

void ProgramTrace::stage(const std::string& line) {
    if (!writer_) return;
    std::string text;
    for (char c : line) {
        if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
        text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    writer_->event("stage " + text);
}

ProgramTrace::ProgramTrace(const std::string& path, IEventLoop& clock, ISerialSystem& inner, const Settings& settings)
    : inner_(inner) {
    if (path.empty()) return;
    // Created for the user only: it holds what the device said.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "Cannot write the trace file " + path + ": " + std::strerror(errno);
        return;
    }
    ::close(fd);
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_) {
        error_ = "Cannot write the trace file " + path;
        return;
    }
    writer_ = std::make_unique<TraceWriter>(file_, clock, TraceSecretsOf(settings));
    traced_ = std::make_unique<TracingSerialSystem>(inner_, *writer_);
}

}  // namespace isp
