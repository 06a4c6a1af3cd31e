#pragma once
// The names a backup file is made of and the limits of what it may hold:
// header records at the root, one storage per unit type, one XML stream per
// unit. The writer, the restore's reader and the test of a file use these
// and no literals of their own.

#include <cstddef>

namespace bcp::backup_format {

// Header records: streams in the root storage.
inline constexpr char16_t kDateRecord[] = u"Date";
inline constexpr char16_t kDomainRecord[] = u"DomainInfo";
inline constexpr char16_t kVersionRecord[] = u"SchemeVersion";
// The names of the type storages, separated by kStorageNameSeparator.
inline constexpr char16_t kStorageNamesRecord[] = u"AdditionalInfo";
inline constexpr char16_t kStorageNameSeparator[] = u";";

inline constexpr const char16_t* kHeaderRecords[] = {kDateRecord, kDomainRecord, kVersionRecord,
                                                      kStorageNamesRecord};

// <Version><Major>7</Major><Minor>17</Minor></Version>
inline constexpr char16_t kVersionElement[] = u"Version";
inline constexpr char16_t kMajorElement[] = u"Major";
inline constexpr char16_t kMinorElement[] = u"Minor";

// <DomainInfo><cn/><dn/><id/><name/></DomainInfo>
inline constexpr char16_t kDomainElement[] = u"DomainInfo";
inline constexpr char16_t kDomainCnElement[] = u"cn";
inline constexpr char16_t kDomainDnElement[] = u"dn";
inline constexpr char16_t kDomainIdElement[] = u"id";
inline constexpr char16_t kDomainNameElement[] = u"name";

// <Unit type="computer"><attribute>text</attribute>
//   <multi-string attribute><string>text</string>...</multi-string attribute></Unit>
inline constexpr char16_t kUnitElement[] = u"Unit";
inline constexpr char16_t kTypeAttribute[] = u"type";
inline constexpr char16_t kStringElement[] = u"string";

// Unit, attribute, string: nothing the writer makes nests deeper, so a
// deeper unit is damaged (or crafted) and refused before any value is read.
inline constexpr size_t kMaxUnitDepth = 3;

// The largest LDAP request a directory server takes by default: AD LDS
// refuses (and drops the connection on) a request above its
// MaxReceiveBuffer of 10,485,760 bytes; the test fixture's server takes
// 16 MiB, so the smaller one decides. A restore writes a unit in one
// request, so the values of one unit together must stay below it.
inline constexpr size_t kMaxRequestBytes = 10485760;

} // namespace bcp::backup_format
