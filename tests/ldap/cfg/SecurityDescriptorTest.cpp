// The security-descriptor model: parsing and validating self-relative
// blocks, the absolute form, and the conversions between them.

#include "ldap/SecurityDescriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace LdapHelper;
using Bytes = std::vector<uint8_t>;

namespace {

// Integers go in low byte first, as a security descriptor stores them: control 0x8404 becomes 04
// 84.
void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Overwrites four bytes in place, so a test can change one offset without moving the parts behind
// it; at + 4 must lie within the block.
void set32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }

// S-1-<authority>-<subs...>
Bytes sid(uint8_t authority, std::initializer_list<uint32_t> subs)
{
    // Revision, sub-authority count, then a six-byte authority with its high byte first, unlike
    // the sub-authorities; hence the five zeros. The size is 8 plus 4 per sub-authority: 28 bytes
    // for kDomainAdmins, 12 for kSystem.
    Bytes b{1, uint8_t(subs.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t s : subs) put32(b, s);
    return b;
}

// ACCESS_ALLOWED_ACE body: mask, SID.
Bytes allowed_body(uint32_t mask, const Bytes& who)
{
    // The body leaves out the four-byte ACE header, which TAcl::to_bytes adds: with a 12-byte SID
    // these 16 bytes become a 20-byte ACE.
    Bytes b;
    put32(b, mask);
    append(b, who);
    return b;
}

// ACCESS_ALLOWED_OBJECT_ACE body: mask, flags (object type present), GUID, SID.
Bytes object_body(uint32_t mask, const Bytes& guid, const Bytes& who)
{
    Bytes b;
    put32(b, mask);
    put32(b, 1);  // ACE_OBJECT_TYPE_PRESENT
    append(b, guid);
    append(b, who);
    return b;
}

const Bytes kDomainAdmins = sid(5, {21, 1004336348, 1177238915, 682003330, 512});
const Bytes kSystem = sid(5, {18});
const Bytes kAuthUsers = sid(5, {11});
const Bytes kPropertyGuid{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                          0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0x01};

// Serialized, the list takes 68 bytes: 8 for the ACL header, 20 for the first ACE and 40 for the
// second (header 4, mask 4, flags 4, GUID 16, SID 12). The malformed-block cases depend on these
// sizes and this order.
TAcl sample_dacl()
{
    TAcl acl;
    acl.revision = ACL_REVISION_DS;
    acl.aces.push_back({0x00, 0x00, allowed_body(0x000F01FF, kSystem)});
    acl.aces.push_back({0x05, 0x12, object_body(0x00000010, kPropertyGuid, kAuthUsers)});  // inherited, container-inherit
    return acl;
}

// An nTSecurityDescriptor as a directory server returns it for flags 7:
// header, owner, group, then the DACL (MS-DTYP 2.4.6), DACL auto-inherited.
Bytes directory_descriptor()
{
    const Bytes dacl = sample_dacl().to_bytes();
    Bytes b{1, 0};
    put16(b, SE_SELF_RELATIVE | SE_DACL_AUTO_INHERITED | SE_DACL_PRESENT);
    // Owner at 20, right after the header, group at 48, DACL at 76, 144 bytes in all. The group
    // repeats the owner's SID, so one size serves both steps.
    const uint32_t owner = 20, group = owner + uint32_t(kDomainAdmins.size()),
                   daclAt = group + uint32_t(kDomainAdmins.size());
    put32(b, owner);
    put32(b, group);
    // Offset 0 stands for no SACL, in line with the clear SE_SACL_PRESENT bit.
    put32(b, 0);
    put32(b, daclAt);
    append(b, kDomainAdmins);
    append(b, kDomainAdmins);
    append(b, dacl);
    return b;
}

// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// would reach the sign bit.
uint32_t read32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// The constructor does the validation, so S_OK here means it accepted the block. An exception of
// another type passes through and fails the calling test.
torva::HRESULT error_of(const Bytes& block)
{
    try {
        CSecurityDesc sd(block);
    } catch (const torva::_com_error& e) {
        return e.Error();
    }
    return torva::S_OK;
}

} // namespace

TEST(SecurityDescriptor, DirectoryShapeParsesIntoItsParts)
{
    const Bytes block = directory_descriptor();
    CSecurityDesc sd(block);
    EXPECT_TRUE(sd.IsSelfRelative());
    EXPECT_EQ(sd.GetRevision(), 1);
    EXPECT_EQ(sd.GetControl(), SE_SELF_RELATIVE | SE_DACL_AUTO_INHERITED | SE_DACL_PRESENT);
    EXPECT_EQ(sd.GetLength(), block.size());
    EXPECT_EQ(sd.owner(), kDomainAdmins);
    EXPECT_EQ(sd.group(), kDomainAdmins);
    EXPECT_FALSE(sd.sacl_present());
    EXPECT_FALSE(sd.sacl().has_value());
    ASSERT_TRUE(sd.dacl().has_value());
    EXPECT_EQ(*sd.dacl(), sample_dacl());
    EXPECT_EQ(sd.dacl()->aces[1].type, 0x05);
    EXPECT_EQ(sd.dacl()->aces[1].flags, 0x12);
}

