#pragma once
// A temporary directory, removed with everything in it at the end of its scope.
#include <string>

namespace isp::support {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "isp-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace isp::support
