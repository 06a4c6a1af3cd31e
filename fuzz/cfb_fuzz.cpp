// libFuzzer target: opens arbitrary bytes as a compound file, walks every
// storage and stream, then changes the file and walks it again. The tables'
// caches hold a few sectors each, so that inputs of a few sectors already
// have their tables read back from the file.
#include <cstdint>
#include <string>
#include <vector>

#include "InputFile.h"
#include "cfb/CompoundFile.h"
#include "cfb/internal/PageCache.h"

namespace {

// Reads everything below root; storages through an explicit stack, as a
// damaged file may nest them deeply.
void Walk(cfb::Storage& root)
{
    std::vector<cfb::Storage> todo{root};
    std::vector<char> buf(4096);
    while (!todo.empty()) {
        cfb::Storage s = todo.back();
        todo.pop_back();
        std::vector<cfb::ElementInfo> elements;
        if (cfb::Failed(s.EnumElements(elements))) continue;
        for (const cfb::ElementInfo& e : elements) {
            if (e.type == cfb::ElementType::Storage) {
                cfb::Storage sub;
                if (cfb::Succeeded(s.OpenStorage(e.name, sub))) todo.push_back(sub);
                continue;
            }
            cfb::Stream st;
            if (cfb::Failed(s.OpenStream(e.name, st))) continue;
            std::uint32_t n = 0;
            do {
                if (cfb::Failed(st.Read(buf.data(), std::uint32_t(buf.size()), &n))) break;
            } while (n == buf.size());
        }
    }
}

void Change(cfb::Storage& root)
{
    std::vector<cfb::ElementInfo> elements;
    if (cfb::Failed(root.EnumElements(elements))) return;
    static const char data[5000] = {1, 2, 3};
    cfb::Stream st;
    if (cfb::Succeeded(root.CreateStream(u"fuzz new", st))) {
        st.Write(data, 100, nullptr);
        st.Write(data, sizeof data, nullptr);
        st.SetSize(10);
        st.Release();
    }
    if (!elements.empty()) {
        const cfb::ElementInfo& e = elements[elements.size() / 2];
        if (e.type == cfb::ElementType::Stream && cfb::Succeeded(root.OpenStream(e.name, st))) {
            st.Seek(0, cfb::SeekOrigin::End, nullptr);
            st.Write(data, 3000, nullptr);
            st.Release();
        }
        root.DestroyElement(elements.front().name);
    }
    cfb::Storage sub;
    if (cfb::Succeeded(root.CreateStorage(u"fuzz storage", sub))) sub.CreateStream(u"x", st);
    root.Commit();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cfb::internal::PageCacheBudgets() = {0, 0, 0};
    const CInputFile input("cfb_fuzz", data, size);
    if (!input) return 0;
    const std::string& path = input.Path();
    {
        cfb::Storage root;
        if (cfb::Succeeded(cfb::OpenCompoundFile(path, root))) {
            Walk(root);
            Change(root);
            Walk(root);
        }
    }
    {
        // What we wrote over a damaged file must open again.
        cfb::Storage root;
        if (cfb::Succeeded(cfb::OpenCompoundFile(path, root))) Walk(root);
    }
    return 0;
}
