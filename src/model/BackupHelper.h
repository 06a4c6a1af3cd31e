#pragma once
// Text forms of attribute values, GUID and SID text functions and trace
// dumps.

#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "support/Guid.h"
#include "support/Trace.h"

namespace bcp {

// Value to text, by attribute type.
std::u16string SidValueToText(const attr_value& value);
std::u16string GuidValueToText(const attr_value& value);
std::u16string StringValueToText(const attr_value& value);
std::u16string BlobValueToText(const attr_value& value);
std::u16string IntValueToText(const attr_value& value);
std::u16string BoolValueToText(const attr_value& value);

// Text to value, by attribute type.
attr_value SidTextToValue(std::u16string text);
attr_value GuidTextToValue(std::u16string text);
attr_value StringTextToValue(std::u16string text);
attr_value MultiStringTextToValue(std::vector<std::u16string> texts);
attr_value BlobTextToValue(std::u16string text);
attr_value IntTextToValue(std::u16string text);
attr_value BoolTextToValue(std::u16string text);

// The text form of a single-text type (every type but MultiString); false
// for MultiString and unknown types.
bool ValueToText(EType type, const attr_value& value, std::u16string& text);
// The value of a single-text type from its text; false for MultiString and
// unknown types.
bool TextToValue(EType type, const std::u16string& text, attr_value& value);

// Why the value, of an attribute of type type, would not come back exactly
// from its text form in a backup file; empty when it would. One zero byte
// at the end of a string is the terminator some writers store, not text,
// and is not counted as lost.
std::u16string InexactTextForm(EType type, const attr_value& value);

torva::GUID GuidFromString(const std::u16string& text);
std::u16string StringFromGuid(const torva::GUID& guid);
std::vector<uint8_t> StringToSid(const std::u16string& text);

std::u16string LeftText(const std::u16string& text, size_t n);
std::u16string TypeToText(EType type);

// The dumps take their data by reference: they only read it, and a unit is
// dumped on every save.
void DumpDomain(SmartPtr<torva::ITraceService> trace, const TDomainInfo& info);
void DumpUnit(SmartPtr<torva::ITraceService> trace, const CUnit& unit, const TSchema& schema);
void DumpSchema(SmartPtr<torva::ITraceService> trace, const TSchema& schema);

} // namespace bcp
