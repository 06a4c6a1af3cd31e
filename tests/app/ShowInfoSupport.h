#pragma once
// What the -g tests share: a backup file's header written with given
// records, and the text -g prints for it.

#include <string>

#include "AppTestSupport.h"
#include "app/Commands.h"
#include "storage/FileStorage.h"
#include "support/Console.h"

namespace showinfotest {

inline const bcp::TDomainInfo kDomain{u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"Security <&> \"Domain\"",
                                      u"tarnwick.example/Security", u"DC=Security,DC=Tarnwick"};

inline void WriteHeader(const std::string& path, const bcp::TDomainInfo& domain, bcp::TSchemaVersion version = {7, 17})
{
    apptest::WriteBackupFile(path, domain, {}, version);
}

inline std::string ShowInfoText(const std::string& path)
{
    bcp::CStringConsole console;
    bcp::CConsoleRedirect redirect(console);
    bcp::ShowInfo(torva::from_utf8(path), nullptr);
    return console.Text();
}

inline const char* const kExpected =
    "\nSchema version: 7.17"
    "\nBackup date: 2026-12-18T12:53:55.123Z"
    "\nDomain info:"
    "\n\t name:\tSecurity <&> \"Domain\""
    "\n\t id:\t{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"
    "\n\t dn:\tDC=Security,DC=Tarnwick"
    "\n\t cn:\ttarnwick.example/Security";

} // namespace showinfotest
