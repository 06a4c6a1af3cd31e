/*
 * Lets storage code run against a map of entries instead of a server. A test fills a CDirectory
 * with Put, hands it to one or more CSession objects that share it, and afterwards reads Value,
 * Below, Writes and Searches. Reads copy entries out into CObject snapshots; changes made to these
 * stay local until commit passes them to CDirectory::Commit, the only way a session adds or
 * modifies. DNs and attribute names are compared folded, so both sides of a comparison have to go
 * through Fold. Refused or impossible writes throw runtime_error, and calls the fake does not
 * support throw logic_error.
 */
#pragma once
// A directory server in memory behind the LDAP session interface: entries
// with their class and raw values, searches with the filters the LDS
// storage sends (&, |, !, =, >=, presence), adds, modifies and subtree
// deletes. Every write request is logged as text, so that a test can say
// which requests a restore made.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ldap/SecurityDescriptor.h"
#include "ldap/Session.h"
#include "support/Text.h"

namespace fake {

using LdapHelper::attr_value;
using LdapHelper::object_ptr;

// Folds the letters A to Z only; letters outside ASCII keep their case, so two DNs that differ in
// the case of such a letter are two entries.
inline std::u16string Fold(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

struct TEntry {
    // As spelled by whoever made the entry; the map's key holds the folded form.
    std::u16string dn;
    std::u16string objectClass;
    std::map<std::u16string, attr_value> values; // by folded name
    // Number of creation, which a modify leaves alone. It answers uSNCreated and orders search
    // results; 0 marks an object not stored yet and the root DSE.
    uint64_t usn = 0;
};

class CDirectory {
public:
    // Stands in for an empty search base and is what get_root_dn returns. The configuration DN in
    // RootDse is a literal and does not follow a change made here.
    std::u16string root = u"DC=Tarnwick";

    // Sets up data behind the server's back: no log entry, no refusal and no need for a parent. An
    // entry already at dn is replaced whole, values included, and gets a new usn.
    void Put(const std::u16string& dn, const std::u16string& objectClass,
             const std::map<std::u16string, attr_value>& values = {})
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        TEntry entry{dn, objectClass, {}, ++m_usn};
        for (const auto& [name, value] : values) entry.values[Fold(name)] = value;
        m_entries[Fold(dn)] = std::move(entry);
    }
    bool Has(const std::u16string& dn) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.count(Fold(dn)) != 0;
    }
    // A missing entry and a missing attribute both read as an empty value; Has tells the two
    // apart.
    attr_value Value(const std::u16string& dn, const std::u16string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_entries.find(Fold(dn));
        if (entry == m_entries.end()) return {};
        const auto value = entry->second.values.find(Fold(name));
        return value == entry->second.values.end() ? attr_value() : value->second;
    }
    // Entries of the class below (or at) base, as DNs.
    std::vector<std::u16string> Below(const std::u16string& base, const std::u16string& objectClass) const
    {
        // DNs come out in the order of their folded text, not in order of creation as from Search.
        std::vector<std::u16string> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [folded, entry] : m_entries)
            if (Under(folded, Fold(base), true) && Fold(entry.objectClass) == Fold(objectClass)) out.push_back(entry.dn);
        return out;
    }

    // The write requests, in order: "add DN: a, b", "modify DN: a", "delete DN".
    std::vector<std::string> Writes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    // The filters of the searches, in order.
    std::vector<std::string> Searches() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_searches;
    }
    // The server refuses to delete (or to write) the entry at dn.
    void RefuseDelete(const std::u16string& dn) { m_refusedDeletes.insert(Fold(dn)); }
    // Holds for adds and modifies alike. Commit logs the request before it refuses it, so Writes
    // shows the attempt.
    void RefuseWrite(const std::u16string& dn) { m_refusedWrites.insert(Fold(dn)); }

    // ---- what the fake session calls ----

    std::vector<TEntry> Search(const LdapHelper::search_request& request)
    {
        std::u16string base = request.base.empty() ? root : request.base;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before parsing, so a filter that fails to parse is on record too.
        m_searches.push_back(torva::to_utf8(request.filter));
        size_t at = 0;
        const auto match = Parse(request.filter, at);
        std::vector<TEntry> out;
        // "*" stands for the root DSE, which is not among m_entries. It is returned whatever the
        // scope and filter say, though the filter has been parsed by then and must be well formed.
        if (base == u"*") {
            out.push_back(RootDse());
            return out;
        }
        const std::u16string folded = Fold(base);
        for (const auto& [dn, entry] : m_entries) {
            // One level leaves out the base itself; a scope other than these two takes the base
            // and all below it. A base that does not exist gives an empty result, not an error.
            const bool inScope = request.scope == LdapHelper::SCOPE_BASE       ? dn == folded
                                 : request.scope == LdapHelper::SCOPE_ONELEVEL ? Parent(dn) == folded
                                                                               : Under(dn, folded, true);
            if (inScope && match(entry)) out.push_back(entry);
        }
        // The map yields entries by DN; callers get them by creation instead. Each stored entry
        // has its own usn, so the order has no ties.
        std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) { return a.usn < b.usn; });
        return out;
    }
    // Returns a copy, so later writes to the directory do not show in it, or nullptr when there is
    // no such entry.
    std::unique_ptr<TEntry> Open(const std::u16string& dn)
    {
        if (dn == u"*") return std::make_unique<TEntry>(RootDse());
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_entries.find(Fold(dn));
        if (entry == m_entries.end()) return nullptr;
        return std::make_unique<TEntry>(entry->second);
    }
    // An empty objectClass means modify, a given one means add. changes holds the values by folded
    // name; names holds the names as the caller spelled them, in the order they were set, and
    // serves only the log.
    void Commit(const std::u16string& dn, const std::u16string& objectClass,
                const std::map<std::u16string, attr_value>& changes, const std::vector<std::u16string>& names)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text = (objectClass.empty() ? "modify " : "add ") + torva::to_utf8(dn) + ":";
        for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : " ") + torva::to_utf8(names[i]);
        m_writes.push_back(text);
        // The numbers in these messages are LDAP result codes in hexadecimal: 0x32 is 50,
        // insufficient access; 0x44 is 68, entry exists; 0x20 is 32, no such object.
        if (m_refusedWrites.count(Fold(dn))) throw std::runtime_error("Error: Insufficient access (0x32).");
        auto entry = m_entries.find(Fold(dn));
        if (!objectClass.empty()) {
            if (entry != m_entries.end()) throw std::runtime_error("Error: Already exists (0x44).");
            // The usn is given out here, when the add succeeds. The parent is not looked up, so an
            // entry can be added below a DN that does not exist.
            entry = m_entries.emplace(Fold(dn), TEntry{dn, objectClass, {}, ++m_usn}).first;
        } else if (entry == m_entries.end()) {
            throw std::runtime_error("Error: No such object (0x20).");
        }
        for (const auto& [name, value] : changes) {
            // A value without blocks deletes the attribute; deleting one that is not there is no
            // error.
            if (value.blocks() == 0) entry->second.values.erase(Fold(name));
            else entry->second.values[Fold(name)] = value;
        }
    }
    void Remove(const std::u16string& dn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.push_back("delete " + torva::to_utf8(dn));
        const std::u16string folded = Fold(dn);
        // Only the requested DN is looked up here: a refusal set for a child does not stop the
        // delete of its parent. Both checks come before the loop, so a failed delete removes
        // nothing.
        if (m_refusedDeletes.count(folded)) throw std::runtime_error("Error: Insufficient access (0x32).");
        if (!m_entries.count(folded)) throw std::runtime_error("Error: No such object (0x20).");
        // erase returns the iterator after the removed entry, so the loop advances by itself only
        // past entries it keeps.
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = Under(it->first, folded, true) ? m_entries.erase(it) : std::next(it);
    }

