#pragma once
// Helpers of the compound-file tests: temporary folders, running the
// independent readers, and a plain model of a file's tree to compare.

#include "cfb/CompoundFile.h"
#include "cfb/internal/Format.h"
#include "cfb/internal/PageCache.h"
#include "common/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace cfbtest {

using testcommon::CTempDir;
using testcommon::FileBytes;

// Runs a shell command; its standard output, and *status its exit status.
// This and the olefile listing below start other programs: POSIX builds only.
std::string RunCommand(const std::string& command, int* status = nullptr);
std::string Quote(const std::string& s);

// Deterministic content: byte i of a stream of n bytes under a seed.
std::string Content(std::size_t n, unsigned seed);
std::string Hex(const std::string& bytes);
std::u16string U(const std::string& ascii);
std::string A(const std::u16string& text);

// A file's tree: "a/b" -> stream bytes, or a storage when isStorage.
struct Node {
    bool isStorage = false;
    std::string data;
    bool operator==(const Node&) const = default;
};
using Model = std::map<std::string, Node>;

// Writes the model below root (storages before the streams inside them),
// committing after each stream.
void WriteModel(cfb::Storage& root, const Model& model);
// Reads a whole file with our reader; fails the test on any error.
Model ReadModel(const std::string& file);
// Reads a storage with our reader; returns the first failing result.
cfb::Result ReadTree(cfb::Storage& storage, const std::string& prefix, Model& out);
std::string ReadStream(cfb::Storage& storage, const std::u16string& name);

// The lines olefile_dump.py prints for a model (without the trees line).
std::string OlefileLines(const Model& model);
// olefile_dump.py's output with its lines sorted.
std::string OlefileDump(const std::string& file);
std::string SortLines(const std::string& text);

std::string SourceDir();

// While it lives, documents created or opened keep a few pages of each table
// in memory: every directory and FAT of a test is far larger than that.
class TinyCaches {
public:
    TinyCaches() { cfb::internal::PageCacheBudgets() = {0, 0, 0}; }
    ~TinyCaches() { cfb::internal::PageCacheBudgets() = m_saved; }

private:
    cfb::internal::CacheBudgets m_saved = cfb::internal::PageCacheBudgets();
};

// Lowers the size a version 3 file may reach while it lives, so that small
// files cross it.
class Version3Limit {
public:
    explicit Version3Limit(std::uint64_t bytes) { cfb::internal::Version3SizeLimit() = bytes; }
    ~Version3Limit() { cfb::internal::Version3SizeLimit() = m_saved; }
    Version3Limit(const Version3Limit&) = delete;
    Version3Limit& operator=(const Version3Limit&) = delete;

private:
    std::uint64_t m_saved = cfb::internal::Version3SizeLimit();
};

// A stream opened before its file was rewritten as version 4 still reads
// the bytes it holds (data) and writes on; data gains what was written and
// the stream is released.
void ExpectHeldStreamReadsAndWritesOn(cfb::Stream& held, std::string& data);

#ifdef _WIN32
// A handle on a file such as another program holds: read access, sharing
// everything, no lock.
class OnlookerHandle {
public:
    explicit OnlookerHandle(const std::string& path);
    ~OnlookerHandle() { Close(); }
    OnlookerHandle(const OnlookerHandle&) = delete;
    OnlookerHandle& operator=(const OnlookerHandle&) = delete;
    bool IsOpen() const { return m_handle != nullptr; }
    void Close();

private:
    void* m_handle = nullptr;
};
#endif

} // namespace cfbtest
