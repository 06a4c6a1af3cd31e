// The command procedures. They need the file and LDS storages, which this
// build does not have yet, so each one fails cleanly.

#include "app/Commands.h"

#include "support/Guard.h"

namespace bcp {

void RunBackup(const TRunSettings& /*settings*/, const SmartPtr<torva::ITraceService>& /*trace*/)
{
    torva::Guard::ThrowInvalidOperationException(u"RunBackup is not available in this build",
                                                 GUARD_SOURCE("Commands", "RunBackup"));
}

void RunRestore(const TRunSettings& /*settings*/, const SmartPtr<torva::ITraceService>& /*trace*/)
{
    torva::Guard::ThrowInvalidOperationException(u"RunRestore is not available in this build",
                                                 GUARD_SOURCE("Commands", "RunRestore"));
}

} // namespace bcp
