// The backup and restore commands of a build without the LDAP layer.

#include <stdexcept>

#include "app/Commands.h"
#include "app/CompareBackups.h"

namespace bcp {

void RunBackup(const TRunSettings& settings, const SmartPtr<torva::ITraceService>&)
{
    settings.password.Wipe();
    throw std::runtime_error("Backup is not available in this build of the tool: it has no LDAP client");
}

void RunRestore(const TRunSettings& settings, const SmartPtr<torva::ITraceService>&)
{
    settings.password.Wipe();
    throw std::runtime_error("Restore is not available in this build of the tool: it has no LDAP client");
}

// Compares values by their digests, which come with the LDS storage.
int CompareBackups(const std::u16string&, const std::u16string&, const SmartPtr<torva::ITraceService>&,
                   const CUnitSelection&)
{
    throw std::runtime_error("Compare is not available in this build of the tool: it has no LDAP client");
}

} // namespace bcp
