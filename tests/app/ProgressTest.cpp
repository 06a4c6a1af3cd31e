// The progress of a backup and a restore on standard error: redrawn in place
// on a terminal, one line per type with its seconds otherwise.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/BackupSummary.h"
#include "app/Progress.h"
#include "app/RestoreProgress.h"
#include "app/RestoreReport.h"
#include "support/Console.h"

namespace {

using namespace std::chrono_literals;
using bcp::EProgressStyle;

// The progress of one run with a clock the script moves.
struct TRig {
    std::chrono::steady_clock::time_point now{};
    bcp::CStringConsole screen;
    std::unique_ptr<bcp::CConsoleProgress> display;
    bcp::CRestoreReport report{false};
    std::unique_ptr<bcp::CRestoreProgress> restore;

    TRig(EProgressStyle style, bool preview)
    {
        display = std::make_unique<bcp::CConsoleProgress>(style, [this] { return now; }, &screen);
        restore = std::make_unique<bcp::CRestoreProgress>(report, *display, preview);
        restore->SetDeletions([] { return std::map<std::u16string, size_t>{{u"computer", 2}}; });
    }
};

struct TStep {
    std::chrono::milliseconds at;
    std::function<void(TRig&)> act;
};

// A backup of two computers, a type without units and one policy.
const std::vector<TStep> kBackup = {
    {50ms, [](TRig& r) { r.display->UnitSaved(u"computer", 1); }},
    {100ms, [](TRig& r) { r.display->UnitSaved(u"computer", 2); }},
    {1200ms, [](TRig& r) { r.display->TypeFinished(); }},
    {1500ms, [](TRig& r) { r.display->TypeFinished(); }},
    {1900ms, [](TRig& r) { r.display->UnitSaved(u"policy", 1); }},
    {2000ms, [](TRig& r) { r.display->TypeFinished(); }},
    {2000ms, [](TRig& r) { r.display->Finished(); }},
};

// A restore: the plan, two computers and a policy, as the transfer saves
// them and as the server takes them, then two computers deleted.
const std::vector<TStep> kRestore = {
    {2000ms, [](TRig& r) { r.restore->Planned(3); }},
    {2100ms, [](TRig& r) { r.display->UnitSaved(u"computer", 1); }},
    {2500ms, [](TRig& r) { r.restore->Created(u"computer", u"S-1"); }},
    {2600ms, [](TRig& r) { r.display->UnitSaved(u"computer", 2); }},
    {2800ms, [](TRig& r) { r.restore->Unchanged(u"computer", u"S-2"); }},
    {2900ms, [](TRig& r) { r.display->UnitSaved(u"policy", 1); }},
    {3000ms, [](TRig& r) { r.restore->Updated(u"policy", u"{P}", {u"velmoraTWPolicyRevision"}); }},
    {3000ms, [](TRig& r) { r.restore->Skipped(u"policy", u"{Q}"); }},
    {3500ms, [](TRig& r) { r.restore->Deleted(u"computer", u"S-3", u"CN=S-3", 0); }},
    {3550ms, [](TRig& r) { r.restore->Deleted(u"computer", u"S-4", u"CN=S-4", 0); }},
    {4000ms, [](TRig& r) { r.display->Finished(); }},
    {4000ms, [](TRig& r) { r.restore->Finished(); }},
};

TEST(ConsoleProgress, ShowsATerminalLineOrOneLinePerTypeWithItsSeconds)
{
    struct TCase {
        const char* name;
        const std::vector<TStep>& script;
        EProgressStyle style;
        bool preview;
        std::string screen;
        std::string explained;
    };
    const TCase cases[] = {
        // The redraw within a tenth of a second of the last is left out.
        {"backup on a terminal", kBackup, EProgressStyle::Terminal, false,
         "\r\033[Kcomputer: 1\r\033[Kpolicy: 1\r\033[K", ""},
        // A type without units gives no line, nor do its seconds count for the next.
        {"backup to a log", kBackup, EProgressStyle::Lines, false, "",
         "quillory: computer: 2 backed up in 1.2 s\nquillory: policy: 1 backed up in 0.5 s\n"},
        {"restore on a terminal", kRestore, EProgressStyle::Terminal, false,
         "\r\033[Kcomputer: 1/3\r\033[Kcomputer: 2/3\r\033[Kpolicy: 1\r\033[Kdeleting computer: 1/2\r\033[K", ""},
        // A type's line comes once the server has taken its last unit.
        {"restore to a log", kRestore, EProgressStyle::Lines, false, "",
         "quillory: plan: 3 units matched with the server in 2.0 s\n"
         "quillory: computer: 2 restored in 1.0 s (1 created, 0 updated, 1 unchanged)\n"
         "quillory: policy: 2 restored in 0.5 s (0 created, 1 updated, 0 unchanged, 1 not created)\n"
         "quillory: computer: 2 deleted in 0.5 s\n"},
        {"preview to a log", kRestore, EProgressStyle::Lines, true, "",
         "quillory: plan: 3 units matched with the server in 2.0 s\n"
         "quillory: computer: 2 compared in 1.0 s (1 to create, 0 to update, 1 unchanged)\n"
         "quillory: policy: 2 compared in 0.5 s (0 to create, 1 to update, 0 unchanged, 1 not created)\n"
         "quillory: computer: 2 to delete in 0.5 s\n"},
        {"restore, nothing shown", kRestore, EProgressStyle::Off, false, "", ""},
    };
    for (const TCase& c : cases) {
        bcp::CStringConsole explained;
        TRig rig(c.style, c.preview);
        // A restore knows the file's units, a backup does not.
        if (&c.script == &kBackup) rig.display->SetTypeVerb(u"backed up");
        else rig.display->SetTotals({{u"computer", 3}});
        {
            bcp::CExplainRedirect redirect(explained);
            for (const TStep& step : c.script) {
                rig.now = std::chrono::steady_clock::time_point(step.at);
                step.act(rig);
            }
        }
        EXPECT_EQ(rig.screen.Text(), c.screen) << c.name;
        EXPECT_EQ(explained.Text(), c.explained) << c.name;
        // The report the progress passes the events on to counts them all.
        if (&c.script == &kRestore) {
            EXPECT_EQ(rig.report.RestoreSummary(), u"restored: 1 created, 1 updated, 1 unchanged, 2 deleted") << c.name;
        }
    }
}

TEST(ConsoleProgress, SecondsAreGivenInTenths)
{
    EXPECT_EQ(bcp::SecondsText(0ms), u"0.0 s");
    EXPECT_EQ(bcp::SecondsText(1299ms), u"1.2 s");
    EXPECT_EQ(bcp::SecondsText(3723400ms), u"3723.4 s");
}

} // namespace
