// A process that may open only a few files fails wherever it next needs one
// (the registry file, the LDAP socket, a SASL plugin, the DNS lookup of a
// domain controller, a credential cache); whichever it is, the first line on
// standard error says that descriptors ran out.

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "E2eFixture.h"

using namespace e2e;

class DescriptorLimitE2e : public E2eTest {};

TEST_F(DescriptorLimitE2e, ABackupOutOfDescriptorsSaysSoFirst)
{
    // Below 5 the dynamic loader cannot map the libraries: main never runs.
    int layerFailures = 0;
    for (int limit = 5; limit <= 16; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
        const std::string file = Path("limited-" + std::to_string(limit) + ".qbk");
        const TRun run = Quillory({"-b", "-f", file}, {}, {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), "--"});
        EXPECT_EQ(run.out.find("quillory:"), std::string::npos) << run.out;
        if (run.code == 0) {
            EXPECT_NE(run.out.find("\nBackup completed"), std::string::npos) << run.out;
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        std::string first = run.err.substr(0, run.err.find('\n'));
        std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(first.rfind("quillory: ", 0), 0u) << run.err;
        EXPECT_NE(first.find("too many open files"), std::string::npos) << run.err << run.out;
        if (run.out.find("\nException!\n") != std::string::npos) ++layerFailures;
    }
    // The limits that fail inside the connection or the lookup are the point.
    EXPECT_GT(layerFailures, 0);
}
