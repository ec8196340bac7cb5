#pragma once

#include <functional>

#include "QuarnAI/Image/Image.h"

namespace vel {

// The small quotation page that document recognition reads once to warm up: 800 × 600 pixels, the title
// "견적서" above a ruled three-by-three table of items, quantities and amounts.
quarn::Image documentWarmUpPage();

// Pays the first document recognition's cost ahead of time: draws the warm-up page and recognizes it once,
// with the engines later recognitions take, throwing the result away. Returns the seconds from start to end;
// never throws, also when drawing or recognition fails. Any thread; takes no lock of its own.
double warmDocuments();
// The same with another recognizer, whose failures are ignored as well.
double warmDocuments(const std::function<void(const quarn::Image&)>& recognize);

} // namespace vel
