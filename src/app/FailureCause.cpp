#include "app/FailureCause.h"

#include "support/Console.h"
#include "support/Guard.h"

namespace bcp {

void TellFailureCause(const std::exception_ptr& failure) noexcept
{
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const torva::CException& e) {
        try {
            const std::string cause = e.TakeCause();
            if (!cause.empty()) ConsoleExplainA(cause, torva::TRC_ERROR);
        } catch (...) {
            // Telling is best effort: the failure itself goes on.
        }
    } catch (...) {
    }
}

} // namespace bcp