private:
    using TMatch = std::function<bool(const TEntry&)>;

    // Cuts after the first comma: "ou=b,dc=tarnwick" gives "dc=tarnwick", and a DN without a comma
    // gives an empty parent.
    static std::u16string Parent(const std::u16string& dn)
    {
        const size_t comma = dn.find(u',');
        return comma == std::u16string::npos ? std::u16string() : dn.substr(comma + 1);
    }
    static bool Under(const std::u16string& dn, const std::u16string& base, bool orSelf)
    {
        if (dn == base) return orSelf;
        // Expects both DNs folded. The comma test keeps whole components apart: "ou=ab,dc=t" is
        // under "dc=t", but "xdc=t" is not, though it ends alike. The size test comes first so
        // that the index cannot wrap below zero.
        return dn.size() > base.size() && dn.compare(dn.size() - base.size(), base.size(), base) == 0 &&
               dn[dn.size() - base.size() - 1] == u',';
    }
    TEntry RootDse() const
    {
        TEntry entry{u"", u"", {}, 0};
        // Written in folded form because lookups in values use folded names.
        entry.values[u"configurationnamingcontext"] = attr_value(u"CN=Configuration,DC=Tarnwick");
        return entry;
    }
    // The filter's value with \XX escapes as bytes.
    static std::vector<uint8_t> Unescape(const std::u16string& text)
    {
        // Filters are turned into UTF-8 so that their text can be compared with stored bytes. In
        // "a\2ab" the three characters \2a become the one byte 0x2A, which gives "a*b"; a
        // backslash without two characters after it is taken as it is.
        const std::string utf8 = torva::to_utf8(text);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < utf8.size(); ++i) {
            if (utf8[i] == '\\' && i + 2 < utf8.size() + 0) {
                out.push_back(static_cast<uint8_t>(std::stoi(utf8.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(static_cast<uint8_t>(utf8[i]));
            }
        }
        return out;
    }
    // Recursive descent over the filter text. On entry at points to an opening bracket, on return
    // just past the matching closing one, which lets the caller go on with the next part. The
    // returned test owns copies of what it needs and does not refer to f.
    static TMatch Parse(const std::u16string& f, size_t& at)
    {
        if (at >= f.size() || f[at] != u'(') throw std::runtime_error("fake: bad filter");
        ++at;
        const char16_t op = f[at];
        if (op == u'&' || op == u'|') {
            ++at;
            std::vector<TMatch> parts;
            while (f[at] == u'(') parts.push_back(Parse(f, at));
            ++at;
            // Stops at the first part that decides: a false one under &, a true one under |.
            // Without parts & is true and | is false.
            return [parts, op](const TEntry& e) {
                for (const auto& part : parts)
                    if (part(e) != (op == u'&')) return op != u'&';
                return op == u'&';
            };
        }
        if (op == u'!') {
            ++at;
            TMatch inner = Parse(f, at);
            ++at;
            return [inner](const TEntry& e) { return !inner(e); };
        }
        // The first closing bracket ends the item, since a bracket inside a value is written as
        // \29 in a filter and becomes a byte only in Unescape.
        const size_t close = f.find(u')', at);
        const std::u16string item = f.substr(at, close - at);
        at = close + 1;
        const size_t eq = item.find(u'=');
        // For "uSNCreated>=105" the character before = is >, so the name is cut one earlier to
        // "usncreated" and entries numbered 105 and up match.
        const bool greater = eq > 0 && item[eq - 1] == u'>';
        const std::u16string name = Fold(item.substr(0, greater ? eq - 1 : eq));
        const std::u16string value = item.substr(eq + 1);
        // Compares with the entry's own class only; a search for "top" finds nothing, although
        // get_values reports it.
        if (name == u"objectclass")
            return [value](const TEntry& e) { return value == u"*" || Fold(value) == Fold(e.objectClass); };
        if (name == u"usncreated") {
            if (value == u"*") return [](const TEntry&) { return true; };
            const uint64_t bound = std::stoull(torva::to_utf8(value));
            return [bound, greater](const TEntry& e) { return greater ? e.usn >= bound : e.usn == bound; };
        }
        // Other attributes match when one of their values has exactly these bytes, so the case of
        // letters counts here.
        const std::vector<uint8_t> bytes = Unescape(value);
        return [name, value, bytes](const TEntry& e) {
            const auto found = e.values.find(name);
            if (found == e.values.end()) return false;
            if (value == u"*") return true;
            for (const auto& one : found->second.values())
                if (one == bytes) return true;
            return false;
        };
    }

    // Not recursive: a method that holds it may call only the private helpers, which do not lock.
    // Mutable so that the const readers can lock.
    mutable std::mutex m_mutex;
    std::map<std::u16string, TEntry> m_entries; // by folded DN
    // Raised before use, so the first entry gets 101. Only Put and a successful add take a number.
    uint64_t m_usn = 100;
    std::vector<std::string> m_writes;
    std::vector<std::string> m_searches;
    std::set<std::u16string> m_refusedDeletes;
    std::set<std::u16string> m_refusedWrites;
};

// CObject keeps a pointer to its session, and CSession creates CObjects, so one of them has to be
// declared ahead.
class CSession;

// A snapshot of one entry with the changes pending on it. The directory is held by shared_ptr, the
// session by plain pointer, so the session has to outlive uses of get_session.
class CObject : public LdapHelper::object {
public:
    CObject(CSession* session, std::shared_ptr<CDirectory> directory, TEntry entry, bool isNew)
        : m_session(session), m_directory(std::move(directory)), m_entry(std::move(entry)), m_new(isNew)
    {
    }
    LdapHelper::session* get_session() override;
    attr_value get_values(const char16_t* name) override
    {
        const std::u16string folded = Fold(name);
        // uSNCreated and objectClass are answered from the entry itself and do not look at pending
        // changes.
        if (folded == u"usncreated") return attr_value(torva::from_utf8(std::to_string(m_entry.usn)).c_str());
        if (folded == u"objectclass")
            return m_entry.objectClass.empty() ? attr_value()
                                               : attr_value(std::vector<std::u16string>{u"top", m_entry.objectClass});
        // Pending changes win over the snapshot. A removed attribute is pending with an empty
        // value and so reads as absent before the commit.
        const auto pending = m_changes.find(folded);
        if (pending != m_changes.end()) return pending->second;
        const auto value = m_entry.values.find(folded);
        return value == m_entry.values.end() ? attr_value() : value->second;
    }
    void set_values(const char16_t* name, const attr_value& value) override
    {
        if (!name) return;
        // Setting a name twice keeps the last value, but m_names lists it twice, and so does the
        // log.
        m_changes[Fold(name)] = value;
        m_names.push_back(name);
    }
    void remove_attribute(const char16_t* name) override { set_values(name, attr_value()); }
    void commit() override
    {
        // These resets are reached only if Commit did not throw; after a failure the object keeps
        // its changes and still counts as new, so the same request can be sent again.
        m_directory->Commit(m_entry.dn, m_new ? m_entry.objectClass : u"", m_changes, m_names);
        m_new = false;
        m_changes.clear();
        m_names.clear();
    }
    // Sends nothing; the request and its errors come in commit_end.
    void commit_begin() override { m_begun = true; }
    void commit_end() override
    {
        if (!m_begun) throw std::logic_error("fake: commit_end without commit_begin");
        // Cleared before the commit, so after a failed one a new commit_begin is needed.
        m_begun = false;
        commit();
    }
    bool is_new() override { return m_new; }
    bool is_absent(const char16_t* name) override { return get_values(name).blocks() == 0; }
    // A new object without values is not modified, though it is not stored yet; is_new tells that.
    bool is_modified() override { return !m_changes.empty(); }
    std::u16string get_dn() override { return m_entry.dn; }
    LdapHelper::CSecurityDesc get_sd() override { return {}; }
    // Security descriptors are neither kept nor logged.
    void set_sd(const LdapHelper::CSecurityDesc&, uint32_t) override {}

private:
    CSession* m_session;
    std::shared_ptr<CDirectory> m_directory;
    TEntry m_entry;
    bool m_new;
    bool m_begun = false;
    std::map<std::u16string, attr_value> m_changes;
    std::vector<std::u16string> m_names;
};

class CCursor : public LdapHelper::search_cursor {
public:
    explicit CCursor(LdapHelper::object_list objects) : m_objects(std::move(objects)) {}
    // Returns nullptr at the end, and again at each further call.
    object_ptr next() override { return m_next < m_objects.size() ? m_objects[m_next++] : nullptr; }

private:
    LdapHelper::object_list m_objects;
    size_t m_next = 0;
};

class CSession : public LdapHelper::session {
public:
    explicit CSession(std::shared_ptr<CDirectory> directory) : m_directory(std::move(directory)) {}

    object_ptr add_object(const char16_t* dn, const char16_t* objectClass) override
    {
        // Nothing reaches the directory before commit, so an entry that exists already is reported
        // only then.
        return std::make_shared<CObject>(this, m_directory, TEntry{dn, objectClass, {}, 0}, true);
    }
    object_ptr open_object(const char16_t* dn, const LdapHelper::attribute_list&) override
    {
        // A null dn opens the root DSE. The attribute list is ignored, and the object has all
        // values of the entry.
        auto entry = m_directory->Open(dn ? dn : u"*");
        return entry ? std::make_shared<CObject>(this, m_directory, *entry, false) : nullptr;
    }
    object_ptr existing_object(const char16_t* dn) override
    {
        // No lookup takes place: the object reads as empty, and a missing entry shows only when
        // commit fails. The empty class makes that commit a modify.
        return std::make_shared<CObject>(this, m_directory, TEntry{dn, u"", {}, 0}, false);
    }
    LdapHelper::object_list search(const LdapHelper::search_request& request,
                                   const LdapHelper::attribute_list&) override
    {
        LdapHelper::object_list out;
        for (auto& entry : m_directory->Search(request))
            out.push_back(std::make_shared<CObject>(this, m_directory, std::move(entry), false));
        return out;
    }
    void search_each(const LdapHelper::search_request& request, const LdapHelper::attribute_list& attributes,
                     const std::function<void(const object_ptr&)>& each) override
    {
        // The result is complete and the lock released before the first call, so each may itself
        // write to the directory.
        for (const auto& object : search(request, attributes)) each(object);
    }
    std::unique_ptr<LdapHelper::search_cursor> open_search(const LdapHelper::search_request& request,
                                                           const LdapHelper::attribute_list& attributes) override
    {
        return std::make_unique<CCursor>(search(request, attributes));
    }
    std::unique_ptr<LdapHelper::search_cursor> open_plain_search(const LdapHelper::search_request& request,
                                                                 const LdapHelper::attribute_list& attributes) override
    {
        return open_search(request, attributes);
    }
    LdapHelper::object_list dirsync_search(const LdapHelper::search_request&, const LdapHelper::attribute_list&,
                                           std::vector<uint8_t>&) override
    {
        // Throws instead of returning an empty list, so a test that gets here by accident fails
        // visibly.
        throw std::logic_error("fake: no DirSync");
    }
    void remove_object(const char16_t* dn) override { m_directory->Remove(dn); }
    void rename_object(const char16_t*, const char16_t*) override { throw std::logic_error("fake: no rename"); }
    std::u16string get_root_dn() override { return m_directory->root; }
    // 389 and 636 are the usual ports of LDAP and of LDAP over TLS; nothing is connected to.
    LdapHelper::server_info get_server_info() override { return {u"fake", 389, 636, u""}; }
    std::string get_error_text(uint32_t code) override { return "fake error " + std::to_string(code); }
    LdapHelper::schema_guid_map get_schema_guids(const std::vector<std::u16string>&) override { return {}; }

private:
    std::shared_ptr<CDirectory> m_directory;
};

// Defined here because the conversion to the base class pointer needs the full definition of
// CSession.
inline LdapHelper::session* CObject::get_session() { return m_session; }

} // namespace fake
