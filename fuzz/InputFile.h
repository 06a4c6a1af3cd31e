#pragma once
// A fuzz input as a file of its own: the targets read files, not memory.
// The file lies in TMPDIR (or /tmp), is named after the target and the
// process, and is removed when the object goes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class CInputFile {
public:
    CInputFile(const char* target, const std::uint8_t* data, std::size_t size)
    {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/" + target + "." + std::to_string(::getpid());
        FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f) return;
        m_ok = std::fwrite(data, 1, size, f) == size;
        m_ok = std::fclose(f) == 0 && m_ok;
    }
    ~CInputFile() { ::unlink(m_path.c_str()); }
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    // False when the file could not be written: the input is passed over.
    explicit operator bool() const { return m_ok; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_ok = false;
};
