/*
 * Writes the optional byte trace of a run. The constructor creates an owner-only file, puts a
 * TraceWriter over it and a TracingSerialSystem over the given serial system, and serial() hands
 * out the traced one only when all of this succeeded. Status lines reach the same writer through
 * stage(). Member order makes the file outlive the writer, and the writer outlive the traced
 * ports.
 */
#include "app/program_trace.h"

#include <cstdio>
#include <streambuf>

#include "platform/os_files.h"

namespace isp {

// The trace file: a C stream from the system's file services, written through a std::ostream.
struct ProgramTrace::File : std::streambuf {
    // No put area is set, so every write goes straight to the C stream through overflow or xsputn.
    explicit File(std::FILE* f) : file(f), stream(this) {}
    ~File() override { std::fclose(file); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int_type overflow(int_type c) override {
        // Being passed end-of-file writes nothing and still reports success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(traits_type::to_char_type(c), file) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // A short fwrite count reports how far the write got.
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file));
    }
    int sync() override { return std::fflush(file) == 0 ? 0 : -1; }

    std::FILE* file;
    std::ostream stream;
};

ProgramTrace::~ProgramTrace() = default;

void ProgramTrace::stage(const std::string& line) {
    if (!writer_) return;
    std::string text;
    for (char c : line) {
        // Leading spaces and repeated spaces are skipped. For example, "  Erase   12 %  " becomes
        // "Erase 12 % " and then loses its trailing space below.
        if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
        text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    writer_->event("stage " + text);
}

ProgramTrace::ProgramTrace(const std::string& path, IEventLoop& clock, ISerialSystem& inner, const Settings& settings)
    : inner_(inner) {
    // No path means no writer, so stage() is a no-op and serial() returns inner.
    if (path.empty()) return;
    // Created for the user only: it holds what the device said.
    std::string reason;
    std::FILE* f = CreateOutputFile(path, OutputAccess::OwnerOnly, reason);
    if (!f) {
        error_ = "Cannot write the trace file " + path + ": " + reason;
        return;
    }
    file_ = std::make_unique<File>(f);
    writer_ = std::make_unique<TraceWriter>(file_->stream, clock, TraceSecretsOf(settings));
    traced_ = std::make_unique<TracingSerialSystem>(inner_, *writer_);
}

}  // namespace isp
