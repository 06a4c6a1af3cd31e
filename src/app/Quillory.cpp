#include "app/Quillory.h"

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <exception>
#include <optional>

#include "app/BuildVersion.h"
#include "app/Commands.h"
#include "app/LdsConnect.h"
#include "app/Options.h"
#include "ldap/Errors.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Secret.h"
#include "support/Strings.h"
#include "support/Text.h"

using namespace torva;

namespace bcp {

namespace {


constexpr const char16_t* kUsage =
    u"\nUsing:"
    u"\n\tQuillory -b|-r|-g -f <backup file name>"
    u"\n\t          [[-l <lds address>:<lds port>]|[-ls <lds address>:<lds SSLport>]]"
    u"\n\t          [-un <user name> -up <user password>]"
    u"\nParameters:"
    u"\n\t-b                           Use to backup server data to file"
    u"\n\t-r                           Use to restore server data to file"
    u"\n\t-g                           Use to get information about backup"
    u"\n\t-f  <backup file name>       Specify backup file name"
    u"\n\t-l  <lds address>:<port>     Specify address and port for LDS server"
    u"\n\t-ls <lds address>:<SSL port> Specify address and SSL port for LDS server"
    u"\n\t-un <user name>              Specify the user name to connect with LDS server"
    u"\n\t-up <user password>          Specify the user password to connect with LDS "
    u"\n\t-dl                          Specify to remove objects from the server, "
    u"\n\t                             if they are not existing in the file."
    u"\n\t                             By default, objects are not removed"
    u"\n\t-cb                          Specify to not create objects from the backup, "
    u"\n\t                             if they are not existing on the server."
    u"\n\t                             By default, objects are created"
    u"\n\t-rf                          Specify to rewrite existing backup file."
    u"\n\t                             By default, file is not rewrite"
    u"\n\t                             ATTENTION! With this flag existing file"
    u"\n\t                             with same name will be deleted!";

bool FileExists(const std::u16string& path)
{
    struct stat st {};
    return ::stat(to_utf8(path).c_str(), &st) == 0;
}

// How the LDAP layer's failure text names the client's time-out (-5).
constexpr std::string_view kTimedOutCode = "Code: 4294967291,";

const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

// A message, the usage text and the usage exit code.
int UsageError(std::u16string_view message)
{
    ConsoleWrite(message);
    PrintUsage();
    return EXIT_USAGE;
}

int ReportException(int code, const char* kind, const std::exception& e, const SmartPtr<ITraceService>& trace)
{
    PrintAbortBanner();
    ConsoleWriteA(kind);
    // A message may carry a server's text or a value from a file.
    ConsoleWriteA(EscapeControls(std::string_view(e.what())));
    if (trace) trace->TraceA(TRC_ERROR, "[wmain] Exception: %s", e.what());
    return code;
}

bool IsToolOption(const std::u16string& arg)
{
    static const char16_t* const names[] = {u"-b",  u"-r",  u"-g",  u"-t",  u"-x",  u"-f",     u"-l",
                                            u"-ls", u"-un", u"-up", u"-dl", u"-cb", u"-rf",    u"-is",
                                            u"-h",  u"--help", u"--version", u"-n"};
    for (const char16_t* name : names)
        if (arg == name) return true;
    return false;
}

// Every value of -up, and the argument right after each -up unless it is one
// of the tool's options: a password such as "-Secret1" parses as an option
// but is a password all the same.
std::vector<size_t> PasswordArguments(const std::vector<std::u16string>& args, const COptionTable& options)
{
    std::vector<size_t> indices = options.ValueArgumentIndices(u"-up");
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == u"-up" && !IsToolOption(args[i + 1])) indices.push_back(i + 1);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

bool NamesPasswordOption(const std::vector<std::string>& args)
{
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "-up") != args.end();
}

// The commands and options beyond the usage text, printed after it by --help.
constexpr const char16_t* kMoreUsage =
    u"\n\t-is                          Specify to restore although the schema versions"
    u"\n\t                             of file and server differ"
    u"\n\t-n                           With -r: show what a restore would change,"
    u"\n\t                             and change nothing"
    u"\n\t-t                           Test a backup file; no server is contacted"
    u"\n\t-x                           Export a backup file as LDIF to standard output;"
    u"\n\t                             no server is contacted"
    u"\n\t-h, --help                   Print this text"
    u"\n\t--version                    Print the version and the commit built from"
    u"\n\tQuillory -t|-x -f <backup file name>"
    u"\n\tQuillory -r -n -f <backup file name> [the options of -r]"
    u"\nPrecedence: -g, then -t, then -x, then -b, then -r."
    u"\nExit codes: 0 completed; 1 usage, option, file state or settings; 2 argument,"
    u"\n\t3 index out of range, 4 invalid operation, 5 system failure, 10 other failure"
    u"\n\t(LDAP included), 100 unknown failure; 6 backup file damaged (-t, -r)."
    u"\nSettings file: QUILLORY_REGISTRY (default /etc/quillory/registry.reg)."
    u"\nSee quillory(1).\n";

// --help or -h: the usage and what it leaves out, exit 0; --version: the
// version and commit, exit 0. -1 when neither is asked for. Passwords on
// the command line are wiped as on every other path.
int AnswerHelpOrVersion(const std::vector<std::string>& args, const TArgumentWiper& wipe)
{
    bool help = false, version = false;
    for (size_t i = 1; i < args.size(); ++i) {
        help = help || args[i] == "--help" || args[i] == "-h";
        version = version || args[i] == "--version";
    }
    if (!help && !version) return -1;
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) wide.push_back(from_utf8(arg));
    COptionTable options;
    options.Parse(wide);
    for (const size_t index : PasswordArguments(wide, options)) {
        if (wipe) wipe(index);
        WipeText(wide[index]);
    }
    if (help) {
        PrintUsage();
        ConsoleWrite(kMoreUsage);
    } else {
        ConsoleWriteA(std::string("quillory ") + QuilloryVersion() + " (" + QuilloryCommit() + ")\n");
    }
    return EXIT_COMPLETED;
}

