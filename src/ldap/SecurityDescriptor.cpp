/*
 * Converts security descriptors between one self-relative byte block and separate owner, group,
 * SACL and DACL parts, and ACLs between bytes and lists of entries. The parts are held in both
 * states of a descriptor; the block is kept only while it is self-relative, and m_absolute tells
 * the states apart. Incoming SIDs and ACLs pass the checked_ functions before their lengths are
 * used, and a failure leaves as a _com_error. serialize is the one place that builds a block from
 * parts.
 */
#include "ldap/SecurityDescriptor.h"

#include <algorithm>

#include "support/Sid.h"

namespace LdapHelper {

namespace {

constexpr size_t kHeaderSize = 20;  // SECURITY_DESCRIPTOR_RELATIVE
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

[[noreturn]] void fail(torva::HRESULT hr) { throw torva::_com_error(hr); }

// Little-endian whatever the host: the bytes 04 80 give 0x8004. The caller checks that the bytes
// are there.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Rounds up to a multiple of four: 28 stays 28, 29 becomes 32.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// True when [offset, offset + need) lies inside a buffer of size, without
// overflowing on hostile offsets.
bool fits(size_t size, size_t offset, size_t need) { return offset <= size && size - offset >= need; }

// The SID's length, after checking that it is a complete valid SID.
size_t checked_sid_length(const uint8_t* sid, size_t available)
{
    // The SID may be shorter than available. Callers that need an exact fit compare the returned
    // length themselves.
    if (!torva::IsValidSid(sid, available)) fail(HR_INVALID_SID);
    return torva::GetLengthSid(sid);
}

// Checks the ACL header and its entries; returns AclSize.
size_t checked_acl_length(const uint8_t* acl, size_t available)
{
    // Has to come first, since the header fields are read straight after it.
    if (available < kAclHeaderSize) fail(HR_INVALID_ACL);
    const uint8_t revision = acl[0];
    const size_t aclSize = read16(acl + 2);
    const size_t aceCount = read16(acl + 4);
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) fail(HR_INVALID_ACL);
    if (aclSize < kAclHeaderSize || aclSize > available) fail(HR_INVALID_ACL);
    size_t at = kAclHeaderSize;
    for (size_t i = 0; i < aceCount; ++i) {
        // The entry's header must fit before its size field is read, and the whole entry before at
        // moves on. With an AclSize of 28 and one entry of 20, at is 8, 28 - 8 leaves exactly 20,
        // and at ends at 28. Bytes left between the last entry and AclSize are accepted.
        if (!fits(aclSize, at, kAceHeaderSize)) fail(HR_INVALID_ACL);
        const size_t aceSize = read16(acl + at + 2);
        if (aceSize < kAceHeaderSize || !fits(aclSize, at, aceSize)) fail(HR_INVALID_ACL);
        at += aceSize;
    }
    return aclSize;
}

// The copy of one part of a self-relative block at offset, checked.
std::vector<uint8_t> take_sid(std::span<const uint8_t> block, uint32_t offset, size_t& extent)
{
    if (offset == 0) return {};
    // A part may not overlap the fixed header, so offsets 1 to 19 are rejected.
    if (offset < kHeaderSize || offset >= block.size()) fail(HR_INVALID_SECURITY_DESCR);
    const size_t len = checked_sid_length(block.data() + offset, block.size() - offset);
    // Tracks the furthest end of the parts taken, which is where the constructor cuts the block.
    extent = std::max(extent, offset + len);
    return {block.begin() + offset, block.begin() + offset + len};
}

std::vector<uint8_t> take_acl(std::span<const uint8_t> block, uint32_t offset, size_t& extent)
{
    if (offset == 0) return {};  // a NULL ACL
    if (offset < kHeaderSize || offset >= block.size()) fail(HR_INVALID_SECURITY_DESCR);
    const size_t len = checked_acl_length(block.data() + offset, block.size() - offset);
    extent = std::max(extent, offset + len);
    return {block.begin() + offset, block.begin() + offset + len};
}

// Checks absolute parts and drops ACL bytes whose PRESENT bit is clear (the
// platform ignores such pointers).
TAbsoluteSD normalized(const TAbsoluteSD& in)
{
    if (in.revision != SECURITY_DESCRIPTOR_REVISION) fail(HR_INVALID_SECURITY_DESCR);
    TAbsoluteSD out = in;
    // The stored parts never carry this bit; GetControl and serialize add it when it applies.
    out.control = static_cast<uint16_t>(in.control & ~SE_SELF_RELATIVE);
    if (!out.owner.empty() && checked_sid_length(out.owner.data(), out.owner.size()) != out.owner.size())
        fail(HR_INVALID_SID);
    if (!out.group.empty() && checked_sid_length(out.group.data(), out.group.size()) != out.group.size())
        fail(HR_INVALID_SID);
    // A set PRESENT bit with empty bytes is kept as it is and means a NULL ACL. Non-empty bytes
    // must be exactly one ACL, with nothing after it.
    for (auto [bit, acl] : {std::pair{SE_DACL_PRESENT, &out.dacl}, std::pair{SE_SACL_PRESENT, &out.sacl}}) {
        if (!(out.control & bit)) acl->clear();
        else if (!acl->empty() && checked_acl_length(acl->data(), acl->size()) != acl->size()) fail(HR_INVALID_ACL);
    }
    return out;
}

// The self-relative length of the parts: header, then each part 4-aligned.
size_t self_relative_length(const TAbsoluteSD& p)
{
    return kHeaderSize + align4(p.owner.size()) + align4(p.group.size()) + align4(p.sacl.size()) +
           align4(p.dacl.size());
}

// Lays the parts out as the platform's MakeSelfRelativeSD does: header,
// then SACL, DACL, owner and group, each on a four-byte boundary.
std::vector<uint8_t> serialize(const TAbsoluteSD& p)
{
    // Zero filling supplies the padding and leaves the offset of a missing part at 0, which
    // readers take as absent.
    std::vector<uint8_t> out(self_relative_length(p), 0);
    out[0] = p.revision;
    out[1] = p.sbz1;
    put16(out, 2, static_cast<uint16_t>(p.control | SE_SELF_RELATIVE));
    size_t at = kHeaderSize;
    // Writes the part at the running position and its offset into the header. With a DACL of 52
    // bytes and two SIDs of 28, the DACL goes to 20, the owner to 72 and the group to 100, 128
    // bytes in all.
    auto place = [&](const std::vector<uint8_t>& part, size_t offsetField) {
        if (part.empty()) return;
        std::copy(part.begin(), part.end(), out.begin() + at);
        put32(out, offsetField, static_cast<uint32_t>(at));
        at += align4(part.size());
    };
    // The order of these calls sets the layout; the second argument is the part's offset field in
    // the header.
    place(p.sacl, 12);
    place(p.dacl, 16);
    place(p.owner, 4);
    place(p.group, 8);
    return out;
}

} // namespace

