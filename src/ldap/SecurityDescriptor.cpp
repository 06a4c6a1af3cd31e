#include "ldap/SecurityDescriptor.h"

#include <algorithm>

#include "support/LittleEndian.h"
#include "support/Sid.h"

namespace LdapHelper {

namespace {

// SECURITY_DESCRIPTOR_RELATIVE: revision, Sbz1, control, then the offsets
// of owner, group, SACL and DACL from the start of the block (0: none).
namespace sd_field {
constexpr size_t kRevision = 0;
constexpr size_t kSbz1 = 1;
constexpr size_t kControl = 2;
constexpr size_t kOwner = 4;
constexpr size_t kGroup = 8;
constexpr size_t kSacl = 12;
constexpr size_t kDacl = 16;
constexpr size_t kHeaderSize = 20;
} // namespace sd_field

// ACL header: revision, Sbz1, AclSize, AceCount, Sbz2; then the entries,
// each with a header of type, flags and AceSize.
namespace acl_field {
constexpr size_t kRevision = 0;
constexpr size_t kSize = 2;
constexpr size_t kCount = 4;
constexpr size_t kHeaderSize = 8;
constexpr size_t kAceType = 0;
constexpr size_t kAceFlags = 1;
constexpr size_t kAceSize = 2;
constexpr size_t kAceHeaderSize = 4;
} // namespace acl_field

using torva::CLittleEndianReader;

[[noreturn]] void fail(torva::HRESULT hr) { throw torva::_com_error(hr); }

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// The SID's length, after checking that it is a complete valid SID.
size_t checked_sid_length(const uint8_t* sid, size_t available)
{
    // The SID may be shorter than available. Callers that need an exact fit compare the returned
    // length themselves.
    if (!torva::IsValidSid(sid, available)) fail(HR_INVALID_SID);
    return torva::GetLengthSid(sid);
}

// Checks the ACL header and that every entry lies inside AclSize, and
// returns AclSize; the entries go to out when it is given. The one walk
// over an ACL's bytes.
size_t parse_acl(std::span<const uint8_t> bytes, TAcl* out)
{
    using namespace acl_field;
    const CLittleEndianReader acl(bytes);
    if (!acl.fits(0, kHeaderSize)) fail(HR_INVALID_ACL);
    const uint8_t revision = acl.u8(kRevision);
    const size_t aclSize = acl.u16(kSize);
    const size_t aceCount = acl.u16(kCount);
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) fail(HR_INVALID_ACL);
    if (aclSize < kHeaderSize || aclSize > acl.size()) fail(HR_INVALID_ACL);
    const CLittleEndianReader inside(bytes.first(aclSize));
    if (out) out->revision = revision;
    size_t at = kHeaderSize;
    for (size_t i = 0; i < aceCount; ++i) {
        if (!inside.fits(at, kAceHeaderSize)) fail(HR_INVALID_ACL);
        const size_t aceSize = inside.u16(at + kAceSize);
        if (aceSize < kAceHeaderSize || !inside.fits(at, aceSize)) fail(HR_INVALID_ACL);
        if (out) {
            TAce ace;
            ace.type = inside.u8(at + kAceType);
            ace.flags = inside.u8(at + kAceFlags);
            const auto body = inside.bytes(at + kAceHeaderSize, aceSize - kAceHeaderSize);
            ace.body.assign(body.begin(), body.end());
            out->aces.push_back(std::move(ace));
        }
        at += aceSize;
    }
    return aclSize;
}

size_t checked_acl_length(const uint8_t* acl, size_t available) { return parse_acl({acl, available}, nullptr); }

// The copy of one part of a self-relative block at offset, checked.
std::vector<uint8_t> take_sid(std::span<const uint8_t> block, uint32_t offset, size_t& extent)
{
    if (offset == 0) return {};
    if (offset < sd_field::kHeaderSize || offset >= block.size()) fail(HR_INVALID_SECURITY_DESCR);
    const size_t len = checked_sid_length(block.data() + offset, block.size() - offset);
    extent = std::max(extent, offset + len);
    return {block.begin() + offset, block.begin() + offset + len};
}

std::vector<uint8_t> take_acl(std::span<const uint8_t> block, uint32_t offset, size_t& extent)
{
    if (offset == 0) return {};  // a NULL ACL
    if (offset < sd_field::kHeaderSize || offset >= block.size()) fail(HR_INVALID_SECURITY_DESCR);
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
    return sd_field::kHeaderSize + align4(p.owner.size()) + align4(p.group.size()) + align4(p.sacl.size()) +
           align4(p.dacl.size());
}

// Lays the parts out as the platform's MakeSelfRelativeSD does: header,
// then SACL, DACL, owner and group, each on a four-byte boundary.
std::vector<uint8_t> serialize(const TAbsoluteSD& p)
{
    using namespace sd_field;
    std::vector<uint8_t> out(self_relative_length(p), 0);
    out[kRevision] = p.revision;
    out[kSbz1] = p.sbz1;
    torva::put_le16(out, kControl, static_cast<uint16_t>(p.control | SE_SELF_RELATIVE));
    size_t at = kHeaderSize;
    auto place = [&](const std::vector<uint8_t>& part, size_t offsetField) {
        if (part.empty()) return;
        std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        torva::put_le32(out, offsetField, static_cast<uint32_t>(at));
        at += align4(part.size());
    };
    place(p.sacl, kSacl);
    place(p.dacl, kDacl);
    place(p.owner, kOwner);
    place(p.group, kGroup);
    return out;
}

} // namespace

