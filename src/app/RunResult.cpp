/*
 * Gathers what is known of a run and writes it as one JSON line when the run ends. The setters
 * fill in the facts as they become known, a failure is reduced to one reason word, and Json treats
 * whatever was never set as null, absent or a default. Write sends that text to standard error or,
 * by way of a temporary file, to the target. Code without access to the run's object reaches it
 * through one global pointer, which is null when there is none.
 */
#include "app/RunResult.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "app/TestFile.h"
#include "cfb/Errors.h"
#include "ldap/Errors.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Text.h"

namespace bcp {

namespace {

// Not owned: whoever sets it must keep the object alive until it is set back to null.
CRunResult* g_current = nullptr;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint64_t TickMs()
{
    // The steady clock does not jump when the system time is set, so a difference of two ticks is
    // a true duration.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// "2027-01-04T18:33:30.123Z"
std::string IsoTime(int64_t ms)
{
    // Whole seconds make the date and the rest the fraction: 1123 gives 1970-01-01T00:00:01.123Z.
    // The tm is returned by value, not kept in a shared buffer as with std::gmtime.
    const std::tm utc = fmt::gmtime(static_cast<std::time_t>(ms / 1000));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// The client library's result codes, by what they say of the cause.
const char* LdapReason(int code, bool ssl)
{
    // ssl changes the word for -11 only, so SetSsl must come before the failure is classified.
    switch (code) {
    case -1:   // the server is down: no answer to a connect, a name that does not resolve
        return "unreachable";
    case -11:  // the connection could not be made; on an SSL port this is the TLS handshake
        return ssl ? "tls" : "unreachable";
    case -5:   // no answer within the client's time limit
    case 3:    // the server's time limit
        return "timeout";
    case -2:   // a local failure, which a SASL/Kerberos bind reports
    case -6:   // unknown authentication method
    case 7:    // authentication method not supported
    case 8:    // stronger authentication required
    case 48:   // inappropriate authentication
    case 49:   // invalid credentials
        return "auth";
    case 50:   // insufficient access
        return "permission";
    default:
        return "server-error";
    }
}

const char* FileReason(uint32_t code)
{
    // The code arrives unsigned; the cast gives it the type of the constants it is compared with.
    switch (static_cast<cfb::HRESULT>(code)) {
    case cfb::STG_E_FILENOTFOUND:
    case cfb::STG_E_PATHNOTFOUND:
        return "file-missing";
    case cfb::STG_E_FILEALREADYEXISTS:
        return "file-exists";
    case cfb::STG_E_ACCESSDENIED:
        return "permission";
    case cfb::STG_E_INVALIDHEADER:
    case cfb::STG_E_DOCFILECORRUPT:
    case cfb::STG_E_READFAULT:
        return "damaged";
    default:
        return "internal";
    }
}

} // namespace

CRunResult::CRunResult(std::string target) : m_target(std::move(target)), m_startMs(NowMs()), m_startTick(TickMs()) {}

void CRunResult::NoteReason(const char* word)
{
    // The first word stays: after "timeout", a later "permission" changes nothing. Null is
    // ignored.
    if (m_reason.empty() && word) m_reason = word;
}

const char* CRunResult::ReasonOf(std::exception_ptr failure) const
{
    // Rethrowing is how an exception_ptr gets its type back. The handlers are tried from the top,
    // so access denied has its word before the general LDAP handler is reached. The words are
    // literals and outlive the call.
    if (!failure) return "internal";
    try {
        std::rethrow_exception(failure);
    } catch (const CBackupDamagedException&) {
        return "damaged";
    } catch (const LdapHelper::access_denied_exception&) {
        return "permission";
    } catch (const LdapHelper::CExceptionHandler& e) {
        return LdapReason(static_cast<int>(e.code()), m_ssl);
    } catch (const torva::CAbortOperationException&) {
        // Thrown for a schema-version difference only.
        return "schema";
    } catch (const torva::ESystemException& e) {
        return FileReason(e.code());
    } catch (...) {
        return "internal";
    }
}

std::string CRunResult::Json(int exitCode, bool interrupted) const
{
    const int64_t endMs = NowMs();
    // Measured from construction, where both clocks were read; start and end come from the system
    // clock, so they can differ from the duration if that clock was set meanwhile.
    const uint64_t duration = TickMs() - m_startTick;
    nlohmann::ordered_json j;
    j["command"] = m_command.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(m_command);
    j["file"] = m_file.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(torva::to_utf8(m_file));
    j["start"] = IsoTime(m_startMs);
    j["end"] = IsoTime(endMs);
    j["duration_seconds"] = static_cast<double>(duration) / 1000.0;
    // An interruption outranks the exit code, and its reason replaces one noted earlier. A failure
    // for which no reason was noted is told as "internal".
    const char* result = interrupted ? "interrupted" : exitCode == 0 ? "completed" : "failed";
    j["result"] = result;
    if (interrupted) j["reason"] = "interrupted";
    else if (exitCode == 0) j["reason"] = nullptr;
    else j["reason"] = m_reason.empty() ? std::string("internal") : m_reason;
    j["exit_code"] = exitCode;
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    // Types appear only once they were set, so an absent key differs from an empty object, which
    // means no types were counted.
    if (m_types) {
        nlohmann::ordered_json types = nlohmann::ordered_json::object();
        for (const auto& [type, n] : *m_types) types[torva::to_utf8(type)] = n;
        counts["types"] = types;
    }
    // Counts that were set win; the source is asked only without them. With neither, the four keys
    // are left out rather than written as 0.
    std::optional<TRestoreCounts> restore = m_restore;
    if (!restore && m_restoreSource) restore = m_restoreSource();
    if (restore) {
        counts["created"] = restore->created;
        counts["updated"] = restore->updated;
        counts["unchanged"] = restore->unchanged;
        counts["deleted"] = restore->deleted;
    }
    j["counts"] = counts;
    std::error_code ignored;
    // With an error_code, file_size does not throw but returns the largest value, -1 cast to
    // unsigned. The same value stands for no file name, and both become null.
    const auto size = m_file.empty() ? static_cast<std::uintmax_t>(-1)
                                     : std::filesystem::file_size(std::filesystem::path(m_file), ignored);
    j["file_size"] = size == static_cast<std::uintmax_t>(-1) ? nlohmann::ordered_json() : nlohmann::ordered_json(size);
    if (m_version)
        j["schema_version"] = std::to_string(m_version->Major) + "." + std::to_string(m_version->Minor);
    else
        j["schema_version"] = nullptr;
    // Text from the command line or a file may not be UTF-8: replaced, not refused.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool CRunResult::Write(int exitCode, bool interrupted) const
{
    // An empty target, as Drop leaves it, returns false without a message.
    if (m_target.empty()) return false;
    const std::string text = Json(exitCode, interrupted);
    if (m_target == "-") {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        return true;
    }
    namespace fs = std::filesystem;
    const fs::path target = fs::u8path(m_target);
    std::random_device random;
    // In the target's own directory, so that the rename stays within one file system. The random
    // number keeps runs with the same target apart: out.json becomes out.json.tmp followed by
    // digits.
    const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp" + std::to_string(random()));
    std::error_code error;
    {
        // The inner scope closes the file before the rename, which Windows may refuse while it is
        // open.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            error = std::error_code(errno, std::generic_category());
        } else {
            out << text;
            // Forces buffered text out now, so that a full disk shows in the stream's state before
            // the old result is replaced.
            out.flush();
            if (!out) error = std::make_error_code(std::errc::io_error);
        }
    }
    if (!error) fs::rename(temp, target, error);
    if (!error) return true;
    // A separate code, so that removing the temporary file does not overwrite the cause told
    // below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    ConsoleExplainA("-j: cannot write the result to " + m_target + ": " + error.message());
    return false;
}

bool CRunResult::WritesOver(const std::u16string& path) const
{
    if (m_target == "-" || path.empty()) return false;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Works for a target that does not exist yet: the existing part of the path is resolved, the
    // rest only normalized.
    const fs::path target = fs::weakly_canonical(fs::u8path(m_target), ignored);
    const fs::path other = fs::weakly_canonical(fs::path(path), ignored);
    // Different paths can still be one file, through a hard link for instance; equivalent finds
    // that, and gives false on an error.
    return target == other || fs::equivalent(fs::u8path(m_target), fs::path(path), ignored);
}

CRunResult* CurrentRunResult() { return g_current; }

void SetCurrentRunResult(CRunResult* result) { g_current = result; }

void NoteRunReason(const char* word)
{
    if (g_current) g_current->NoteReason(word);
}

} // namespace bcp