// ---- ACLs ------------------------------------------------------------------

TAcl TAcl::parse(std::span<const uint8_t> bytes)
{
    // This check covers each read in the loop below, which does no checking of its own.
    const size_t aclSize = checked_acl_length(bytes.data(), bytes.size());
    TAcl acl;
    acl.revision = bytes[0];
    const size_t aceCount = read16(bytes.data() + 4);
    size_t at = kAclHeaderSize;
    for (size_t i = 0; i < aceCount; ++i) {
        const size_t aceSize = read16(bytes.data() + at + 2);
        TAce ace;
        ace.type = bytes[at];
        ace.flags = bytes[at + 1];
        // The body leaves out the four header bytes, since to_bytes works out the size again.
        // Spare bytes after the last entry are dropped, so writing the ACL back can give a shorter
        // one.
        ace.body.assign(bytes.begin() + at + kAceHeaderSize, bytes.begin() + at + aceSize);
        acl.aces.push_back(std::move(ace));
        at += aceSize;
    }
    (void)aclSize;
    return acl;
}

std::vector<uint8_t> TAcl::to_bytes() const
{
    size_t size = kAclHeaderSize;
    for (const TAce& ace : aces) size += kAceHeaderSize + ace.body.size();
    // Size and count are 16-bit fields in the header, and a larger value would be cut off
    // silently.
    if (size > 0xFFFF || aces.size() > 0xFFFF) fail(HR_INVALID_ACL);
    std::vector<uint8_t> out(size, 0);
    out[0] = revision;
    put16(out, 2, static_cast<uint16_t>(size));
    put16(out, 4, static_cast<uint16_t>(aces.size()));
    size_t at = kAclHeaderSize;
    for (const TAce& ace : aces) {
        if (kAceHeaderSize + ace.body.size() > 0xFFFF) fail(HR_INVALID_ACL);
        out[at] = ace.type;
        out[at + 1] = ace.flags;
        put16(out, at + 2, static_cast<uint16_t>(kAceHeaderSize + ace.body.size()));
        std::copy(ace.body.begin(), ace.body.end(), out.begin() + at + kAceHeaderSize);
        at += kAceHeaderSize + ace.body.size();
    }
    return out;
}