// Whether the command of the run is -x, which -g and -t win over.
bool IsExport(const std::vector<std::string>& args)
{
    std::vector<std::u16string> wide;
    for (const std::string& a : args) wide.push_back(from_utf8(a));
    COptionTable options;
    options.Parse(wide);
    return options.IsPresent(u"-x") && !options.IsPresent(u"-g") && !options.IsPresent(u"-t");
}

// One run after the banner: reads and checks the options, takes the password
// out of the command line, finds the server, echoes the settings and runs
// the command. Every failure that leaves here is reported by the caller.
int Run(const std::vector<std::string>& args, const SmartPtr<ITraceService>& trace, const TArgumentWiper& wipe,
        const TCommandSet& commands)
{
    // No core file may carry the password while the command line holds it.
    std::optional<CNoCoreDumps> commandLineGuard;
    if (NamesPasswordOption(args)) commandLineGuard.emplace();

    std::vector<std::u16string> wide;
    wide.reserve(args.size());
    bool allUtf8 = true;
    for (size_t i = 0; i < args.size(); ++i) {
        wide.push_back(from_utf8(args[i]));
        std::string back = to_utf8(wide.back());
        if (i > 0 && back != args[i]) allUtf8 = false;
        WipeText(back);
    }

    COptionTable options;
    const size_t count = options.Parse(wide);
    // The password is taken out of the command line at once; every other
    // copy of it there is wiped.
    CSecretText password;
    bool passwordRead = false;
    {
        const std::vector<size_t> secret = PasswordArguments(wide, options);
        if (wipe)
            for (const size_t index : secret) wipe(index);
        if (options.IsPresent(u"-up")) {
            try {
                password.Assign(options.GetFirstValue(u"-up"));
                passwordRead = true;
            } catch (const COptionValueMissing&) {
            }
        }
        for (const size_t index : secret) WipeText(wide[index]);
        options.WipeValues(u"-up");
        commandLineGuard.reset();
    }
    if (count == 0) {
        PrintUsage();
        return EXIT_USAGE;
    }
    // A text that is not UTF-8 would reach the file system or the server
    // altered, naming another file or making a wrong login.
    if (!allUtf8) return UsageError(u"\nThe command line holds text that is not valid UTF-8!");

    if (!options.IsPresent(u"-f")) return UsageError(u"\nThe backup file path is missing!");
    std::u16string filePath;
    try {
        filePath = options.GetFirstValue(u"-f");
    } catch (const COptionValueMissing&) {
        return UsageError(u"Parameters reading failed!");
    }
    // Refused, not cut: a cut path names another file, which -rf would replace.
    if (filePath.size() > kMaxParameterLength)
        return UsageError(u"\nThe backup file path is longer than 259 characters!");

    if (options.IsPresent(u"-g")) {
        if (!FileExists(filePath)) {
            ConsoleWrite(u"\n\nFile with the specified name does not exist!\n\n");
            return EXIT_USAGE;
        }
        commands.showInfo(filePath, trace);
        return EXIT_COMPLETED;
    }

    // -t and -x read the file alone, as -g does; -g wins over -t, -t over -x.
    if (options.IsPresent(u"-t") || options.IsPresent(u"-x")) {
        if (!FileExists(filePath)) {
            ConsoleWrite(u"\n\nFile with the specified name does not exist!\n\n");
            return EXIT_USAGE;
        }
        const bool sound = options.IsPresent(u"-t") ? commands.testFile(filePath, trace)
                                                     : commands.exportFile(filePath, trace);
        return sound ? EXIT_COMPLETED : EXIT_DAMAGED;
    }

    if (!options.IsPresent(u"-r") && !options.IsPresent(u"-b")) return UsageError(u"\nThe command is missing!");

    TRunSettings settings;
    settings.filePath = filePath;
    settings.command = options.IsPresent(u"-b") ? u"Backup" : u"Restore";
    const bool backup = options.IsPresent(u"-b");

    if (!options.IsPresent(u"-l") && !options.IsPresent(u"-ls")) {
        try {
            settings.connection = GetLdsConnection();
        } catch (...) {
            if (const std::string why = LdsSettingsFailure(); !why.empty()) ConsoleExplainA(why);
            return UsageError(u"\nUnable to read LDS-parameters");
        }
    } else {
        try {
            const bool ssl = options.IsPresent(u"-ls");
            settings.connection = GetLdsConnectionFromString(options.GetFirstValue(ssl ? u"-ls" : u"-l"), ssl);
        } catch (const CConnectionValueError& e) {
            ConsoleExplainA(std::string(options.IsPresent(u"-ls") ? "-ls" : "-l") + ": " + e.what());
            return UsageError(u"Lds connection info incorrect!");
        } catch (const std::exception& e) {
            const std::string text = e.what();
            if (text.empty()) return UsageError(u"Lds connection info incorrect!");
            return UsageError(u"Lds connection info incorrect! " + as_wstring(text));
        } catch (...) {
            return UsageError(u"Lds connection info incorrect!");
        }
    }

    if (options.IsPresent(u"-un") && options.IsPresent(u"-up")) {
        try {
            settings.userName = options.GetFirstValue(u"-un");
            if (!passwordRead) throw COptionValueMissing();
            settings.password = password;
        } catch (const COptionValueMissing&) {
            settings.userName.clear();
            settings.password.Wipe();
            ConsoleWrite(u"\nUser parameters reading fail! Use current user.");
        }
        // Refused, not cut: a cut name or password only makes a failed login.
        if (settings.userName.size() > kMaxParameterLength)
            return UsageError(u"\nThe user name is longer than 259 characters!");
        if (settings.password.size() > kMaxParameterLength)
            return UsageError(u"\nThe user password is longer than 259 characters!");
    }

    // Without -un the password is not used: no copy is kept.
    password.Wipe();

    settings.deleteExcess = options.IsPresent(u"-dl");
    settings.createMissing = !options.IsPresent(u"-cb");
    settings.rewrite = options.IsPresent(u"-rf");
    settings.ignoreSchemaDifference = options.IsPresent(u"-is");
    settings.previewOnly = !backup && options.IsPresent(u"-n");

    if (backup && !settings.rewrite && FileExists(filePath)) {
        ConsoleWrite(u"\n\nBACKUP ABORTED!");
        ConsoleWrite(u"\nFile with the specified name exists!\n\n");
        return EXIT_USAGE;
    }
    if (!backup && !FileExists(filePath)) {
        ConsoleWrite(u"\n\nRESTORE ABORTED!");
        ConsoleWrite(u"\nFile with the specified name does not exist!\n\n");
        return EXIT_USAGE;
    }

    const LdsConnectionInfo& conn = settings.connection;
    std::u16string echo = u"\nCommand: " + settings.command;
    echo += u"\nFilePath: " + settings.filePath;
    // The server name may come from the settings file.
    echo += u"\nLds server: " + EscapeControls(conn.server);
    echo += conn.useSsl ? u"\nLds SSL port: " : u"\nLds port: ";
    echo += itow(static_cast<int64_t>(conn.port));
    echo += u"\nUser name: " + (settings.userName.empty() ? std::u16string(u"Current") : settings.userName);
    echo += u"\nUser pass: ";
    echo += settings.password.empty() ? u"Current" : u"********";
    ConsoleWrite(echo);

    if (backup) {
        ConsoleWrite(std::u16string(u"\nRewrite existing backup file: ") + BoolText(settings.rewrite) + u"\n");
        commands.runBackup(settings, trace);
        return EXIT_COMPLETED;
    }
    ConsoleWrite(std::u16string(u"\nDelete excess objects from LDS: ") + BoolText(settings.deleteExcess) +
                 u"\nSave excess objects from backup: " + BoolText(settings.createMissing) +
                 u"\nIgnore the difference in numbers of schemes: " + BoolText(settings.ignoreSchemaDifference) +
                 (settings.previewOnly ? u"\nPreview only: true" : u"") + u"\n");
    try {
        commands.runRestore(settings, trace);
    } catch (const LdapHelper::CExceptionHandler& e) {
        // The server may still carry out the request it did not answer in
        // time; a restore writes what differs, so a second one is safe.
        if (std::string_view(e.what()).find(kTimedOutCode) != std::string_view::npos)
            ConsoleExplainA("the server did not answer in time; it may still carry out the last write, so an object "
                            "reported as failed may be written all the same; running the restore again is safe");
        throw;
    }
    return EXIT_COMPLETED;
}

} // namespace

