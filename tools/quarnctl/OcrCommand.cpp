/*
 * Loads one picture and prints what OCREngine recognises in it: lines of text, a structured
 * document or the boxes of people. The action is checked before the picture is loaded, so a
 * mistyped one costs no image work.
 */
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"

namespace quarnctl {
namespace {

std::string boxText(const quarn::NormalizedRect& box) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.4f %.4f %.4f %.4f", box.x, box.y, box.width, box.height);
    return buffer;
}

// text: one line per recognised line, "confidence  x y width height  text"; document: the whole result
// as JSON; people: one box per person.
int ocr(const Args& args) {
    if (args.size() != 2) return usageError("usage: ocr text|document|people IMG");
    const auto& action = args[0];
    if (action != "text" && action != "document" && action != "people")
        return usageError("usage: ocr text|document|people IMG");
    const auto image = quarn::OCREngine::loadImage(args[1]);
    if (action == "text") {
        for (const auto& line : quarn::OCREngine::recognizeText(image)) {
            char confidence[16];
            std::snprintf(confidence, sizeof confidence, "%.2f", line.confidence);
            std::cout << confidence << "  " << boxText(line.box) << "  " << line.text << "\n";
        }
    } else if (action == "document") {
        // Indented by two spaces, so this form spans several lines, unlike the one line per result
        // of the other two.
        std::cout << nlohmann::json(quarn::OCREngine::recognizeDocument(image)).dump(2) << "\n";
    } else {
        for (const auto& person : quarn::OCREngine::detectPeople(image))
            std::cout << boxText(person) << "\n";
    }
    return 0;
}

Registration ocrRegistration({"ocr", "ocr text|document|people IMG",
                           "recognise the lines of text, the document (JSON) or the people in a picture",
                           ocr});

} // namespace
} // namespace quarnctl
