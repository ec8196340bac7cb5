#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// The fictitious people, numbers and counterparties of sample records and scanned documents, always drawn
// from the caller's generator so that a seed gives the same names.
namespace Fakes {

struct Supplier {
    std::string vendor;
    std::string item;
    std::string category;
};

struct Merchant {
    std::string merchant;
    std::string purpose;
    double baseAmount = 0;
};

// The 20 surnames, in their fixed order.
const std::vector<std::string>& surnames();
// The 40 given names of the cast, in their fixed order.
const std::vector<std::string>& givenNames();
// The suppliers of the purchase tax invoices.
const std::vector<Supplier>& suppliers();
// The merchants of the card receipts, with base amounts in won.
const std::vector<Merchant>& merchants();

// A surname (one draw) followed without a space by a given name (one draw).
std::string name(SeededRandom& rng);
// `count` distinct names in the order first drawn; repeats are dropped but their draws stay taken. Only
// 800 names exist: asking for more is a caller's bug.
std::vector<std::string> uniqueNames(size_t count, SeededRandom& rng);
// "%03d-%02d-%05d", the form of a business registration number: three draws.
std::string businessNumber(SeededRandom& rng);

} // namespace Fakes

} // namespace vel
