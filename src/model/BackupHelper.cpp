#include "model/BackupHelper.h"

#include "support/Base64.h"
#include "support/Guard.h"
#include "support/Sid.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

using torva::Guard;

// An attribute that holds no value has the empty text, and the empty text
// gives back no value, for every type: a backup of an attribute that the
// server does not hold must not make a restore write one.

std::u16string SidValueToText(attr_value value)
{
    const auto& data = value.data();
    if (data.empty()) return {};
    return torva::CSid(data.data(), data.size()).toString();
}

std::u16string GuidValueToText(attr_value value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    return torva::CGuid(value.as_guid()).toString();
}

std::u16string StringValueToText(attr_value value) { return value.as_string(); }

std::u16string BlobValueToText(attr_value value)
{
    const auto& data = value.data();
    if (data.empty()) return {};
    return torva::as_wstring(torva::base64::Encode(data.data(), data.size()), 0);
}

std::u16string IntValueToText(attr_value value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    return torva::itow(value.as_int(), 10);
}

std::u16string BoolValueToText(attr_value value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    return value.as_bool() ? u"true" : u"false";
}

attr_value SidTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(StringToSid(text));
}

attr_value GuidTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(torva::CGuid(text).GetGuid());
}

attr_value StringTextToValue(std::u16string text)
{
    // The UTF-8 text exactly, without a terminating zero byte: a server keeps
    // "abc\0" as a value different from "abc".
    if (text.empty()) return attr_value(nullptr);
    return attr_value(text.c_str());
}

attr_value MultiStringTextToValue(std::vector<std::u16string> texts) { return attr_value(texts); }

attr_value BlobTextToValue(std::u16string text)
{
    return attr_value(torva::base64::Decode(torva::as_string(text, 0)));
}

attr_value IntTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(static_cast<int32_t>(torva::wtoi(text)));
}

attr_value BoolTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(text == u"true");
}

bool ValueToText(EType type, const attr_value& value, std::u16string& text)
{
    switch (type) {
    case EType::SID: text = SidValueToText(value); return true;
    case EType::GUID: text = GuidValueToText(value); return true;
    case EType::String: text = StringValueToText(value); return true;
    case EType::Blob: text = BlobValueToText(value); return true;
    case EType::Int: text = IntValueToText(value); return true;
    case EType::Bool: text = BoolValueToText(value); return true;
    default: return false;
    }
}

bool TextToValue(EType type, const std::u16string& text, attr_value& value)
{
    switch (type) {
    case EType::SID: value = SidTextToValue(text); return true;
    case EType::GUID: value = GuidTextToValue(text); return true;
    case EType::String: value = StringTextToValue(text); return true;
    case EType::Blob: value = BlobTextToValue(text); return true;
    case EType::Int: value = IntTextToValue(text); return true;
    case EType::Bool: value = BoolTextToValue(text); return true;
    default: return false;
    }
}

torva::GUID GuidFromString(const std::u16string& text)
{
    if (text.empty())
        Guard::ThrowArgumentException(u"guid", u"Empty string", GUARD_SOURCE("BackupHelper", "GuidFromString"));
    torva::GUID guid;
    if (!torva::CGuid::parse36(text, guid))
        Guard::ThrowInvalidOperationException(u"UuidFromStringW", GUARD_SOURCE("BackupHelper", "GuidFromString"));
    return guid;
}

std::u16string StringFromGuid(const torva::GUID& guid) { return torva::CGuid::format36(guid, false); }

std::vector<uint8_t> StringToSid(const std::u16string& text)
{
    std::vector<uint8_t> sid;
    uint32_t error = 0;
    if (!torva::ConvertStringSidToSid(text, sid, error) || !torva::IsValidSid(sid.data(), sid.size())) {
        if (error == 0) error = torva::ERROR_INVALID_SID;
        Guard::ThrowSystemException(error, GUARD_SOURCE("BackupHelper", "StringToSid"));
    }
    return sid;
}

std::u16string LeftText(const std::u16string& text, size_t n) { return text.substr(0, n); }

std::u16string TypeToText(EType type)
{
    switch (type) {
    case EType::SID: return u"SID";
    case EType::GUID: return u"GUID";
    case EType::String: return u"String";
    case EType::MultiString: return u"MultiString";
    case EType::Blob: return u"Blob";
    case EType::Int: return u"Int";
    case EType::Bool: return u"Bool";
    default: return u"Unknown";
    }
}

void DumpDomain(SmartPtr<torva::ITraceService> trace, const TDomainInfo& info)
{
    if (trace)
        trace->TraceW(torva::TRC_INFO, u"[DumpDomain] Domain Info: id: %s dn: %s cn: %s name: %s", info.id, info.dn,
                      info.cn, info.name);
}

void DumpUnit(SmartPtr<torva::ITraceService> trace, const CUnit& unit, const TSchema& schema)
{
    const bool enabled = trace && trace->IsEnabled();
    if (enabled) trace->TraceW(torva::TRC_INFO, u"[DumpUnit] CUnit: %s", unit.m_name);
    const auto type = schema.find(unit.m_name);
    if (type == schema.end())
        Guard::ThrowIndexOutOfRangeException(u"unit.m_name", u"", GUARD_SOURCE("BackupHelper", "DumpUnit"));
    for (const auto& [name, info] : type->second.attributes) {
        const auto attribute = unit.m_attributes.find(name);
        if (attribute == unit.m_attributes.end()) continue;
        std::u16string text;
        if (info.type == EType::MultiString) {
            if (!enabled) continue;
            for (const auto& s : attribute->second.as_strings()) text += LeftText(s, 50) + u";";
        } else if (!enabled) {
            // Nothing to write; only an unknown type still has to fail.
            if (info.type < EType::SID || info.type > EType::Bool)
                Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                              GUARD_SOURCE("BackupHelper", "DumpUnit"));
            continue;
        } else if (!ValueToText(info.type, attribute->second, text)) {
            Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                          GUARD_SOURCE("BackupHelper", "DumpUnit"));
        }
        trace->TraceW(torva::TRC_INFO, u"[DumpUnit] \t%s: %s", name, LeftText(text, 256));
    }
}

void DumpSchema(SmartPtr<torva::ITraceService> trace, const TSchema& schema)
{
    if (!trace || !trace->IsEnabled()) return;
    trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Schema");
    for (const auto& [typeName, unitInfo] : schema) {
        trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Unit: %s", typeName);
        trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Prefix: %s DN: %s", unitInfo.prefix, unitInfo.dn);
        for (const auto& [name, info] : unitInfo.attributes)
            trace->TraceW(torva::TRC_INFO, u"[DumpSchema] \tAttribute name: %s, type: %s, PK: %s", name,
                          TypeToText(info.type), info.pk ? u"true" : u"false");
    }
}

} // namespace bcp
