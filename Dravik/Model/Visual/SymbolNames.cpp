/*
 * Maps model values to what the screens draw: symbol names, Korean labels, colours and fill flags.
 * Each function is a pure choice from its arguments, with no shared state, and returns plain
 * values for a widget to apply. Most choose by a switch over an enum, with a neutral result after
 * it for a value outside the listed cases; flowSymbolName indexes a table instead.
 */
#include "Dravik/Model/Visual/SymbolNames.h"

#include "VelCore/Prepare/ResourceStatus.h"

namespace dravik {

std::string_view engineSymbolName(const quarn::EngineLabel& label) {
    // Tested before the kind, so a debugging engine shows the document symbol whatever kind it
    // claims.
    if (label.id.starts_with("debug.")) return "doc.text";
    using Kind = quarn::EngineLabel::Kind;
    switch (label.kind) {
    case Kind::apple:
        return "apple.intelligence";
    case Kind::ollama:
        return "cpu";
    case Kind::vision:
        return "viewfinder";
    case Kind::speech:
        return "waveform";
    case Kind::voice:
        return "speaker.wave.2";
    case Kind::translation:
        return "translate";
    case Kind::image:
        return "paintpalette";
    case Kind::embedding:
        return "point.3.connected.trianglepath.dotted";
    }
    return "questionmark";
}

// The flow's value is used directly as the table index, so the entries must keep FlowKind's order.
// A case inserted in the middle needs its symbol at the same place, or each later flow shows its
// neighbour's. An entry left out at the end would still compile and give an empty name.
std::string_view flowSymbolName(vel::FlowKind flow) {
    // In the order of FlowKind's cases.
    static constexpr std::string_view symbols[vel::FlowKind::caseCount] = {
        "phone.arrow.down.left",     // call
        "waveform.and.mic",          // conversation
        "doc.on.doc",                // reconcile
        "magnifyingglass",           // rag
        "speaker.wave.3",            // announce
        "eye",                       // inspect
        "mic.and.signal.meter",      // voice
        "captions.bubble",           // live
        "doc.text.viewfinder",       // ocr
        "character.bubble",          // translate
        "square.split.3x1",          // compare
        "paintbrush",                // imagegen
        "chart.bar.doc.horizontal",  // report
        "checkmark.rectangle.stack", // judge
        "sun.horizon",               // briefing
        "signature",                 // consent
        "terminal",                  // agent
        "text.badge.star",           // compose
        "person.3",                  // crew
        "doc.text.magnifyingglass",  // review
        "eye.slash",                 // redact
        "pencil.and.outline",        // writing
    };
    return symbols[flow.value];
}

ReadinessLook readinessLook(const vel::ScenarioReadiness& readiness) {
    using Kind = vel::ScenarioReadiness::Kind;
    switch (readiness.kind) {
    case Kind::ready:
        // Warnings do not take readiness away: the symbol and the green stay, and only the text
        // gains its suffix.
        return {readiness.warnings.empty() ? "준비됨" : "준비됨 · 대체", "checkmark.circle.fill",
                SystemColor::green};
    case Kind::preparing:
        return {"준비 중 " + std::to_string(vel::truncatedPercent(readiness.progress)) + "%",
                "arrow.down.circle", SystemColor::blue};
    case Kind::needsPreparation:
        return {"준비 필요", "arrow.down.to.line", SystemColor::orange};
    case Kind::blocked:
        return {"이 컴퓨터에서 불가", "xmark.octagon", SystemColor::red};
    }
    // Reached only by a value outside the enum; the empty texts leave the chip blank.
    return {"", "", SystemColor::accent};
}

// readingFailed matters only for a waiting page, telling one that will not be read any more from
// one still in line. Pages already read or failed keep their own look.
MethodBadgeLook methodBadgeLook(vel::PageRead::Method method, bool readingFailed) {
    switch (method) {
    case vel::PageRead::Method::waiting:
        return {readingFailed ? "읽지 않음" : "대기", std::nullopt, SystemColor::secondaryLabel, false,
                false};
    case vel::PageRead::Method::failed:
        return {"읽기 실패", "exclamationmark.triangle", SystemColor::red, false, false};
    case vel::PageRead::Method::vision:
        return {"Tesseract", "viewfinder", SystemColor::blue, false, false};
    case vel::PageRead::Method::ai:
        // The only look that sets both flags, so the screen's tint replaces the accent colour
        // given here.
        return {"AI가 다시 읽음", "sparkles", SystemColor::accent, true, true};
    }
    return {"대기", std::nullopt, SystemColor::secondaryLabel, false, false};
}

MarkLook retrievalResultMark(bool found) {
    if (found) return {"checkmark.circle.fill", SystemColor::green};
    return {"xmark.circle.fill", SystemColor::red};
}

MarkLook tableAccuracyMark() {
    return {"checkmark.seal", SystemColor::green};
}

MarkLook personCheckMark(bool headVisible, bool helmet, bool vest) {
    // A hidden head is decided first, so helmet and vest are then ignored: even with both reported
    // the mark stays a question. With the head visible, one missing item is enough for red.
    if (!headVisible) return {"questionmark.circle", SystemColor::secondaryLabel};
    if (helmet && vest) return {"checkmark.circle", SystemColor::green};
    return {"xmark.octagon", SystemColor::red};
}

} // namespace dravik
