#include "app/Quillory.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/BuildVersion.h"
#include "app/Commands.h"
#include "app/FailureCause.h"
#include "app/LdsConnect.h"
#include "app/Options.h"
#include "app/RunResult.h"
#include "storage/BackupCheck.h"
#include "cfb/Errors.h"
#include "ldap/Errors.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Secrets.h"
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
    return platform::PathExists(to_utf8(path));
}

const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

// A message, the usage text and the usage exit code.
int UsageError(std::u16string_view message, const char* reason = "usage")
{
    NoteRunReason(reason);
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

// Every value of a secret option, and the argument right after it unless
// it is one of the tool's options: a password such as "-Secret1" parses as
// an option but is a password all the same.
std::vector<size_t> SecretArguments(const std::vector<std::u16string>& args, const COptionTable& options)
{
    std::vector<size_t> indices;
    for (const TOptionSpec& spec : OptionSpecs()) {
        if (!spec.secret) continue;
        const std::vector<size_t> values = options.ValueArgumentIndices(spec.name);
        indices.insert(indices.end(), values.begin(), values.end());
        for (size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == spec.name && !FindOption(args[i + 1])) indices.push_back(i + 1);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

bool NamesSecretOption(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i)
        if (const TOptionSpec* spec = FindOptionA(args[i]); spec && spec->secret) return true;
    return false;
}

// The commands and options beyond the usage text, printed after it by --help.
constexpr const char16_t* kMoreUsage =
    u"\n\t-is                          Specify to restore although the schema versions"
    u"\n\t                             of file and server differ"
    u"\n\t-n, --dry-run                With -r: show what a restore would change,"
    u"\n\t                             each update with the values it replaces,"
    u"\n\t                             and change nothing"
    u"\n\t-t                           Test a backup file; no server is contacted"
    u"\n\t-x                           Export a backup file as LDIF to standard output;"
    u"\n\t                             no server is contacted"
    u"\n\t-lu                          List the units of a backup file: type, ID and DN"
    u"\n\t                             per line; no server is contacted; exit 6 when"
    u"\n\t                             a key cannot be read; any other command wins over it"
    u"\n\t-c  -f <older> <newer>       Compare two backup files: the units added, changed"
    u"\n\t                             (with the attributes and their values) and"
    u"\n\t                             removed; no server is contacted; any other"
    u"\n\t                             command wins over it"
    u"\n\t-j  <file>|-                 When the run ends, however it ends, write its result"
    u"\n\t                             as one JSON object to the file (replaced whole),"
    u"\n\t                             or with - to standard error; see quillory(1)"
    u"\n\t-o  <selection> [...]        With -r, -x, -t or -c: only the units selected, each"
    u"\n\t                             a type (computer) or one unit <type>:<ID> (the ID as"
    u"\n\t                             -lu prints it); with -r -dl, types only"
    u"\n\t-h, --help                   Print this text"
    u"\n\t--version                    Print the version and the commit built from"
    u"\n\tQuillory -t|-x -f <backup file name>"
    u"\n\tQuillory -r -n -f <backup file name> [the options of -r]"
    u"\nPrecedence: -g, then -t, then -x, then -b, then -r."
    u"\nAn option the tool does not know is reported and ignored; -r without -n"
    u"\n\tdoes not run with one."
    u"\nExit codes: 0 completed; 1 usage, option, file state or settings; 2 argument,"
    u"\n\t3 index out of range, 4 invalid operation, 5 system failure, 6 backup file"
    u"\n\tdamaged (-t, -r, -x), 10 other failure (LDAP included), 100 unknown failure."
    u"\nSettings file: QUILLORY_REGISTRY (default /etc/quillory/registry.reg)."
    u"\nSee quillory(1).\n";

// The arguments in UTF-16, wiped when they go: any of them may be a password.
struct TWideArgs {
    explicit TWideArgs(const std::vector<std::string>& args)
    {
        wide.reserve(args.size());
        for (const std::string& arg : args) wide.push_back(from_utf8(arg));
    }
    ~TWideArgs()
    {
        for (std::u16string& arg : wide) WipeText(arg);
    }
    TWideArgs(const TWideArgs&) = delete;
    TWideArgs& operator=(const TWideArgs&) = delete;

    std::vector<std::u16string> wide;
};

// --help or -h: the usage and what it leaves out, exit 0; --version: the
// version and commit, exit 0. -1 when neither is asked for. Passwords on
// the command line are wiped as on every other path.
int AnswerHelpOrVersion(const std::vector<std::string>& args, const TArgumentWiper& wipe)
{
    bool help = false, version = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const TOptionSpec* spec = FindOptionA(args[i]);
        if (!spec || spec->kind != EOptionKind::Answer) continue;
        (std::u16string_view(spec->name) == u"--version" ? version : help) = true;
    }
    if (!help && !version) return -1;
    TWideArgs wide(args);
    COptionTable options;
    options.Parse(wide.wide);
    for (const size_t index : SecretArguments(wide.wide, options))
        if (wipe) wipe(index);
    if (help) {
        PrintUsage();
        ConsoleWrite(kMoreUsage);
    } else {
        ConsoleWriteA(std::string("quillory ") + QuilloryVersion() + " (" + QuilloryCommit() + ")\n");
    }
    return EXIT_COMPLETED;
}

// Whether the command of the run is -x. The table is gone, its values
// wiped, when this returns.
bool IsExport(const std::vector<std::string>& args)
{
    COptionTable options;
    options.Parse(TWideArgs(args).wide);
    return ChosenCommand(options) == CMD_EXPORT;
}

std::u16string Quoted(std::u16string_view text) { return u"\u00AB" + EscapeControls(text) + u"\u00BB"; }

// The command line as read: its arguments in UTF-16, and whether every one
// of them was UTF-8.
struct TCommandLine {
    std::vector<std::u16string> args;
    bool allUtf8 = true;
    COptionTable options;
    std::vector<size_t> secret;  // indices of the arguments that hold a password
};

void ReadCommandLine(const std::vector<std::string>& args, TCommandLine& line)
{
    line.args.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        line.args.push_back(from_utf8(args[i]));
        std::string back = to_utf8(line.args.back());
        if (i > 0 && back != args[i]) line.allUtf8 = false;
        WipeText(back);
    }
    line.options.Parse(line.args);
    line.secret = SecretArguments(line.args, line.options);
}