const SmartPtr<ITraceService>& ProcessTraceService()
{
    // Made at the first call, not when the program starts: a binary that
    // links this library but does not run the tool opens no trace file.
    static const SmartPtr<ITraceService> service(new CTwTraceService(u"TwQuillory"));
    return service;
}

void PrintUsage() { ConsoleWrite(kUsage); }

void PrintAbortBanner()
{
    ConsoleWrite(u"\n\n\t\t\t\t\tERROR!");
    ConsoleWrite(u"\n\t\t\t\t   PROCESS ABORTED!\n\n");
}

int QuilloryMain(const std::vector<std::string>& args, const SmartPtr<ITraceService>& trace,
                 const TArgumentWiper& wipe, const TCommandSet& commands)
{
    // The user's locale stands for the console code page of the original platform.
    std::setlocale(LC_ALL, "");
    // Explanations on standard error go into this run's trace as well.
    SetExplainTrace(trace);
    struct TExplainTraceReset {
        ~TExplainTraceReset() { SetExplainTrace(nullptr); }
    } explainTraceReset;

    // --help and --version answer alone, without the banner, as Unix tools do.
    if (const int code = AnswerHelpOrVersion(args, wipe); code >= 0) return code;

    // An export is LDIF from its first line: the banner stands in it as a comment.
    ConsoleWrite(IsExport(args) ? u"# Tarnwick LDS backup and restore\n" : u"Tarnwick LDS backup and restore\n");
    int code = EXIT_UNKNOWN;
    try {
        code = Run(args, trace, wipe, commands);
    } catch (const CBackupDamagedException&) {
        // Its problems are printed; nothing was written.
        code = EXIT_DAMAGED;
    } catch (const CArgumentException& e) {
        code = ReportException(EXIT_ARGUMENT, "\nArgument Exception!\n", e, trace);
    } catch (const CIndexOutOfRangeException& e) {
        code = ReportException(EXIT_INDEX_OUT_OF_RANGE, "\nIndex out of range Exception!\n", e, trace);
    } catch (const CInvalidOperationException& e) {
        code = ReportException(EXIT_INVALID_OPERATION, "\nInvalid operation Exception!\n", e, trace);
    } catch (const ESystemException& e) {
        code = ReportException(EXIT_SYSTEM, "\nSystem Exception!\n", e, trace);
    } catch (const std::exception& e) {
        code = ReportException(EXIT_STD_EXCEPTION, "\nException!\n", e, trace);
    } catch (...) {
        PrintAbortBanner();
        ConsoleWriteA("\nUnknown Exception!\n");
        code = EXIT_UNKNOWN;
    }
    // The shell's prompt starts on a line of its own.
    ConsoleEndLine();
    return code;
}

void WipeArgument(char* arg)
{
    // Zero bytes, not a mask: a mask would still tell the password's length.
    if (arg) explicit_bzero(arg, std::strlen(arg));
}

int QuilloryEntry(int argc, char** argv)
{
    // A trace file that is named but cannot be used is said once.
    if (const auto* service = dynamic_cast<const CTwTraceService*>(ProcessTraceService().get()))
        if (!service->OpenFailure().empty()) ConsoleExplainA(service->OpenFailure());

    std::optional<CNoCoreDumps> guard;
    for (int i = 1; i < argc && !guard; ++i)
        if (std::strcmp(argv[i], "-up") == 0) guard.emplace();
    std::vector<std::string> args(argv, argv + argc);
    return QuilloryMain(args, ProcessTraceService(), [argc, argv, &args, &guard](size_t index) {
        if (index < static_cast<size_t>(argc)) WipeArgument(argv[index]);
        if (index < args.size()) WipeText(args[index]);
        // The run holds its own guard from here on.
        guard.reset();
    });
}

} // namespace bcp
