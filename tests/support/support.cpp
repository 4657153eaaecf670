/*
 * Holds the out-of-line parts of the fakes and TempDir. RecordingUi registers itself as its
 * panel's listener, so finished status lines collect in done_. lines() appends the current
 * unfinished line, which sawLine and countLines then search.
 */
#include <filesystem>
#include <random>

#include "tests/support/fakes.h"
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
    // panel_ is a member, so the listener pointer never outlives the object it points to.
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
    // With no line shown yet there is nothing current to add.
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
    // A fresh name under the system's temporary folder, made with create_directory so that an
    // existing entry is never reused.
    std::random_device rd;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    // If all 100 names collide or fail, path_ stays empty, which path() reports as the failure.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / (prefix + "-" + std::to_string(rd()));
        // create_directory returns false for an entry that already exists, so a collision moves on
        // to another random number.
        if (std::filesystem::create_directory(candidate, ec) && !ec) {
            // Replacing the permissions with owner_all leaves the directory readable only by its
            // owner.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            path_ = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
}

}  // namespace isp::support