// Takes the password out of the command line: every copy of it there is
// wiped; returns whether -up had a value.
bool TakePassword(TCommandLine& line, const TArgumentWiper& wipe, CSecretText& password)
{
    bool read = false;
    if (wipe)
        for (const size_t index : line.secret) wipe(index);
    if (line.options.IsPresent(u"-up")) {
        try {
            password.Assign(line.options.GetFirstValue(u"-up"));
            read = true;
        } catch (const COptionValueMissing&) {
        }
    }
    for (const size_t index : line.secret) WipeText(line.args[index]);
    for (const TOptionSpec& spec : OptionSpecs())
        if (spec.secret) line.options.WipeValues(spec.name);
    return read;
}

// The arguments that are options the tool does not know, in the order given.
// A password that looks like an option is no option.
std::vector<std::u16string> UnknownOptions(const TCommandLine& line)
{
    std::vector<std::u16string> unknown;
    for (size_t i = 1; i < line.args.size(); ++i) {
        if (std::binary_search(line.secret.begin(), line.secret.end(), i)) continue;
        const std::u16string& arg = line.args[i];
        const bool option = arg.size() >= 2 && arg[0] == u'-' && !std::iswdigit(static_cast<wint_t>(arg[1]));
        if (option && !FindOption(arg)) unknown.push_back(arg);
    }
    return unknown;
}

std::u16string UnknownOptionText(const std::u16string& name, bool ignored)
{
    std::u16string text = u"unknown option " + Quoted(name) + (ignored ? u" ignored" : u"");
    if (const TOptionSpec* near = NearestOption(name)) text += u" (did you mean " + Quoted(near->name) + u"?)";
    return text;
}

