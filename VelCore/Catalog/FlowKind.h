#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace vel {

// The flows a scenario can run. Raw values are stored in catalogs and never change.
struct FlowKind {
    enum Value {
        call,
        conversation,
        reconcile,
        rag,
        announce,
        inspect,
        voice,
        live,
        ocr,
        translate,
        compare,
        imagegen,
        report,
        judge,
        briefing,
        consent,
        agent,
        compose,
        crew,
        review,
        redact,
        writing,
    };
    static constexpr size_t caseCount = 22;

    constexpr FlowKind(Value value) : value(value) {}
    bool operator==(const FlowKind&) const = default;

    // In declaration order.
    static const std::array<FlowKind, caseCount>& allCases();
    // The case whose raw value is exactly `raw` (case-sensitive), or none.
    static std::optional<FlowKind> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The Korean display title ("전화 응대").
    std::string_view title() const;
    // How many steps a scenario of this flow should have.
    int stepCount() const;

    Value value;
};

} // namespace vel

template <> struct std::hash<vel::FlowKind> {
    size_t operator()(const vel::FlowKind& kind) const noexcept { return std::hash<int>()(kind.value); }
};
