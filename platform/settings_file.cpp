/*
 * Reads the system settings file through ReadProtectedFile, which checks its owner and a size
 * limit, then parses it line by line into a copy of the caller's settings. Each line that is not
 * blank or a comment is split at its first '='; both sides are trimmed, and Apply() matches the
 * key and validates the value with HexBytes(), Decimal() or AbsolutePath(). Refused lines are
 * collected by line number into one warning, and a refused auditLog value gets its own remark. The
 * copy replaces the settings whenever the file was read.
 */
#include "platform/settings_file.h"

#include <optional>
#include <sstream>

#include "platform/os_files.h"

namespace isp {
namespace {

// 1 MiB; a larger file reads as TooLarge and gets the same warning as an untrusted one.
constexpr uint64_t kMaxFileSize = 1 << 20;

std::string Trim(const std::string& s) {
    // getline already drops '\n'; trimming '\r' makes files with CRLF line ends parse the same.
    const char* ws = " \t\r";
    auto b = s.find_first_not_of(ws);
    // A line of only whitespace becomes empty, which the caller skips as blank.
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal bytes; spaces may separate bytes but not split one.
std::optional<Bytes> HexBytes(const std::string& text) {
    Bytes out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // A lone last digit ("AB C") is refused, and so is "A B", since a byte's two digits must
        // be adjacent; empty text yields no bytes rather than a failure.
        if (i + 1 >= text.size()) return std::nullopt;
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "3c": 3 * 16 + 12 = 60.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<uint32_t> Decimal(const std::string& text) {
    // Ten digits at most keeps v far from uint64 overflow; no sign or space is accepted, and the
    // check below refuses "4294967296".
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// A full path on either kind of system ("/var/...", "C:\...", "\\server\..."): a relative
// one would name a different file in every folder the program is started from.
bool AbsolutePath(const std::string& p) {
    // A leading slash or backslash counts as full; otherwise a drive letter, a colon and a slash
    // of either kind are needed.
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    const bool letter = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return letter && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Returns false for an unknown key or an invalid value; s is changed only when the value is
// accepted.
bool Apply(Settings& s, const std::string& key, const std::string& value) {
    if (key == "secureFrameKey") {
        auto b = HexBytes(value);
        if (!b || b->size() != s.secureFrameKey.size()) return false;
        std::copy(b->begin(), b->end(), s.secureFrameKey.begin());
        return true;
    }
    if (key == "serviceMarkerPath") {
        // An empty value is refused, so the file cannot clear the marker path.
        if (value.empty()) return false;
        s.serviceMarkerPath = value;
        return true;
    }
    if (key == "serviceMarkerContent") {
        auto b = HexBytes(value);
        if (!b || b->empty()) return false;
        s.serviceMarkerContent.assign(b->begin(), b->end());
        return true;
    }
    if (key == "unattendedLimitMs") {
        auto v = Decimal(value);
        // Zero is refused, so the limit stays positive.
        if (!v || *v == 0) return false;
        s.unattendedLimitMs = *v;
        return true;
    }
    if (key == "auditLog") {
        if (value != "none" && !AbsolutePath(value)) return false;
        s.auditLogPath = value;
        return true;
    }
    // "access." alone is an unknown key; a later line for the same name replaces the earlier
    // value.
    if (key.rfind("access.", 0) == 0 && key.size() > 7) {
        auto b = HexBytes(value);
        if (!b || b->empty()) return false;
        s.access[key.substr(7)] = *b;
        return true;
    }
    return false;
}

}  // namespace

SettingsFileResult LoadSettingsFile(Settings& s, const std::string& path, SettingsFileCheck check) {
    SettingsFileResult r;
    ProtectedFileCheck trust;
    trust.owner = check.requireSystemOwner ? FileOwner::System : FileOwner::CurrentUser;
    trust.maxSize = kMaxFileSize;
    const ProtectedFile file = ReadProtectedFile(path, trust);
    switch (file.status) {
        case ProtectedFileStatus::Read:
            break;
        // No file: r.read stays false and there is no warning.
        case ProtectedFileStatus::Missing:
            return r;
        case ProtectedFileStatus::Unopened:
            r.warning = "Settings file " + path + " could not be opened; built-in settings are used";
            return r;
        case ProtectedFileStatus::Untrusted:
        case ProtectedFileStatus::TooLarge:
            r.warning = "Settings file " + path + " ignored: it must be a regular file owned by " +
                        SystemOwnerName() + " and writable by no one else; built-in settings are used";
            return r;
    }

    // Entries are applied to a copy so that a rejected file leaves nothing half-applied.
    Settings updated = s;
    std::istringstream in(file.content);
    std::string line, bad, relativeAudit;
    int number = 0;
    // number counts every line, blank and comment lines included, so the warning's numbers match
    // the file as an editor shows it.
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        const auto eq = t.find('=');
        const bool ok = eq != std::string::npos &&
                        Apply(updated, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
        if (ok) continue;
        // A non-empty auditLog value that Apply refused is reported apart from the other refused
        // lines, and only the last such line number is kept; an empty one joins the general list.
        if (eq != std::string::npos && Trim(t.substr(0, eq)) == "auditLog" && !Trim(t.substr(eq + 1)).empty())
            relativeAudit = std::to_string(number);
        else
            bad += (bad.empty() ? "" : ", ") + std::to_string(number);
    }
    // Reached even when every line was refused; r.read is then true although nothing changed.
    s = std::move(updated);
    r.read = true;
    if (!bad.empty())
        r.warning = "Settings file " + path + ": line(s) " + bad + " not understood and ignored";
    // Both warnings are joined with "; " into one line.
    if (!relativeAudit.empty())
        r.warning += (r.warning.empty() ? "" : "; ") + std::string("Settings file ") + path + ": auditLog on line " +
                     relativeAudit + " is not a full path and is ignored; the default audit log is used";
    return r;
}

}  // namespace isp