// A restore writes to the server: an option it does not know may be one
// that was meant to change what it writes (a preview, a narrower restore),
// so it does not run. Every other command reads the server or the file only,
// and goes on without the option. Returns the exit code when the run ends.
std::optional<int> CheckUnknownOptions(const TCommandLine& line, ECommand command)
{
    const std::vector<std::u16string> unknown = UnknownOptions(line);
    if (unknown.empty()) return std::nullopt;
    const bool writes = command == CMD_RESTORE && !line.options.IsPresent(u"-n") &&
                        !line.options.IsPresent(u"--dry-run");
    for (const std::u16string& name : unknown) ConsoleExplain(UnknownOptionText(name, !writes));
    if (!writes) return std::nullopt;
    ConsoleExplain(u"the restore did not run and nothing was written: it runs only with options it knows; "
                   u"correct the command line (-n previews a restore)");
    PrintUsage();
    return EXIT_USAGE;
}

// Says which of the options given the command of the run does not use, and
// which flags were given a value. The value itself is not shown: after an
// -up that another option follows, it may be the password.
void NoteUnusedOptions(const COptionTable& options, ECommand command)
{
    for (const TOptionSpec& spec : OptionSpecs()) {
        if (spec.takesValue || spec.kind == EOptionKind::Answer) continue;
        for (const char16_t* name : {spec.name, spec.alias}) {
            const auto entry = name ? options.Entries().find(name) : options.Entries().end();
            if (entry != options.Entries().end() && !entry->second.empty())
                ConsoleExplain(u"the value after " + std::u16string(name) + u" ignored: " + name + u" takes none");
        }
    }
    const std::u16string commandName = CommandOption(command).name;
    for (const TOptionSpec& spec : OptionSpecs()) {
        if (spec.kind == EOptionKind::Answer || !IsGiven(options, spec) || (spec.commands & command)) continue;
        const std::u16string name = options.IsPresent(spec.name) ? spec.name : spec.alias;
        if (spec.kind == EOptionKind::Command)
            ConsoleExplain(name + u" ignored: " + commandName + u" wins over it");
        else
            ConsoleExplain(name + u" ignored: " + commandName + u" does not use it");
    }
}

namespace fs = std::filesystem;

bool IsFolder(const std::u16string& path)
{
    std::error_code ignored;
    return fs::is_directory(fs::path(path), ignored);
}

// Why a path names no file: the path, and the folder when that is missing too.
void ExplainMissingFile(const std::u16string& path)
{
    std::u16string text = u"there is no file " + Quoted(path);
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ignored;
    if (!parent.empty() && !fs::exists(parent, ignored))
        text += u"; its folder " + Quoted(parent.u16string()) + u" does not exist either";
    ConsoleExplain(text);
}

// -g, -t, -x: the file must be there. A folder counts as there and is
// named, since opening it as a backup file fails.
std::optional<int> RequireFileToRead(const std::u16string& path)
{
    if (!FileExists(path)) {
        NoteRunReason("file-missing");
        ConsoleWrite(u"\n\nFile with the specified name does not exist!\n\n");
        ExplainMissingFile(path);
        return EXIT_USAGE;
    }
    if (IsFolder(path)) ConsoleExplain(Quoted(path) + u" is a folder, not a backup file");
    return std::nullopt;
}

std::optional<int> RequireBackupTarget(const TRunSettings& settings)
{
    if (settings.rewrite || !FileExists(settings.filePath)) return std::nullopt;
    NoteRunReason("file-exists");
    ConsoleWrite(u"\n\nBACKUP ABORTED!");
    ConsoleWrite(u"\nFile with the specified name exists!\n\n");
    if (IsFolder(settings.filePath))
        ConsoleExplain(Quoted(settings.filePath) + u" is a folder: name the backup file to write in it");
    else
        ConsoleExplain(Quoted(settings.filePath) + u" exists: give -rf to replace it (it is replaced only when "
                                                   u"the backup has ended well)");
    return EXIT_USAGE;
}

