#include "support/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/Text.h"

namespace torva::registry {

namespace {

constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_PARAMETER = 87;

constexpr const char* kDefaultPath = "/etc/quillory/registry.reg";
// A settings file is a few lines; this only keeps a wrong path (a device, a
// huge dump) from being read into memory whole.
constexpr size_t kMaxFileBytes = 64u << 20;

constexpr uint32_t kAllowedAccess = KEY_READ | 0x0100 /*KEY_WOW64_64KEY*/ | 0x0200 /*KEY_WOW64_32KEY*/;

// Key and value names compare without regard to the case of ASCII letters.
std::u16string fold(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

struct TValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

using TValues = std::map<std::u16string, TValue>;  // folded name -> value

struct TFile {
    std::map<std::u16string, TValues> keys;  // folded full path -> values
};

// A failure and its cause for a person, as the calls return them.
struct TFailure {
    long status = ERROR_SUCCESS;
    std::string why;
};

TFailure fail(long status, std::string why) { return {status, std::move(why)}; }

// --- Reading and decoding the file -----------------------------------------

// The file's bytes, and in *st what they were read from.
TFailure read_file(const std::string& path, std::string& bytes, struct stat* st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const std::string why = std::strerror(error);
        if (error == EACCES || error == EPERM) return fail(ERROR_ACCESS_DENIED, why);
        if (error == ENOENT || error == ENOTDIR) return fail(ERROR_FILE_NOT_FOUND, why);
        return fail(ERROR_INVALID_DATA, why);
    }
    if (::fstat(fd, st) != 0) *st = {};
    bytes.clear();
    char buf[8192];
    TFailure status;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            status = fail(ERROR_INVALID_DATA, std::strerror(errno));
            break;
        }
        if (bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
            status = fail(ERROR_INVALID_DATA, "larger than a settings file can be (64 MiB)");
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return status;
}

// UTF-16LE with a byte-order mark, as regedit exports; else UTF-8 (with or
// without its mark).
std::optional<std::u16string> decode(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        if (n % 2 != 0) return std::nullopt;
        if (b[0] == 0xFF) return from_utf16le({b + 2, n - 2});
        std::u16string text;
        text.reserve(n / 2 - 1);
        for (size_t i = 2; i < n; i += 2) text.push_back(static_cast<char16_t>((b[i] << 8) | b[i + 1]));
        return text;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return from_utf8(std::string_view(bytes).substr(3));
    return from_utf8(bytes);
}

// --- Parsing the export format ----------------------------------------------

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && (is_blank(s.front()) || s.front() == u'\r')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::u16string_view> split_lines(std::u16string_view text)
{
    std::vector<std::u16string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// A quoted text at the start of s with the export format's two escapes,
// backslash-backslash and backslash-quote; s is left after the closing quote.
std::optional<std::u16string> parse_quoted(std::u16string_view& s)
{
    if (s.empty() || s.front() != u'"') return std::nullopt;
    std::u16string out;
    for (size_t i = 1; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == u'\\') {
            if (i + 1 >= s.size() || (s[i + 1] != u'\\' && s[i + 1] != u'"')) return std::nullopt;
            out.push_back(s[++i]);
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Comma-separated bytes of two hex digits each, blanks allowed around them;
// a trailing comma is tolerated (continued lines end in one).
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::u16string_view s)
{
    std::vector<uint8_t> out;
    s = trim(s);
    while (!s.empty()) {
        const size_t comma = s.find(u',');
        const std::u16string_view item = trim(s.substr(0, comma));
        if (item.size() != 2 || hex_digit(item[0]) < 0 || hex_digit(item[1]) < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hex_digit(item[0]) * 16 + hex_digit(item[1])));
        if (comma == std::u16string_view::npos) break;
        s = trim(s.substr(comma + 1));
    }
    return out;
}

std::optional<uint32_t> parse_hex_number(std::u16string_view s, size_t maxDigits)
{
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    uint32_t v = 0;
    for (char16_t c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

bool starts_with_folded(std::u16string_view s, std::u16string_view prefix)
{
    return s.size() >= prefix.size() && fold(s.substr(0, prefix.size())) == fold(prefix);
}

// Parses the data after "name=" into a value; the hex forms have already
// been joined across continuation lines.
std::optional<TValue> parse_data(std::u16string_view data)
{
    TValue value;
    if (!data.empty() && data.front() == u'"') {
        auto text = parse_quoted(data);
        if (!text || !trim(data).empty()) return std::nullopt;
        value.type = REG_SZ;
        text->push_back(u'\0');
        for (char16_t c : *text) {
            value.data.push_back(static_cast<uint8_t>(c & 0xFF));
            value.data.push_back(static_cast<uint8_t>(c >> 8));
        }
        return value;
    }
    if (starts_with_folded(data, u"dword:")) {
        const auto v = parse_hex_number(trim(data.substr(6)), 8);
        if (!v) return std::nullopt;
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(*v >> (8 * i)));
        return value;
    }
    if (starts_with_folded(data, u"hex")) {
        data.remove_prefix(3);
        value.type = REG_BINARY;
        if (!data.empty() && data.front() == u'(') {
            const size_t close = data.find(u')');
            if (close == std::u16string_view::npos) return std::nullopt;
            const auto type = parse_hex_number(data.substr(1, close - 1), 8);
            if (!type) return std::nullopt;
            value.type = *type;
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != u':') return std::nullopt;
        auto bytes = parse_hex_bytes(data.substr(1));
        if (!bytes) return std::nullopt;
        value.data = std::move(*bytes);
        return value;
    }
    return std::nullopt;
}

bool is_header(std::u16string_view line)
{
    return line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4";
}

std::string line_failure(size_t index, const std::string& why) { return "line " + std::to_string(index + 1) + ": " + why; }

// The whole file, or nullopt when any line is not of the export format; why
// then names the line and what is wrong with it.
std::optional<TFile> parse(std::u16string_view text, std::string& why)
{
    const auto lines = split_lines(text);
    size_t i = 0;
    while (i < lines.size() && trim(lines[i]).empty()) ++i;
    if (i == lines.size() || !is_header(trim(lines[i]))) {
        why = line_failure(i == lines.size() ? 0 : i,
                           "not a registry export (it begins with \"Windows Registry Editor Version 5.00\" or "
                           "\"REGEDIT4\")");
        return std::nullopt;
    }
    ++i;

    TFile file;
    TValues* current = nullptr;  // null before the first section and in a deleted one
    bool inSection = false;
    auto refuse = [&](size_t index, const std::string& reason) {
        why = line_failure(index, reason);
        return std::nullopt;
    };
    for (; i < lines.size(); ++i) {
        std::u16string_view line = trim(lines[i]);
        if (line.empty() || line.front() == u';') continue;

        if (line.front() == u'[') {
            if (line.back() != u']') return refuse(i, "a key line that does not end in \"]\"");
            std::u16string_view path = line.substr(1, line.size() - 2);
            const bool remove = !path.empty() && path.front() == u'-';
            if (remove) path.remove_prefix(1);
            while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
            if (path.empty()) return refuse(i, "a key line that names no key");
            const std::u16string key = fold(path);
            inSection = true;
            if (remove) {
                // A deleted key takes its subkeys with it.
                for (auto it = file.keys.begin(); it != file.keys.end();) {
                    const bool below = it->first.size() > key.size() && it->first.compare(0, key.size(), key) == 0 &&
                                       it->first[key.size()] == u'\\';
                    it = (it->first == key || below) ? file.keys.erase(it) : std::next(it);
                }
                current = nullptr;
            } else {
                current = &file.keys[key];
            }
            continue;
        }

        if (!inSection) return refuse(i, "a value line before the first key line");
        std::u16string name;
        if (line.front() == u'@') {
            line.remove_prefix(1);
        } else {
            auto quoted = parse_quoted(line);
            if (!quoted) return refuse(i, "not a value line (\"name\"=data)");
            name = std::move(*quoted);
        }
        line = trim(line);
        if (line.empty() || line.front() != u'=') return refuse(i, "not a value line (\"name\"=data)");
        line = trim(line.substr(1));

        if (line == u"-") {
            if (current) current->erase(fold(name));
            continue;
        }
        const size_t first = i;
        std::u16string data(line);
        if (starts_with_folded(data, u"hex")) {
            // A hex list goes on over lines that end in a backslash.
            while (!data.empty() && data.back() == u'\\') {
                data.pop_back();
                // A continuation onto nothing is a cut-off file.
                if (i + 1 >= lines.size() || trim(lines[i + 1]).empty())
                    return refuse(i, "\"" + to_utf8(name) + "\": the hex list goes on past the end of the value");
                data += trim(lines[++i]);
            }
        }
        auto value = parse_data(data);
        if (!value)
            return refuse(first, "\"" + to_utf8(name) + "\": data of no known form (\"text\", dword:, hex:, hex(N):)");
        if (current) (*current)[fold(name)] = std::move(*value);
    }
    return file;
}

// --- Reading the file once -------------------------------------------------

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The parsed file of the last read, kept while it stays the same file: a
// process parses its settings once. The file counts as unchanged when its
// identity, size and time stamps are as read and it was last written before
// the second of the reading; a file written in that second may have changed
// again within one step of a coarse file clock, so it is read again.
class CLoadedFile {
public:
    TFailure Get(const std::string& path, std::shared_ptr<const TFile>& out)
    {
        std::lock_guard lock(m_lock);
        struct stat now {};
        if (m_file && path == m_path && ::stat(path.c_str(), &now) == 0 && Unchanged(now)) {
            out = m_file;
            return {};
        }
        m_file.reset();
        // The coarse clock: a write after this moment is stamped no earlier.
        timespec readAt {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &readAt);
        std::string bytes;
        struct stat st {};
        if (TFailure status = read_file(path, bytes, &st); status.status != ERROR_SUCCESS) return status;
        const auto text = decode(bytes);
        if (!text) return fail(ERROR_INVALID_DATA, "UTF-16 text of an odd number of bytes");
        std::string why;
        auto file = parse(*text, why);
        if (!file) return fail(ERROR_INVALID_DATA, why);
        m_file = std::make_shared<const TFile>(std::move(*file));
        m_path = path;
        m_stat = st;
        m_readAt = readAt;
        out = m_file;
        return {};
    }

private:
    bool Unchanged(const struct stat& now) const
    {
        return now.st_dev == m_stat.st_dev && now.st_ino == m_stat.st_ino && now.st_size == m_stat.st_size &&
               same_time(now.st_mtim, m_stat.st_mtim) && same_time(now.st_ctim, m_stat.st_ctim) &&
               m_stat.st_mtim.tv_sec < m_readAt.tv_sec && m_stat.st_ctim.tv_sec < m_readAt.tv_sec;
    }

    std::mutex m_lock;
    std::shared_ptr<const TFile> m_file;
    std::string m_path;
    struct stat m_stat {};
    timespec m_readAt {};
};

TFailure load(const std::string& path, std::shared_ptr<const TFile>& out)
{
    static CLoadedFile loaded;
    return loaded.Get(path, out);
}

} // namespace

class RegKey {
public:
    explicit RegKey(TValues values) : m_values(std::move(values)) {}
    const TValue* Find(const std::u16string& name) const
    {
        const auto it = m_values.find(fold(name));
        return it == m_values.end() ? nullptr : &it->second;
    }

private:
    TValues m_values;
};

std::string RegistrySettingsHint(const std::u16string&)
{
    return "the settings file names the server: see " + std::string(QUILLORY_EXAMPLE_SETTINGS) + " for one";
}

std::string RegistryFilePath()
{
    const char* path = std::getenv("QUILLORY_REGISTRY");
    return path && *path ? std::string(path) : std::string(kDefaultPath);
}

namespace {

long report(const TFailure& failure, std::string* why)
{
    if (why) *why = failure.why;
    return failure.status;
}

} // namespace

long RegOpenKeyEx(const std::u16string& subKey, uint32_t samDesired, HKEY* result, std::string* why)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // The file stands for a registry that this process may only read.
    if ((samDesired & ~kAllowedAccess) != 0) return ERROR_ACCESS_DENIED;

    std::shared_ptr<const TFile> file;
    if (const TFailure status = load(RegistryFilePath(), file); status.status != ERROR_SUCCESS)
        return report(status, why);

    std::u16string_view sub(subKey);
    while (!sub.empty() && sub.front() == u'\\') sub.remove_prefix(1);
    while (!sub.empty() && sub.back() == u'\\') sub.remove_suffix(1);
    std::u16string path = u"HKEY_LOCAL_MACHINE";
    if (!sub.empty()) path += u"\\" + std::u16string(sub);
    path = fold(path);

    // A key exists when it has a section of its own or a subkey has one.
    if (const auto own = file->keys.find(path); own != file->keys.end()) {
        *result = new RegKey(own->second);
        return ERROR_SUCCESS;
    }
    for (const auto& entry : file->keys) {
        const std::u16string& key = entry.first;
        if (key.size() > path.size() && key.compare(0, path.size(), path) == 0 && key[path.size()] == u'\\') {
            *result = new RegKey(TValues{});
            return ERROR_SUCCESS;
        }
    }
    return report(fail(ERROR_FILE_NOT_FOUND, "no key [HKEY_LOCAL_MACHINE\\" + to_utf8(sub) + "]"), why);
}

long RegQueryValueEx(HKEY key, const std::u16string& valueName, uint32_t* type, uint8_t* data, uint32_t* cbData,
                     std::string* why)
{
    if (!key) return ERROR_INVALID_HANDLE;
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    const TValue* value = key->Find(valueName);
    if (!value) return report(fail(ERROR_FILE_NOT_FOUND, "no value \"" + to_utf8(valueName) + "\""), why);
    if (type) *type = value->type;
    const auto size = static_cast<uint32_t>(value->data.size());
    if (!cbData) return ERROR_SUCCESS;
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        std::copy(value->data.begin(), value->data.end(), data);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

long RegCloseKey(HKEY key)
{
    if (!key) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

} // namespace torva::registry
