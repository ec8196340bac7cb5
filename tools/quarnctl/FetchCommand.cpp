/*
 * Builds a Downloader item from the command line and runs the download, printing a progress line
 * at each callback. Size and checksum are optional, and each stays empty in the item when its
 * option is absent.
 */
#include <charconv>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/Downloader.h"

namespace quarnctl {
namespace {

// Takes plain digits only: "1234" gives 1234 and "0" gives 0, while "12k", "-1" and an empty text
// give nullopt.
std::optional<int64_t> parseSize(const std::string& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Downloads one file with resumption and verification, e.g.
// `fetch https://example.com/a.tgz /tmp/a.tgz --size 1234 --sha256 9f86...`.
int fetch(const Args& arguments) {
    Args args = arguments;
    quarn::Downloader::Item item;
    if (auto size = takeOption(args, "--size")) {
        item.size = parseSize(*size);
        if (!item.size) return usageError("--size needs a byte count");
    }
    item.sha256 = takeOption(args, "--sha256");
    // Both options must be off the list by now, so that only URL and DEST are counted.
    if (args.size() != 2) return usageError("usage: fetch URL DEST [--size N] [--sha256 HEX]");
    // An empty destination would download into "./.part".
    if (args[0].empty() || args[1].empty()) return usageError("fetch needs a URL and a destination file");
    item.url = args[0];
    item.destination = args[1];

    quarn::Downloader::download(item, [](int64_t received, std::optional<int64_t> total) {
        std::cout << "progress " << received;
        // The total is optional, so the line may show the received count alone.
        if (total) std::cout << " of " << *total;
        std::cout << " bytes" << std::endl;
    });
    std::cout << "saved " << item.destination.string() << "\n";
    return 0;
}

Registration fetchRegistration(
    {"fetch", "fetch URL DEST [--size N] [--sha256 HEX]",
     "resumable verified download into DEST (a DEST.part file holds what arrived so far)", fetch});

} // namespace
} // namespace quarnctl
