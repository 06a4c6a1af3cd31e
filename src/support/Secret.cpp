#include "support/Secret.h"

#include "platform/Secrets.h"

namespace torva {

namespace {

int g_holders = 0;
int g_dumpableBefore = 1;

} // namespace

void WipeText(std::string& text)
{
    // capacity() does not count the terminating zero the buffer also holds.
    platform::WipeMemory(text.data(), text.capacity());
    text.clear();
}

void WipeText(std::u16string& text)
{
    platform::WipeMemory(text.data(), text.capacity() * sizeof(char16_t));
    text.clear();
}

CNoCoreDumps::CNoCoreDumps()
{
    if (g_holders++ == 0) g_dumpableBefore = platform::DisableCrashDumps();
}

CNoCoreDumps::~CNoCoreDumps()
{
    if (--g_holders == 0) platform::RestoreCrashDumps(g_dumpableBefore);
}

int CNoCoreDumps::Holders() { return g_holders; }

CSecretText& CSecretText::operator=(const CSecretText& other)
{
    if (this != &other) Assign(other.m_text);
    return *this;
}

void CSecretText::Assign(std::u16string_view text)
{
    Wipe();
    if (text.empty()) return;
    m_guard.emplace();
    // Sized once, so no smaller buffer with a part of the text is left behind.
    m_text.reserve(text.size());
    m_text.assign(text);
}

void CSecretText::Wipe()
{
    WipeText(m_text);
    m_guard.reset();
}

} // namespace torva
