#pragma once
// Told what a restore does to each server object, or would do when it only
// previews, in the order it does it.

#include <cstddef>
#include <string>
#include <vector>

#include "model/ValueLines.h"

namespace bcp {

class IRestoreObserver {
public:
    virtual ~IRestoreObserver() = default;
    // Every unit of the file is matched with the server, nothing is written
    // yet; units: the file's units the restore takes.
    virtual void Planned(size_t /*units*/) {}
    virtual void Created(const std::u16string& type, const std::u16string& id) = 0;
    // attributes: those whose values differ, in schema order.
    virtual void Updated(const std::u16string& type, const std::u16string& id,
                         const std::vector<std::u16string>& attributes) = 0;
    // Only when previewing, right after Updated: each attribute it named, in
    // its order, with the server's values and the unit's. Pure, so that an
    // observer that passes events on cannot drop these by leaving it out.
    virtual void UpdatedValues(const std::vector<TValueChange>& changes) = 0;
    virtual void Unchanged(const std::u16string& type, const std::u16string& id) = 0;
    // Missing on the server and not created, since creation is off.
    virtual void Skipped(const std::u16string& type, const std::u16string& id) = 0;
    // below: the objects under it that go with it; counted only when
    // previewing, 0 otherwise.
    virtual void Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn,
                         size_t below) = 0;
};

} // namespace bcp
