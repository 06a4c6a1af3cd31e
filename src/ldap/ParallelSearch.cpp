#include "ldap/ParallelSearch.h"

namespace LdapHelper {

namespace {

class parallel_cursor : public search_cursor {
public:
    // room: the entries that may wait in one part. The caller takes a
    // quarter of that in each turn while the part fills the rest.
    parallel_cursor(std::vector<std::unique_ptr<search_cursor>> cursors, size_t room)
        : m_entries(std::move(cursors), [](object_ptr o) { return o; }, room, std::max<size_t>(1, room / 4))
    {
    }

    object_ptr next() override
    {
        std::optional<object_ptr> o = m_entries.next();
        return o ? std::move(*o) : object_ptr();
    }

private:
    parallel_entries<object_ptr> m_entries;
};

} // namespace

std::vector<std::unique_ptr<search_cursor>> open_part_cursors(const search_parts& parts,
                                                              const attribute_list& attributes, bool plain)
{
    std::vector<std::unique_ptr<search_cursor>> cursors;
    for (const auto& [session, request] : parts)
        cursors.push_back(plain ? session->open_plain_search(request, attributes)
                                : session->open_search(request, attributes));
    return cursors;
}

std::unique_ptr<search_cursor> open_parallel_search(const search_parts& parts, const attribute_list& attributes,
                                                    size_t capacity, bool plain)
{
    const size_t room = std::max<size_t>(1, capacity / std::max<size_t>(1, parts.size()));
    return std::make_unique<parallel_cursor>(open_part_cursors(parts, attributes, plain), room);
}

} // namespace LdapHelper
