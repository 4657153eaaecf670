#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fakes.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace isp::support {

bool MapResources::find(const std::string& name, std::string& bytes) const {
    auto it = items.find(name);
    if (it == items.end()) return false;
    bytes = it->second;
    return true;
}

RecordingUi::RecordingUi(int width, int height) {
    panel_.setGeometry(width, height);
    panel_.setListener(this);
}

Reply RecordingUi::ask(AskKind, const std::string& text) {
    questions.push_back(text);
    if (answers.empty()) return Reply::No;
    Reply r = answers.front();
    answers.pop_front();
    return r;
}

std::vector<std::string> RecordingUi::lines() const {
    std::vector<std::string> all = done_;
    if (panel_.count() > 0) all.push_back(panel_.currentTrimmed());
    return all;
}

bool RecordingUi::sawLine(const std::string& fragment) const {
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

int RecordingUi::countLines(const std::string& start) const {
    int n = 0;
    for (const auto& l : lines())
        if (l.rfind(start, 0) == 0) ++n;
    return n;
}

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(templ.data())) path_ = templ;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
}

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
}

void Pty::closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
}

void Pty::send(const std::vector<uint8_t>& b) const {
    size_t done = 0;
    while (done < b.size()) {
        ssize_t w = ::write(master, b.data() + done, b.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

std::vector<uint8_t> Pty::receive(int ms, size_t want) const {
    std::vector<uint8_t> out;
    for (int waited = 0; waited < ms && out.size() < want;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) {
            waited += 10;
            continue;
        }
        uint8_t buf[4096];
        ssize_t r = ::read(master, buf, sizeof buf);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

}  // namespace isp::support