// ---- descriptors -----------------------------------------------------------

CSecurityDesc::CSecurityDesc() : m_block(serialize(m_parts)) {}

CSecurityDesc::CSecurityDesc(std::span<const uint8_t> block)
{
    // Ensures that the fixed fields read below exist.
    if (block.size() < kHeaderSize) fail(HR_INVALID_SECURITY_DESCR);
    const uint16_t control = read16(block.data() + 2);
    if (block[0] != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE)) fail(HR_INVALID_SECURITY_DESCR);

    size_t extent = kHeaderSize;
    m_parts.revision = block[0];
    m_parts.sbz1 = block[1];
    m_parts.control = static_cast<uint16_t>(control & ~SE_SELF_RELATIVE);
    m_parts.owner = take_sid(block, read32(block.data() + 4), extent);
    m_parts.group = take_sid(block, read32(block.data() + 8), extent);
    // An ACL whose PRESENT bit is clear is not there, whatever its offset says.
    if (control & SE_SACL_PRESENT) m_parts.sacl = take_acl(block, read32(block.data() + 12), extent);
    if (control & SE_DACL_PRESENT) m_parts.dacl = take_acl(block, read32(block.data() + 16), extent);
    // Keeps the received layout but drops what follows the last part: a buffer of 160 bytes whose
    // parts end at 128 gives a block of 128.
    m_block.assign(block.begin(), block.begin() + extent);
}

// The block is built from m_parts, so m_parts has to stay declared before m_block in the class.
CSecurityDesc::CSecurityDesc(const TAbsoluteSD& parts) : m_parts(normalized(parts)), m_block(serialize(m_parts)) {}

// A copy is self-relative even when its source is absolute; get_sd relies on this.
CSecurityDesc::CSecurityDesc(const CSecurityDesc& other)
    : m_absolute(false), m_parts(other.m_parts), m_block(other.GetSelfRelativeBytes())
{
}

CSecurityDesc& CSecurityDesc::operator=(const CSecurityDesc& other)
{
    // The copy is complete before this object changes, so a failed copy leaves it as it was. The
    // line needs a separate move assignment, as without one it would call itself.
    if (this != &other) *this = CSecurityDesc(other);
    return *this;
}

void CSecurityDesc::MakeAbsolute()
{
    if (m_absolute) return;
    m_absolute = true;
    // The parts are already there, so only the block goes, and the received layout with it.
    // MakeSelfRelative later builds the layout of serialize.
    m_block.clear();
}

void CSecurityDesc::MakeSelfRelative()
{
    if (!m_absolute) return;
    m_block = serialize(m_parts);
    m_absolute = false;
}

uint32_t CSecurityDesc::GetLength() const
{
    // For an absolute descriptor this is the length it would have once serialized, so it equals
    // the size of GetSelfRelativeBytes in both states.
    return static_cast<uint32_t>(m_absolute ? self_relative_length(m_parts) : m_block.size());
}

uint16_t CSecurityDesc::GetControl() const
{
    return static_cast<uint16_t>(m_parts.control | (m_absolute ? 0 : SE_SELF_RELATIVE));
}

uint8_t CSecurityDesc::GetRevision() const { return m_parts.revision; }

std::vector<uint8_t> CSecurityDesc::GetSelfRelativeBytes() const
{
    return m_absolute ? serialize(m_parts) : m_block;
}

TAbsoluteSD CSecurityDesc::GetAbsoluteParts() const { return m_parts; }

const TAbsoluteSD& CSecurityDesc::parts() const { return m_parts; }

std::optional<TAcl> CSecurityDesc::dacl() const
{
    // Empty covers both no DACL and a NULL DACL; only the PRESENT bit in GetControl tells them
    // apart. The difference matters, as a NULL DACL grants everyone access. An ACL with no entries
    // still has its 8-byte header and is returned as an empty list.
    if (m_parts.dacl.empty()) return std::nullopt;
    return TAcl::parse(m_parts.dacl);
}

std::optional<TAcl> CSecurityDesc::sacl() const
{
    // As with the DACL, nullopt stands for both an absent and a NULL SACL.
    if (m_parts.sacl.empty()) return std::nullopt;
    return TAcl::parse(m_parts.sacl);
}

} // namespace LdapHelper
