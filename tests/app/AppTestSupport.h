#pragma once
// Helpers of the front-end tests: scratch folders, settings files, the
// expected console texts.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/Environment.h"
#include "common/RecordingTrace.h"
#include "common/TempDir.h"
#include "app/Quillory.h"
#include "common/Utf16Le.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Text.h"

namespace apptest {

using testcommon::CTempDir;

// What a run of the tool's entry printed and returned.
struct TRun {
    int code = -1;
    std::string out, err;
};

// Runs the tool's entry with the real commands, its console and
// explanations captured.
inline TRun Tool(const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"quillory"};
    full.insert(full.end(), args.begin(), args.end());
    bcp::CStringConsole out, err;
    TRun run;
    {
        bcp::CConsoleRedirect redirect(out);
        bcp::CExplainRedirect explain(err);
        run.code = bcp::QuilloryMain(full, nullptr);
    }
    run.out = out.Text();
    run.err = err.Text();
    return run;
}

using testcommon::CEnvVar;

// hex(2): text of a wide string with its terminating zero, as regedit writes it.
inline std::string Hex2(const std::u16string& text, bool terminate = true)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string t = text;
    if (terminate) t.push_back(u'\0');
    std::string out = "hex(2):";
    for (size_t i = 0; i < t.size(); ++i) {
        for (int b = 0; b < 2; ++b) {
            const unsigned byte = (t[i] >> (8 * b)) & 0xFF;
            if (i != 0 || b != 0) out += ',';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

inline std::string Dword(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return buf;
}

// A settings file with the given "name"=data lines in the LDS key.
inline std::string LdsRegistry(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Tarnwick 5\\LDS]\r\n";
    for (const auto& [name, data] : values) text += "\"" + name + "\"=" + data + "\r\n";
    return text;
}

// Writes a backup file through the file storage, as a backup does: a fixed
// backup date (2026-12-18T12:53:55.123Z), the domain record, the schema
// version and the units in the order given.
inline void WriteBackupFile(const std::string& path, const bcp::TDomainInfo& domain,
                            const std::vector<bcp::CUnit>& units, bcp::TSchemaVersion version = {7, 17})
{
    SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(torva::from_utf8(path), false, nullptr));
    writer->SetBackupDate(torva::_time_t(1797598435123));
    writer->SetDomainInfo(domain);
    writer->SetSchemaVersion(version, false);
    for (const bcp::CUnit& unit : units) writer->Save(unit, true);
    writer->Flush(false);
}

inline std::string Utf16LeWithBom(const std::string& utf8)
{
    return "\xFF\xFE" + testcommon::Utf16LeBytes(torva::from_utf8(utf8));
}

// The console texts the tool must print, written out here on their own so
// that a slip in the program's copy shows.
inline const std::string kBanner = "Tarnwick LDS backup and restore\n";
inline const std::string kAbortBanner = "\n\n\t\t\t\t\tERROR!\n\t\t\t\t   PROCESS ABORTED!\n\n";
inline const std::string kUsage =
    "\nUsing:"
    "\n\tQuillory -b|-r|-g -f <backup file name>"
    "\n\t          [[-l <lds address>:<lds port>]|[-ls <lds address>:<lds SSLport>]]"
    "\n\t          [-un <user name> -up <user password>]"
    "\nParameters:"
    "\n\t-b                           Use to backup server data to file"
    "\n\t-r                           Use to restore server data to file"
    "\n\t-g                           Use to get information about backup"
    "\n\t-f  <backup file name>       Specify backup file name"
    "\n\t-l  <lds address>:<port>     Specify address and port for LDS server"
    "\n\t-ls <lds address>:<SSL port> Specify address and SSL port for LDS server"
    "\n\t-un <user name>              Specify the user name to connect with LDS server"
    "\n\t-up <user password>          Specify the user password to connect with LDS "
    "\n\t-dl                          Specify to remove objects from the server, "
    "\n\t                             if they are not existing in the file."
    "\n\t                             By default, objects are not removed"
    "\n\t-cb                          Specify to not create objects from the backup, "
    "\n\t                             if they are not existing on the server."
    "\n\t                             By default, objects are created"
    "\n\t-rf                          Specify to rewrite existing backup file."
    "\n\t                             By default, file is not rewrite"
    "\n\t                             ATTENTION! With this flag existing file"
    "\n\t                             with same name will be deleted!";

// A run's console text ends its last line: the line break the tool adds
// when the last text written did not end with one.
inline std::string EndingTheLine(std::string text)
{
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

using testcommon::CRecordingTrace;

} // namespace apptest
