#pragma once
// A trace service that keeps every record written to it, for tests that check
// what was traced.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Trace.h"

namespace testcommon {

class CRecordingTrace : public torva::ITraceService {
public:
    using TRecord = std::pair<torva::_trc_category, std::u16string>;

    bool IsEnabled() const override { return enabled; }
    void Write(torva::_trc_category category, std::u16string_view text) override
    {
        records.emplace_back(category, std::u16string(text));
    }

    // The texts in the order written, without their categories.
    std::vector<std::u16string> Texts() const
    {
        std::vector<std::u16string> texts;
        for (const auto& [category, text] : records) texts.push_back(text);
        return texts;
    }
    // category: a _trc_category or its number.
    size_t Count(int category, std::u16string_view text) const
    {
        size_t n = 0;
        for (const auto& [c, t] : records) n += (c == category && t == text) ? 1 : 0;
        return n;
    }
    bool HasPrefix(int category, std::u16string_view prefix) const
    {
        for (const auto& [c, t] : records)
            if (c == category && t.starts_with(prefix)) return true;
        return false;
    }

    // false: the service reports itself disabled, so callers format nothing.
    bool enabled = true;
    std::vector<TRecord> records;
};

} // namespace testcommon
