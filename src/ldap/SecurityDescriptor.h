#pragma once
// A Windows security descriptor (MS-DTYP 2.4.6): revision, control flags,
// owner and group SIDs, SACL and DACL, held either as one self-relative
// block (the form of nTSecurityDescriptor on the wire) or as separate
// absolute parts. Bad input throws torva::_com_error with an HRESULT.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/ComError.h"

namespace LdapHelper {

// SECURITY_DESCRIPTOR_CONTROL bits.
constexpr uint16_t SE_OWNER_DEFAULTED = 0x0001;
constexpr uint16_t SE_GROUP_DEFAULTED = 0x0002;
constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_DACL_DEFAULTED = 0x0008;
constexpr uint16_t SE_SACL_PRESENT = 0x0010;
constexpr uint16_t SE_SACL_DEFAULTED = 0x0020;
constexpr uint16_t SE_DACL_AUTO_INHERIT_REQ = 0x0100;
constexpr uint16_t SE_SACL_AUTO_INHERIT_REQ = 0x0200;
constexpr uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
constexpr uint16_t SE_SACL_AUTO_INHERITED = 0x0800;
constexpr uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr uint16_t SE_SACL_PROTECTED = 0x2000;
constexpr uint16_t SE_RM_CONTROL_VALID = 0x4000;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;

constexpr uint8_t SECURITY_DESCRIPTOR_REVISION = 1;
constexpr uint8_t ACL_REVISION = 2;
constexpr uint8_t ACL_REVISION_DS = 4;

// The HRESULTs the descriptor functions report.
using torva::HR_INVALID_ACL;
using torva::HR_INVALID_SECURITY_DESCR;
using torva::HR_INVALID_SID;

// One access control entry: its header fields and the bytes after the
// four-byte header (access mask, object GUIDs, SID, application data).
struct TAce {
    uint8_t type = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> body;

    bool operator==(const TAce&) const = default;
};

// An ACL parsed into its entries; to_bytes() gives the wire form again.
struct TAcl {
    uint8_t revision = ACL_REVISION;
    std::vector<TAce> aces;

    // Validates the header and that every entry lies inside AclSize; throws
    // HR_INVALID_ACL otherwise. Bytes after AclSize are not looked at.
    static TAcl parse(std::span<const uint8_t> bytes);
    std::vector<uint8_t> to_bytes() const;

    bool operator==(const TAcl&) const = default;
};

// The absolute form: every part separately. An empty owner or group means
// none. An ACL is used only when its PRESENT bit is in control; a present
// ACL without bytes is a NULL ACL (which is not the same as an empty one).
struct TAbsoluteSD {
    uint8_t revision = SECURITY_DESCRIPTOR_REVISION;
    uint8_t sbz1 = 0;     // resource-manager control bits (SE_RM_CONTROL_VALID)
    uint16_t control = 0; // SE_SELF_RELATIVE is ignored on input, clear on output
    std::vector<uint8_t> owner;
    std::vector<uint8_t> group;
    std::vector<uint8_t> sacl;
    std::vector<uint8_t> dacl;

    bool operator==(const TAbsoluteSD&) const = default;
};

class CSecurityDesc {
public:
    // An empty descriptor: revision 1, self-relative, no parts.
    CSecurityDesc();
    // From a self-relative block. Every offset and length is checked
    // against the block; bytes after the last part are not kept.
    explicit CSecurityDesc(std::span<const uint8_t> selfRelative);
    // From absolute parts; stored self-relative.
    explicit CSecurityDesc(const TAbsoluteSD& parts);

    // A copy always holds the self-relative form.
    CSecurityDesc(const CSecurityDesc& other);
    CSecurityDesc& operator=(const CSecurityDesc& other);
    CSecurityDesc(CSecurityDesc&&) noexcept = default;
    CSecurityDesc& operator=(CSecurityDesc&&) noexcept = default;

    // MakeAbsoluteSD / MakeSelfRelativeSD on the held descriptor; each is
    // a no-op when the descriptor is already in that form.
    void MakeAbsolute();
    void MakeSelfRelative();
    bool IsSelfRelative() const { return !m_absolute; }

    // GetSecurityDescriptorLength: the bytes the self-relative form takes.
    uint32_t GetLength() const;
    // GetSecurityDescriptorControl: the control bits and the revision.
    uint16_t GetControl() const;
    uint8_t GetRevision() const;

    // The self-relative block (built from the parts in absolute form).
    std::vector<uint8_t> GetSelfRelativeBytes() const;
    // The parts, whichever form is held.
    TAbsoluteSD GetAbsoluteParts() const;

    const std::vector<uint8_t>& owner() const { return parts().owner; }
    const std::vector<uint8_t>& group() const { return parts().group; }
    bool dacl_present() const { return (GetControl() & SE_DACL_PRESENT) != 0; }
    bool sacl_present() const { return (GetControl() & SE_SACL_PRESENT) != 0; }
    // The parsed DACL/SACL; nullopt when absent or NULL.
    std::optional<TAcl> dacl() const;
    std::optional<TAcl> sacl() const;

private:
    const TAbsoluteSD& parts() const;

    bool m_absolute = false;
    TAbsoluteSD m_parts;           // the absolute form, and a parsed view of m_block
    std::vector<uint8_t> m_block;  // the self-relative form
};

} // namespace LdapHelper
