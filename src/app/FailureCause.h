#pragma once
// The cause a failure carries, told to the user by the front end.

#include <exception>

namespace bcp {

// Tells the cause the exception carries (torva::CException::Cause) on
// standard error and in the trace, as an error; a cause already told, or an
// exception without one, says nothing. Handlers that add an explanation of
// their own call it first, so the cause comes before what followed from it.
void TellFailureCause(const std::exception_ptr& failure = std::current_exception()) noexcept;

} // namespace bcp
