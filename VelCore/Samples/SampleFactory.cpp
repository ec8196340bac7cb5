#include "VelCore/Samples/SampleFactory.h"

namespace vel::SampleFactory {

const std::set<std::string>& generators() {
    static const std::set<std::string> names{"insurance", "taxInvoice", "receipts",   "ocrDocs",
                                             "clinic",    "schedule",   "attendance", "ledger",
                                             "shop",      "academy",    "weekly"};
    return names;
}

} // namespace vel::SampleFactory
