// The backup and restore commands of a build without the LDAP layer.

#include <stdexcept>

#include "app/Commands.h"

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

} // namespace bcp