TEST(SecurityDescriptor, SelfRelativeCopyKeepsTheBlockUnchanged)
{
    const Bytes block = directory_descriptor();
    CSecurityDesc sd(block);
    // Comparing whole blocks shows that the bytes are kept and not laid out afresh: a rebuilt
    // block would have its DACL at 20, where this one has the owner.
    CSecurityDesc copy(sd);
    EXPECT_EQ(copy.GetSelfRelativeBytes(), block);
    CSecurityDesc assigned;
    assigned = sd;
    EXPECT_EQ(assigned.GetSelfRelativeBytes(), block);
}

TEST(SecurityDescriptor, AbsoluteThenCopyGivesSelfRelativeWithSameParts)
{
    // The get_sd path: build, make absolute, copy.
    const Bytes block = directory_descriptor();
    CSecurityDesc sd(block);
    // The length stays 144 in the absolute form, because it counts what the self-relative block
    // would take.
    sd.MakeAbsolute();
    EXPECT_FALSE(sd.IsSelfRelative());
    EXPECT_EQ(sd.GetControl() & SE_SELF_RELATIVE, 0);
    EXPECT_EQ(sd.GetLength(), block.size());
    EXPECT_EQ(sd.owner(), kDomainAdmins);

    CSecurityDesc copy(sd);
    ASSERT_TRUE(copy.IsSelfRelative());
    const Bytes out = copy.GetSelfRelativeBytes();
    ASSERT_EQ(out.size(), block.size());
    EXPECT_EQ(copy.GetControl(), sd.GetControl() | SE_SELF_RELATIVE);
    // Laid out DACL first, then owner and group.
    EXPECT_EQ(read32(out, 16), 20u);
    // The 68-byte DACL now comes first, so the owner moves from 20 to 88.
    EXPECT_EQ(read32(out, 4), 20u + sample_dacl().to_bytes().size());
    EXPECT_EQ(read32(out, 12), 0u);
    // The two blocks order their parts differently, so they are compared by parsed parts and not
    // byte by byte.
    EXPECT_EQ(CSecurityDesc(out).GetAbsoluteParts(), CSecurityDesc(block).GetAbsoluteParts());

    // Converting in place must give the same layout as copying the absolute descriptor.
    sd.MakeSelfRelative();
    EXPECT_EQ(sd.GetSelfRelativeBytes(), out);
}

TEST(SecurityDescriptor, AbsolutePartsAreLaidOutAlignedWithAllFourParts)
{
    TAbsoluteSD parts;
    // SE_SELF_RELATIVE is set on purpose: it is accepted in the input, appears in the block, and
    // is gone from the parts read back.
    parts.control = SE_DACL_PRESENT | SE_SACL_PRESENT | SE_DACL_PROTECTED | SE_SELF_RELATIVE;
    parts.owner = kSystem;
    parts.group = kDomainAdmins;
    TAcl sacl;
    sacl.aces.push_back({0x02, 0xC0, Bytes{0x01, 0x02, 0x03}});  // odd size: ACL of 15 bytes
    parts.sacl = sacl.to_bytes();
    parts.dacl = sample_dacl().to_bytes();
    ASSERT_EQ(parts.sacl.size(), 15u);

    CSecurityDesc sd(parts);
    const Bytes out = sd.GetSelfRelativeBytes();
    EXPECT_EQ(out[2] | out[3] << 8, SE_DACL_PRESENT | SE_SACL_PRESENT | SE_DACL_PROTECTED | SE_SELF_RELATIVE);
    EXPECT_EQ(read32(out, 12), 20u);        // SACL
    EXPECT_EQ(read32(out, 16), 20u + 16);   // DACL after the SACL padded to 16
    // The SACL's 15 bytes are padded to 16, so the DACL starts at 36 and the owner at 36 + 68 =
    // 104; the group follows at 116.
    const uint32_t owner = 36 + uint32_t(parts.dacl.size());
    EXPECT_EQ(read32(out, 4), owner);
    EXPECT_EQ(read32(out, 8), owner + kSystem.size());
    EXPECT_EQ(out.size(), owner + kSystem.size() + kDomainAdmins.size());
    EXPECT_EQ(sd.GetLength(), out.size());

    TAbsoluteSD expected = parts;
    expected.control &= ~SE_SELF_RELATIVE;
    EXPECT_EQ(CSecurityDesc(out).GetAbsoluteParts(), expected);
    EXPECT_EQ(*CSecurityDesc(out).sacl(), sacl);
}

