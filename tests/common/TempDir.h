#pragma once
// A scratch folder of a test's own, made fresh below the system's temporary
// folder, readable by its owner only, and removed with everything in it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testcommon {

class CTempDir {
public:
    // prefix names the folder ("quillory-<prefix>-<random>") so a leftover says whose it is.
    explicit CTempDir(std::string_view prefix = "test")
    {
        namespace fs = std::filesystem;
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::mt19937_64 random(seed());
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
        const fs::path base = fs::temp_directory_path();
        // create_directory reports false for a folder already there: another name is tried.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "quillory-" + std::string(prefix) + "-";
            for (int i = 0; i < 10; ++i) name += kLetters[pick(random)];
            std::error_code error;
            if (fs::create_directory(base / name, error)) {
                m_root = base / name;
                fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::replace, error);
                if (error) {
                    fs::remove(m_root, error);
                    throw std::runtime_error("cannot protect " + m_root.string());
                }
                return;
            }
            if (error) throw std::runtime_error("cannot make a folder in " + base.string() + ": " + error.message());
        }
        throw std::runtime_error("no free folder name in " + base.string());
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
