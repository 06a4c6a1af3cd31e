/*
 * Composes the messages of the support library's exceptions and throws them. The throws that take
 * a description pass it with the source pairs to ComposeMessage; ThrowSystemException builds its
 * text from a numeric code and SystemErrorText instead. Both ways end in the suffix made by
 * location, so every message closes with function, file and line. No state is shared between
 * calls.
 */
#include "support/Guard.h"

#include "support/Format.h"
#include "support/Text.h"

namespace torva {

namespace {
// Reads just the value half of each pair. The labels in first are not checked, so the order of the
// arguments alone decides which is the file, the line and the function.
std::string location(const TSourcePair& file, const TSourcePair& line, const TSourcePair& function)
{
    return nformat(" (%s, %s:%u)", function.second.as_string(), file.second.as_string(), line.second.as_ulong());
}
} // namespace

std::string Guard::ComposeMessage(const std::u16string& item, const std::u16string& description,
                                  const TSourcePair& file, const TSourcePair& line, const TSourcePair& function)
{
    std::string text = to_utf8(item);
    // The separator depends on text before anything is appended: "index" and "too large" give
    // "index: too large", an empty item leaves "too large", and an empty description leaves the
    // item alone.
    if (!description.empty()) text += (text.empty() ? "" : ": ") + to_utf8(description);
    return text + location(file, line, function);
}

void Guard::ThrowArgumentException(const std::u16string& item, const std::u16string& description,
                                   const TSourcePair& file, const TSourcePair& line, const TSourcePair& function)
{
    throw CArgumentException(ComposeMessage(item, description, file, line, function));
}

// A handler for CArgumentException catches this type too, so a handler for the narrower type has
// to stand before it.
void Guard::ThrowArgumentOutOfRangeException(const std::u16string& item, const std::u16string& description,
                                             const TSourcePair& file, const TSourcePair& line,
                                             const TSourcePair& function)
{
    throw CArgumentOutOfRangeException(ComposeMessage(item, description, file, line, function));
}

// The type derives directly from CException, so unlike the out-of-range argument exception it
// passes by a handler for CArgumentException.
void Guard::ThrowIndexOutOfRangeException(const std::u16string& item, const std::u16string& description,
                                          const TSourcePair& file, const TSourcePair& line,
                                          const TSourcePair& function)
{
    throw CIndexOutOfRangeException(ComposeMessage(item, description, file, line, function));
}

// The empty item makes the message start with the description, without a leading ": ".
void Guard::ThrowInvalidOperationException(const std::u16string& description, const TSourcePair& file,
                                           const TSourcePair& line, const TSourcePair& function)
{
    throw CInvalidOperationException(ComposeMessage(u"", description, file, line, function));
}

void Guard::ThrowInvalidOperationException(const std::u16string& item, const std::u16string& description,
                                           const TSourcePair& file, const TSourcePair& line,
                                           const TSourcePair& function)
{
    throw CInvalidOperationException(ComposeMessage(item, description, file, line, function));
}

// Handlers for CInvalidOperationException also catch this type; code that tells an abort from
// other invalid operations must test for the derived type first.
void Guard::ThrowAbortOperationException(const std::u16string& item, const std::u16string& description,
                                         const TSourcePair& file, const TSourcePair& line,
                                         const TSourcePair& function)
{
    throw CAbortOperationException(ComposeMessage(item, description, file, line, function));
}

// Code 5 gives "Error 0x00000005: Access is denied." and then the location; a code without a known
// text has just the number before it. The exception also carries the raw code, so a handler can
// branch on code() rather than on the message.
void Guard::ThrowSystemException(uint32_t code, const TSourcePair& file, const TSourcePair& line,
                                 const TSourcePair& function)
{
    std::string text = nformat("Error 0x%08X", code);
    const std::string known = SystemErrorText(code);
    if (!known.empty()) text += ": " + known;
    throw ESystemException(code, text + location(file, line, function));
}

// The whole 32-bit value is matched and nothing is unwrapped: 5 and 0x80030005 have entries of
// their own, while 0x80070005 has none and yields an empty string.
std::string SystemErrorText(uint32_t code)
{
    switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 13: return "The data is invalid.";
    case 234: return "More data is available.";
    case 1337: return "The security ID structure is invalid.";
    case 0x80004003: return "Invalid pointer.";
    case 0x80004005: return "Unspecified error.";
    case 0x8007000E: return "Not enough memory.";
    case 0x80030002: return "The file could not be found.";
    case 0x80030003: return "The path could not be found.";
    case 0x80030005: return "Access denied.";
    case 0x80030008: return "There is insufficient memory available to complete the operation.";
    case 0x8003001D: return "A disk error occurred during a write operation.";
    case 0x8003001E: return "A disk error occurred during a read operation.";
    case 0x80030020: return "A share violation has occurred.";
    case 0x80030021: return "A lock violation has occurred.";
    case 0x80030050: return "The file already exists.";
    case 0x80030057: return "Invalid parameter.";
    case 0x80030070: return "There is insufficient disk space to complete the operation.";
    case 0x800300FB: return "The file is not a valid compound file.";
    case 0x800300FC: return "The name is not valid.";
    case 0x80030109: return "The compound file is corrupt.";
    // ThrowSystemException tests for this empty result to leave out the ": " part.
    default: return {};
    }
}

} // namespace torva