// By Windows rules a null DACL grants everyone full access and an empty one grants nobody any, so
// a conversion that merged them would change who gets in. Null is the present bit with offset 0;
// empty is the present bit with an 8-byte ACL holding no ACEs.
TEST(SecurityDescriptor, NullEmptyAndAbsentDaclStayDistinct)
{
    TAbsoluteSD absent;
    TAbsoluteSD null_dacl;
    null_dacl.control = SE_DACL_PRESENT;
    TAbsoluteSD empty_dacl;
    empty_dacl.control = SE_DACL_PRESENT;
    empty_dacl.dacl = TAcl{}.to_bytes();

    for (const TAbsoluteSD& parts : {absent, null_dacl, empty_dacl}) {
        const CSecurityDesc back(CSecurityDesc(parts).GetSelfRelativeBytes());
        EXPECT_EQ(back.dacl_present(), (parts.control & SE_DACL_PRESENT) != 0);
        EXPECT_EQ(back.GetAbsoluteParts().dacl, parts.dacl);
    }
    EXPECT_EQ(read32(CSecurityDesc(null_dacl).GetSelfRelativeBytes(), 16), 0u);
    EXPECT_TRUE(CSecurityDesc(empty_dacl).dacl()->aces.empty());
    EXPECT_FALSE(CSecurityDesc(null_dacl).dacl().has_value());
}

TEST(SecurityDescriptor, EmptyDescriptorIsHeaderOnly)
{
    CSecurityDesc sd;
    EXPECT_EQ(sd.GetLength(), 20u);
    EXPECT_EQ(sd.GetControl(), SE_SELF_RELATIVE);
    const Bytes out = sd.GetSelfRelativeBytes();
    EXPECT_EQ(CSecurityDesc(out).GetLength(), 20u);
}

