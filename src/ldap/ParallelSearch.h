#pragma once
// Several searches, each on a session of its own and in a thread of its own,
// handed out as one stream of entries.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "ldap/Session.h"

namespace LdapHelper {

// Runs every part (a session and its request) at once; next() hands out the
// entries of all parts in the order they arrive, and raises the first
// failure of any part. The caller takes the waiting entries in batches: at
// most capacity entries wait beside the caller's batch, and a part that gets
// ahead waits for the caller. The sessions must outlive the
// cursor, and each must be used by nothing else meanwhile. plain: each part
// is a plain search (open_plain_search), else a paged one.
std::unique_ptr<search_cursor> open_parallel_search(const std::vector<std::pair<session_ptr, search_request>>& parts,
                                                    const attribute_list& attributes, size_t capacity = 1024,
                                                    bool plain = false);

} // namespace LdapHelper
