#pragma once

#include <cstdint>
#include <string>

namespace quarn::Format {

// Whole gibibytes labelled "GB" ("16 GB").
std::string gib(int64_t bytes);
// Decimal gigabytes or megabytes ("1.3 GB", "13 GB", "999 MB", "0.0 MB").
std::string size(int64_t bytes);
// Korean duration ("3.3초", "45초", "2분 5초"); "-" for not-a-number, infinities and 2^63 seconds or more.
std::string duration(double seconds);
// "1,234,000원".
std::string won(int64_t amount);
// Won below 10,000, else whole units of 10,000 won ("9,999원", "12,346만원").
std::string manwon(int64_t amount);
// fraction × 100 with `digits` decimals (negative counts as 0) and a "%" sign ("12.3%"); "-" when that
// product is not finite.
std::string percent(double fraction, int digits);
// Minutes and seconds "m:ss" ("1:05"), negative times as "0:00"; "-" for not-a-number, infinities and
// 2^63 seconds or more.
std::string clock(double seconds);
// Comma every three digits ("-1,234,567").
std::string grouped(int64_t value);
// The number with exactly `digits` decimals and "." as the point, whatever the locale ("5.2", "20.0").
std::string decimal(double value, int digits);

} // namespace quarn::Format