// ---- ACLs ------------------------------------------------------------------

TAcl TAcl::parse(std::span<const uint8_t> bytes)
{
    TAcl acl;
    parse_acl(bytes, &acl);
    return acl;
}

std::vector<uint8_t> TAcl::to_bytes() const
{
    using namespace acl_field;
    size_t size = kHeaderSize;
    for (const TAce& ace : aces) size += kAceHeaderSize + ace.body.size();
    if (size > 0xFFFF || aces.size() > 0xFFFF) fail(HR_INVALID_ACL);
    std::vector<uint8_t> out(size, 0);
    out[kRevision] = revision;
    torva::put_le16(out, kSize, static_cast<uint16_t>(size));
    torva::put_le16(out, kCount, static_cast<uint16_t>(aces.size()));
    size_t at = kHeaderSize;
    for (const TAce& ace : aces) {
        if (kAceHeaderSize + ace.body.size() > 0xFFFF) fail(HR_INVALID_ACL);
        out[at + kAceType] = ace.type;
        out[at + kAceFlags] = ace.flags;
        torva::put_le16(out, at + kAceSize, static_cast<uint16_t>(kAceHeaderSize + ace.body.size()));
        std::copy(ace.body.begin(), ace.body.end(), out.begin() + static_cast<std::ptrdiff_t>(at + kAceHeaderSize));
        at += kAceHeaderSize + ace.body.size();
    }
    return out;
}

// ---- descriptors -----------------------------------------------------------

CSecurityDesc::CSecurityDesc() : m_block(serialize(m_parts)) {}

CSecurityDesc::CSecurityDesc(std::span<const uint8_t> block)
{
    using namespace sd_field;
    const CLittleEndianReader header(block);
    if (!header.fits(0, kHeaderSize)) fail(HR_INVALID_SECURITY_DESCR);
    const uint16_t control = header.u16(kControl);
    if (header.u8(kRevision) != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE))
        fail(HR_INVALID_SECURITY_DESCR);

    size_t extent = kHeaderSize;
    m_parts.revision = header.u8(kRevision);
    m_parts.sbz1 = header.u8(kSbz1);
    m_parts.control = static_cast<uint16_t>(control & ~SE_SELF_RELATIVE);
    m_parts.owner = take_sid(block, header.u32(kOwner), extent);
    m_parts.group = take_sid(block, header.u32(kGroup), extent);
    // An ACL whose PRESENT bit is clear is not there, whatever its offset says.
    if (control & SE_SACL_PRESENT) m_parts.sacl = take_acl(block, header.u32(kSacl), extent);
    if (control & SE_DACL_PRESENT) m_parts.dacl = take_acl(block, header.u32(kDacl), extent);
    m_block.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(extent));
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
