#pragma once
// A scratch folder of a test's own, made fresh below the temporary folder
// ($TMPDIR, else /tmp) and removed with everything in it.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testcommon {

class CTempDir {
public:
    // prefix names the folder ("quillory-<prefix>-XXXXXX") so a leftover says whose it is.
    explicit CTempDir(std::string_view prefix = "test")
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("quillory-" + std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        m_root = pattern;
    }
    ~CTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The path of name inside the folder; nothing is created.
    std::string Path(std::string_view name) const { return (m_root / name).string(); }
    // Writes bytes to name inside the folder (replacing it); its path.
    std::string Write(std::string_view name, std::string_view bytes) const
    {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
        return path;
    }
    // The names in the folder, sorted: shows what a test left behind.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_root)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_root;
};

// The whole content of a file ("" when it cannot be read).
inline std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace testcommon
