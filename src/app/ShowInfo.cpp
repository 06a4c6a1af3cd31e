// -g: the header records of an existing backup file, printed to the console.

#include "app/Commands.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Strings.h"
#include "support/Value.h"

namespace bcp {

void ShowInfo(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace)
{
    // Held as a reader; the handle releases the storage (and closes the file)
    // on every way out.
    SmartPtr<IReader> reader(new CFileStorage(filePath, false, trace));

    const TSchemaVersion version = reader->GetSchemaVersion();
    ConsoleWrite(u"\nSchema version: " + torva::itow(version.Major, 10) + u"." + torva::itow(version.Minor, 10));

    const torva::_time_t date = reader->GetBackupDate();
    ConsoleWrite(u"\nBackup date: " + torva::SystemTime2Iso8601Time(date.systemtime()));

    const TDomainInfo info = reader->GetDomainInfo();
    ConsoleWrite(u"\nDomain info:");
    // The texts come from the file: shown with control characters escaped.
    ConsoleWrite(u"\n\t name:\t" + EscapeControls(info.name));
    ConsoleWrite(u"\n\t id:\t" + EscapeControls(info.id));
    ConsoleWrite(u"\n\t dn:\t" + EscapeControls(info.dn));
    ConsoleWrite(u"\n\t cn:\t" + EscapeControls(info.cn));
}

} // namespace bcp
