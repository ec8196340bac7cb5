#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/JSONValue.h"
#include "VelCore/Samples/SampleManifest.h"

namespace vel {

// Draws the scanned documents of a scan set for the sample factory: its page images and "scans.json".
class ScanSetBuilder {
  public:
    virtual ~ScanSetBuilder() = default;

    // Seeded from `label`; writes into `folder` (which exists) and returns one item per page, in page order.
    virtual std::vector<SampleManifest::Item> build(const std::string& generator,
                                                    const std::optional<quarn::JSONValue>& params,
                                                    const std::string& label,
                                                    const std::filesystem::path& folder) = 0;
};

// The builder that draws the sets: ScanSet::build.
class ScanSetDrawer final : public ScanSetBuilder {
  public:
    std::vector<SampleManifest::Item> build(const std::string& generator,
                                            const std::optional<quarn::JSONValue>& params,
                                            const std::string& label,
                                            const std::filesystem::path& folder) override;
};

} // namespace vel
