#pragma once
// Secrets in memory: wiping every byte a text occupied, and keeping the
// process from dumping core while it holds a password.

#include <optional>
#include <string>
#include <string_view>

namespace torva {

// Overwrites the whole buffer of the text (its capacity, not only its
// length) with zero bytes, then empties it. The buffer stays allocated.
void WipeText(std::string& text);
void WipeText(std::u16string& text);

// While any instance lives the process is not dumpable: no core file, and
// no other process of the same account may attach to it. When the last one
// goes the setting the process had before the first comes back.
class CNoCoreDumps {
public:
    CNoCoreDumps();
    ~CNoCoreDumps();
    CNoCoreDumps(const CNoCoreDumps&) : CNoCoreDumps() {}
    CNoCoreDumps& operator=(const CNoCoreDumps&) { return *this; }

    // The number of instances alive (for tests).
    static int Holders();
};

// A password: wiped when it goes or when Wipe is called; while it holds
// text the process dumps no core.
class CSecretText {
public:
    CSecretText() = default;
    explicit CSecretText(std::u16string_view text) { Assign(text); }
    CSecretText(const CSecretText& other) { Assign(other.m_text); }
    CSecretText& operator=(const CSecretText& other);
    ~CSecretText() { Wipe(); }

    // Replaces the text (the old one is wiped first).
    void Assign(std::u16string_view text);
    void Wipe();

    const std::u16string& Text() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    size_t size() const { return m_text.size(); }

private:
    std::u16string m_text;
    std::optional<CNoCoreDumps> m_guard;
};

} // namespace torva
