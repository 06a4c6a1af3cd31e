/*
 * Names a counted object by its run-time type, falling back to the mangled name when demangling
 * fails.
 */
#include "support/SmartPtr.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

std::string SmartPtrObj::toString() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Only the low 32 bits of the address are kept.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    return fmt::format("{} {{0x{:x}}}", name, address);
}