TEST(SecurityDescriptor, BytesAfterTheLastPartAreDropped)
{
    Bytes block = directory_descriptor();
    const size_t size = block.size();
    block.insert(block.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    // The DACL ends the block at 144, so the length comes from the parts and not from the 149
    // bytes passed in.
    EXPECT_EQ(CSecurityDesc(block).GetSelfRelativeBytes(), Bytes(block.begin(), block.begin() + size));
}

TEST(SecurityDescriptor, AclOffsetWithoutPresentBitIsIgnored)
{
    // The same kind of offset fails for a part that is marked present, so this passes only if the
    // control bit is consulted before the offset.
    Bytes block = directory_descriptor();
    set32(block, 12, 0xFFFFFFF0);  // a SACL offset, but SE_SACL_PRESENT is clear
    CSecurityDesc sd(block);
    EXPECT_FALSE(sd.sacl_present());
    EXPECT_TRUE(sd.GetAbsoluteParts().sacl.empty());
}

TEST(SecurityDescriptor, MalformedBlocksAreRejected)
{
    const Bytes good = directory_descriptor();
    // Fixed positions in the good block: owner 20 to 47, group 48 to 75, DACL 76 to 143.
    const size_t owner = 20, dacl = 20 + 2 * kDomainAdmins.size();
    struct Case {
        const char* name;
        Bytes block;
        torva::HRESULT hr;
    };
    std::vector<Case> cases;
    // Each change is applied to a fresh copy of the good block, so a case carries its own defect
    // and no other.
    auto with = [&](const char* name, torva::HRESULT hr, auto change) {
        Bytes b = good;
        change(b);
        cases.push_back({name, b, hr});
    };
    cases.push_back({"shorter than the header", Bytes(good.begin(), good.begin() + 19), HR_INVALID_SECURITY_DESCR});
    cases.push_back({"cut inside the DACL", Bytes(good.begin(), good.end() - 1), HR_INVALID_ACL});
    // The owner starts at 20 but only 10 of its 28 bytes remain. The group offset, 48, is past the
    // end too, so the expected code also requires the owner to be checked first.
    cases.push_back({"cut inside the owner", Bytes(good.begin(), good.begin() + 30), HR_INVALID_SID});
    with("revision 2", HR_INVALID_SECURITY_DESCR, [](Bytes& b) { b[0] = 2; });
    with("not self-relative", HR_INVALID_SECURITY_DESCR, [](Bytes& b) { b[3] &= 0x7F; });
    with("owner offset past the end", HR_INVALID_SECURITY_DESCR, [&](Bytes& b) { set32(b, 4, uint32_t(b.size())); });
    // In 32 bits, adding the 8-byte SID header to this offset wraps round to 4, which a bounds
    // check done by addition would let through.
    with("owner offset huge", HR_INVALID_SECURITY_DESCR, [](Bytes& b) { set32(b, 4, 0xFFFFFFFC); });
    with("group offset inside the header", HR_INVALID_SECURITY_DESCR, [](Bytes& b) { set32(b, 8, 4); });
    with("owner with 16 sub-authorities", HR_INVALID_SID, [&](Bytes& b) { b[owner + 1] = 16; });
    with("owner revision 2", HR_INVALID_SID, [&](Bytes& b) { b[owner] = 2; });
    // The group is pointed at 132, the SID that ends the last ACE, and its count is raised from 1
    // to 5: it then needs 28 bytes where 12 are left.
    with("sub-authorities past the end", HR_INVALID_SID,
         [&](Bytes& b) { set32(b, 8, uint32_t(b.size() - 12)); b[b.size() - 11] = 5; });
    with("DACL offset past the end", HR_INVALID_SECURITY_DESCR, [](Bytes& b) { set32(b, 16, 0x7FFFFFFF); });
    with("DACL revision 1", HR_INVALID_ACL, [&](Bytes& b) { b[dacl] = 1; });
    // 68 becomes 72, so the ACL would end at 148 in a block of 144.
    with("AclSize past the end", HR_INVALID_ACL, [&](Bytes& b) { b[dacl + 2] += 4; });
    with("AclSize below its header", HR_INVALID_ACL, [&](Bytes& b) { b[dacl + 2] = 4; b[dacl + 3] = 0; });
    // The two real ACEs already fill all 68 bytes, leaving none for a third.
    with("more ACEs than bytes", HR_INVALID_ACL, [&](Bytes& b) { b[dacl + 4] = 3; });
    // An ACE is at least its own four-byte header; with size 0 a walk over the list would not
    // advance.
    with("ACE of size 0", HR_INVALID_ACL, [&](Bytes& b) { b[dacl + 8 + 2] = 0; b[dacl + 8 + 3] = 0; });
    // Setting the high byte turns the first ACE's size from 20 into 0x4014, far beyond the ACL.
    with("ACE past AclSize", HR_INVALID_ACL, [&](Bytes& b) { b[dacl + 8 + 3] = 0x40; });

    for (const Case& c : cases) EXPECT_EQ(error_of(c.block), c.hr) << c.name;
    // The unchanged block must pass, or the failures above would prove nothing about their
    // changes.
    EXPECT_EQ(error_of(good), torva::S_OK);
}

TEST(SecurityDescriptor, MalformedAbsolutePartsAreRejected)
{
    auto error_of_parts = [](const TAbsoluteSD& parts) {
        try {
            CSecurityDesc sd(parts);
        } catch (const torva::_com_error& e) {
            return e.Error();
        }
        return torva::S_OK;
    };
    TAbsoluteSD bad_revision;
    bad_revision.revision = 0;
    TAbsoluteSD long_owner;
    long_owner.owner = kSystem;
    // The count announces 12 bytes and the vector holds 13. A part given on its own must match its
    // SID's length exactly.
    long_owner.owner.push_back(0);
    TAbsoluteSD bad_dacl;
    bad_dacl.control = SE_DACL_PRESENT;
    bad_dacl.dacl = Bytes{2, 0, 8, 0, 1, 0, 0, 0};  // one ACE announced, none there
    TAbsoluteSD unused_dacl = bad_dacl;
    // Without the present bit the same bad DACL is neither validated nor kept.
    unused_dacl.control = 0;

    EXPECT_EQ(error_of_parts(bad_revision), HR_INVALID_SECURITY_DESCR);
    EXPECT_EQ(error_of_parts(long_owner), HR_INVALID_SID);
    EXPECT_EQ(error_of_parts(bad_dacl), HR_INVALID_ACL);
    EXPECT_EQ(error_of_parts(unused_dacl), torva::S_OK);
    EXPECT_TRUE(CSecurityDesc(unused_dacl).GetAbsoluteParts().dacl.empty());
}

TEST(SecurityDescriptor, AclRoundTripsThroughItsBytes)
{
    const TAcl acl = sample_dacl();
    const Bytes bytes = acl.to_bytes();
    EXPECT_EQ(bytes[0], ACL_REVISION_DS);
    // The AclSize field must cover the whole list, header included: 68 here.
    EXPECT_EQ(size_t(bytes[2] | bytes[3] << 8), bytes.size());
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(TAcl::parse(bytes), acl);
}