std::optional<int> RequireRestoreSource(const TRunSettings& settings)
{
    if (FileExists(settings.filePath)) {
        if (IsFolder(settings.filePath)) ConsoleExplain(Quoted(settings.filePath) + u" is a folder, not a backup file");
        return std::nullopt;
    }
    NoteRunReason("file-missing");
    ConsoleWrite(u"\n\nRESTORE ABORTED!");
    ConsoleWrite(u"\nFile with the specified name does not exist!\n\n");
    ExplainMissingFile(settings.filePath);
    return EXIT_USAGE;
}

// The server from the settings file or from -l / -ls.
std::optional<int> ReadConnectionSettings(const COptionTable& options, LdsConnectionInfo& connection)
{
    if (!options.IsPresent(u"-l") && !options.IsPresent(u"-ls")) {
        std::string cause;
        try {
            connection = GetLdsConnection();
            for (const std::string& hint : LdsSettingsHints(connection)) ConsoleExplainA(hint);
            return std::nullopt;
        } catch (const CLdsSettingsError& e) {
            cause = e.cause();
        } catch (...) {
        }
        // The cause goes last, after the usage, where it is seen.
        const int code = UsageError(u"\nUnable to read LDS-parameters", "settings");
        ConsoleEndLine();
        if (!cause.empty()) ConsoleExplainA(cause);
        ConsoleExplainA(registry::RegistrySettingsHint(kLdsSettingsKey) +
                        ", or give the server with -l <address>:<port> (-ls for LDAPS)");
        return code;
    }
    const bool ssl = options.IsPresent(u"-ls");
    try {
        connection = GetLdsConnectionFromString(options.GetFirstValue(ssl ? u"-ls" : u"-l"), ssl);
    } catch (const CConnectionValueError& e) {
        ConsoleExplainA(std::string(ssl ? "-ls" : "-l") + ": " + e.what());
        return UsageError(u"Lds connection info incorrect!");
    } catch (const std::exception& e) {
        const std::string text = e.what();
        if (text.empty()) return UsageError(u"Lds connection info incorrect!");
        return UsageError(u"Lds connection info incorrect! " + as_wstring(text));
    } catch (...) {
        return UsageError(u"Lds connection info incorrect!");
    }
    return std::nullopt;
}

// -un and -up, both or neither.
std::optional<int> ReadUser(const COptionTable& options, bool passwordRead, CSecretText& password,
                            TRunSettings& settings)
{
    if (!options.IsPresent(u"-un") || !options.IsPresent(u"-up")) return std::nullopt;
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
    return std::nullopt;
}

void EchoSettings(const TRunSettings& settings)
{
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
}

// Runs a step that reads the backup file. A backup with -rf holds the file
// it replaces until it has ended; a reader meanwhile is refused, and told so.
template <class TStep>
auto ReadingTheFile(const std::u16string& filePath, TStep&& step)
{
    try {
        return step();
    } catch (const ESystemException& e) {
        TellFailureCause();
        if (e.code() == static_cast<uint32_t>(cfb::STG_E_SHAREVIOLATION))
            ConsoleExplain(Quoted(filePath) + u" is being written by another run (a backup with -rf replacing it): "
                                              u"try again when that run has ended");
        throw;
    }
}

// -o: each item must name at least one unit of the files (of either, for
// the two files -c compares), checked before the command reads or writes
// anything else. A file whose keys cannot be read is left to the command,
// which tells what is wrong with it.
std::optional<int> RequireSelectionInFiles(const std::vector<std::u16string>& filePaths,
                                           const CUnitSelection& selection)
{
    if (selection.Empty()) return std::nullopt;
    std::vector<std::pair<std::u16string, std::u16string>> units;
    for (const std::u16string& filePath : filePaths) {
        CBackupFileCheck check(filePath);
        const TUnitListing listing = ReadingTheFile(filePath, [&] { return check.ListUnits(false); });
        if (!listing.Sound()) return std::nullopt;
        // The keys come in key order from the check; one unit stands for
        // its type, any other is kept only when an item names it.
        for (const TTypeKeys& type : listing.types) {
            CUnitKeyOrder::CReader keys = check.UnitsInKeyOrder(type.type);
            bool first = true;
            for (TKeyedUnit u; keys.Next(u); first = false)
                if (first || selection.NamesUnit(type.type, u.key)) units.emplace_back(type.type, std::move(u.key));
        }
    }
    const std::vector<std::u16string> unmatched = selection.Unmatched(units);
    if (unmatched.empty()) return std::nullopt;
    std::u16string files;
    for (size_t i = 0; i < filePaths.size(); ++i) files += (i == 0 ? u"" : u" nor of ") + Quoted(filePaths[i]);
    for (const std::u16string& item : unmatched)
        ConsoleExplain(u"-o " + Quoted(item) + u" names no unit of " + files +
                       u": a type by its storage name (as quillory -t prints it) or <type>:<ID> with the ID as "
                       u"quillory -lu prints it");
    ConsoleExplain(u"nothing was done: correct the selection");
    NoteRunReason("usage");
    return EXIT_USAGE;
}

// -g, -t, -x and -lu read the file alone: no settings, no server.
int RunFileCommand(ECommand command, const std::u16string& filePath, const SmartPtr<ITraceService>& trace,
                   const TCommandSet& commands, const std::u16string& newerPath = {},
                   const CUnitSelection& selection = {})
{
    if (const auto code = RequireFileToRead(filePath)) return *code;
    if (command == CMD_COMPARE) {
        if (const auto code = RequireFileToRead(newerPath)) return *code;
        if (const auto code = RequireSelectionInFiles({filePath, newerPath}, selection)) return *code;
        return ReadingTheFile(filePath, [&] { return commands.compareFiles(filePath, newerPath, trace, selection); });
    }
    if (const auto code = RequireSelectionInFiles({filePath}, selection)) return *code;
    return ReadingTheFile(filePath, [&] {
        if (command == CMD_INFO) {
            commands.showInfo(filePath, trace);
            return EXIT_COMPLETED;
        }
        const bool sound = command == CMD_TEST     ? commands.testFile(filePath, trace, selection)
                           : command == CMD_LIST ? commands.listUnits(filePath, trace)
                                                 : commands.exportFile(filePath, trace, selection);
        return sound ? EXIT_COMPLETED : EXIT_DAMAGED;
    });
}

// -b and -r: the server, the account, the flags, the file, the echo.
int RunServerCommand(ECommand command, const COptionTable& options, const std::u16string& filePath,
                     bool passwordRead, CSecretText& password, const SmartPtr<ITraceService>& trace,
                     const TCommandSet& commands, const CUnitSelection& selection)
{
    const bool backup = command == CMD_BACKUP;
    TRunSettings settings;
    settings.filePath = filePath;
    settings.command = backup ? u"Backup" : u"Restore";
    if (const auto code = ReadConnectionSettings(options, settings.connection)) return *code;
    if (CRunResult* result = CurrentRunResult()) result->SetSsl(settings.connection.useSsl);
    if (const auto code = ReadUser(options, passwordRead, password, settings)) return *code;
    // Without -un the password is not used: no copy is kept.
    password.Wipe();

    settings.deleteExcess = options.IsPresent(u"-dl");
    settings.createMissing = !options.IsPresent(u"-cb");
    settings.rewrite = options.IsPresent(u"-rf");
    settings.ignoreSchemaDifference = options.IsPresent(u"-is");
    settings.previewOnly = !backup && IsGiven(options, *FindOption(u"-n"));
    if (!backup) settings.selection = selection;
    // Deleting what the file does not hold is decided per type: a selection
    // of single units leaves no type whose excess objects could be told.
    if (settings.deleteExcess && settings.selection.HasUnits()) {
        ConsoleExplain(u"-dl deletes the objects of a type that the file does not hold, so with -o it takes "
                       u"whole types only: -o names a single unit; nothing was done");
        return UsageError(u"");
    }

    if (const auto code = backup ? RequireBackupTarget(settings) : RequireRestoreSource(settings)) return *code;
    if (const auto code = RequireSelectionInFiles({filePath}, settings.selection)) return *code;
    EchoSettings(settings);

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
        ReadingTheFile(filePath, [&] { commands.runRestore(settings, trace); });
    } catch (const LdapHelper::CExceptionHandler& e) {
        // The server may still carry out the request it did not answer in
        // time; a restore writes what differs, so a second one is safe.
        if (e.code() == LdapHelper::CLIENT_TIMED_OUT)
            ConsoleExplainA("the server did not answer in time; it may still carry out the last write, so an object "
                            "reported as failed may be written all the same; running the restore again is safe");
        throw;
    }
    return EXIT_COMPLETED;
}

// What the backup file says of itself, for the result. A
// backup that failed may have left the file that was there: not its own.
void NoteFileHeader(CRunResult& result, int code)
{
    const std::u16string& path = result.File();
    const std::string& command = result.Command();
    if (path.empty() || (command == "backup" && code != EXIT_COMPLETED) || !FileExists(path) || IsFolder(path)) return;
    try {
        TSchemaVersion version;
        if (CBackupFileCheck(path).ReadSchemaVersion(version)) result.SetSchemaVersion(version);
    } catch (...) {
        TellFailureCause();
        // The result says what it knows; the file's failure was the run's to tell.
    }
}

// The command of the run as the result of -j names it.
std::string CommandWord(ECommand command, bool preview)
{
    switch (command) {
    case CMD_INFO: return "info";
    case CMD_TEST: return "test";
    case CMD_EXPORT: return "export";
    case CMD_LIST: return "list";
    case CMD_COMPARE: return "compare";
    case CMD_BACKUP: return "backup";
    case CMD_RESTORE: return preview ? "preview" : "restore";
    default: return "";
    }
}

// One run after the banner: reads and checks the options, takes the password
// out of the command line and runs the command. Every failure that leaves
// here is reported by the caller.
int Run(const std::vector<std::string>& args, const SmartPtr<ITraceService>& trace, const TArgumentWiper& wipe,
        const TCommandSet& commands)
{
    // No core file may carry the password while the command line holds it.
    std::optional<CNoCoreDumps> commandLineGuard;
    if (NamesSecretOption(args)) commandLineGuard.emplace();

    TCommandLine line;
    ReadCommandLine(args, line);
    CSecretText password;
    const bool passwordRead = TakePassword(line, wipe, password);
    commandLineGuard.reset();
    const COptionTable& options = line.options;

    if (options.Size() == 0) {
        PrintUsage();
        return EXIT_USAGE;
    }
    // A text that is not UTF-8 would reach the file system or the server
    // altered, naming another file or making a wrong login.
    if (!line.allUtf8) return UsageError(u"\nThe command line holds text that is not valid UTF-8!");

    const ECommand command = ChosenCommand(options);
    if (const auto code = CheckUnknownOptions(line, command)) return *code;
    if (options.IsPresent(u"-j") && !CurrentRunResult()) {
        ConsoleExplain(u"-j needs the file to write the run's result to, or - for standard error");
        return UsageError(u"");
    }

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

    if (command == CMD_NONE) return UsageError(u"\nThe command is missing!");
    if (CRunResult* result = CurrentRunResult()) {
        // The result replaces its file whole: never a backup file.
        for (const std::u16string& path : options.Entries().at(u"-f")) {
            if (!result->WritesOver(path)) continue;
            ConsoleExplain(u"-j names the backup file " + Quoted(path) + u": the result would replace it; name "
                                                                        u"another file");
            result->Drop();
            return UsageError(u"");
        }
        result->SetCommand(CommandWord(command, IsGiven(options, *FindOption(u"-n"))));
        result->SetFile(filePath);
        // Read now: a restore may end by a signal, with no step after it.
        if (command != CMD_BACKUP) NoteFileHeader(*result, EXIT_COMPLETED);
    }
    NoteUnusedOptions(options, command);
    CUnitSelection selection;
    if ((command == CMD_RESTORE || command == CMD_EXPORT || command == CMD_TEST || command == CMD_COMPARE) &&
        options.IsPresent(u"-o")) {
        const std::vector<std::u16string>& items = options.Entries().at(u"-o");
        if (items.empty()) {
            ConsoleExplain(u"-o needs one selection or more: a type, or <type>:<ID>");
            return UsageError(u"");
        }
        selection = CUnitSelection(items);
    }
    if (command == CMD_BACKUP || command == CMD_RESTORE)
        return RunServerCommand(command, options, filePath, passwordRead, password, trace, commands, selection);
    if (command == CMD_COMPARE) {
        // The second value of -f is the newer file.
        const std::vector<std::u16string>& files = options.Entries().at(u"-f");
        if (files.size() < 2) {
            ConsoleExplain(u"-c compares two backup files: -c -f <older file> <newer file>");
            return UsageError(u"");
        }
        if (files[1].size() > kMaxParameterLength)
            return UsageError(u"\nThe backup file path is longer than 259 characters!");
        return RunFileCommand(command, filePath, trace, commands, files[1], selection);
    }
    return RunFileCommand(command, filePath, trace, commands, {}, selection);
}

// The value of -j, when it is given with one. The table is gone, its
// values wiped, when this returns.
std::optional<std::string> ResultTarget(const std::vector<std::string>& args)
{
    COptionTable options;
    options.Parse(TWideArgs(args).wide);
    try {
        return to_utf8(options.GetFirstValue(u"-j"));
    } catch (const COptionValueMissing&) {
        return std::nullopt;
    }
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
    const bool exporting = IsExport(args);
    ConsoleWrite(exporting ? u"# Tarnwick LDS backup and restore\n" : u"Tarnwick LDS backup and restore\n");
    // -j: the result of the run, written however it ends.
    std::optional<CRunResult> result;
    if (const auto target = ResultTarget(args)) result.emplace(*target);
    SetCurrentRunResult(result ? &*result : nullptr);
    struct TResultReset {
        ~TResultReset() { SetCurrentRunResult(nullptr); }
    } resultReset;

    int code = EXIT_UNKNOWN;
    try {
        try {
            code = Run(args, trace, wipe, commands);
        } catch (...) {
            TellFailureCause();
            if (result) result->NoteFailure(std::current_exception());
            throw;
        }
    } catch (const CBackupDamagedException&) {
        // Its problems are told on standard error; nothing was written.
        PrintAbortBanner();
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
    if (result) {
        if (code == EXIT_USAGE) result->NoteReason("usage");
        if (code == EXIT_DAMAGED) result->NoteReason("damaged");
        if (result->Command() == "backup") NoteFileHeader(*result, code);
        result->Write(code, false);
    }
    return code;
}

void WipeArgument(char* arg)
{
    // Zero bytes, not a mask: a mask would still tell the password's length.
    if (arg) platform::WipeMemory(arg, std::strlen(arg));
}

int QuilloryEntry(int argc, char** argv, const TCommandSet& commands)
{
    // A trace file that is named but cannot be used is said once.
    if (const auto* service = dynamic_cast<const CTwTraceService*>(ProcessTraceService().get()))
        if (!service->OpenFailure().empty()) ConsoleExplainA(service->OpenFailure());

    std::optional<CNoCoreDumps> guard;
    for (int i = 1; i < argc && !guard; ++i)
        if (std::strcmp(argv[i], "-up") == 0) guard.emplace();
    std::vector<std::string> args(argv, argv + argc);
    return QuilloryMain(args, ProcessTraceService(), [argc, argv, &args, &guard](size_t index) {
        if (index < static_cast<size_t>(argc) && argv[index]) {
            // The system's own copies of the command line first: they are
            // found by the text that is about to go.
            platform::WipeCommandLineArgument(index, argv[index]);
            WipeArgument(argv[index]);
        }
        if (index < args.size()) WipeText(args[index]);
        // The run holds its own guard from here on.
        guard.reset();
    }, commands);
}

} // namespace bcp
